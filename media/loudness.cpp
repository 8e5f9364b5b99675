#include "media/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "common/sample.h"
#include "media/source.h"
#include "media/tags.h"

namespace zc {

namespace {

// The floor every level is stored at: libebur128 answers -HUGE_VAL for
// digital silence, and a sample peak of 0 has no decibels.
constexpr double kFloorDb = -70.0;
// ReplayGain's reference level: a track gain of g dB means the track reads
// -18 - g LUFS.
constexpr double kReplayGainReference = -18.0;
// Frames read per step: about 0.1 s, a few steps between looks at `stop`.
constexpr size_t kMeasureFrames = 4096;

// A sample this loud or louder is not edge silence: 32768 × 10^(-50/20) is
// 103.6, so 104 and above in magnitude.
const int kEdgeSample = static_cast<int>(std::ceil(32768.0 * std::pow(10.0, kEdgeSilenceDbfs / 20.0)));

bool loudFrame(const int16_t* f) { return std::abs(int{f[0]}) >= kEdgeSample || std::abs(int{f[1]}) >= kEdgeSample; }

struct Ebur128Free {
  void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};

double toDb(double linear) { return linear > 0 ? std::max(kFloorDb, 20.0 * std::log10(linear)) : kFloorDb; }

}  // namespace

Result<TrackLoudness> MeasureLoudness(const std::string& path, const std::atomic<bool>* stop) {
  // Decoded here, on the caller's thread and at its priority, rather than on
  // the shared reading thread: a scan of a long playlist must not eat into
  // the rings of the tracks on air.
  auto opened = OpenSourceUnbuffered(path);
  if (!opened) return opened.error();
  Source& source = *opened.value();
  // A WAV carries no ID3 tag; reading one would only find chance bytes.
  const Tags tags = IsWavPath(path) ? Tags{} : ReadTags(path, false);
  // The meter costs about as much as the decoding; a track gain in the tags
  // makes it needless (the edges still need the decoded audio). Integrated
  // loudness only: the sample peak is taken below in one pass the compiler
  // vectorises, cheaper than libebur128's own.
  std::unique_ptr<ebur128_state, Ebur128Free> meter;
  if (!tags.trackGain) {
    meter.reset(ebur128_init(2, kSampleRate, EBUR128_MODE_I));
    if (!meter) return Fail("no hay memoria para medir el volumen");
  }

  TrackLoudness out;
  std::vector<int16_t> buf(kMeasureFrames * 2);
  int64_t pos = 0;  // frames read so far
  bool heardAny = false;
  int peak = 0;  // the largest sample magnitude, 0 to 32768
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return Fail("medición del volumen interrumpida");
    const size_t frames = source.Read(buf) / 2;
    if (frames == 0) break;
    if (meter && ebur128_add_frames_short(meter.get(), buf.data(), frames) != EBUR128_SUCCESS) {
      return Fail("no hay memoria para medir el volumen");
    }
    const int16_t* const block = buf.data();
    for (size_t i = 0; i < 2 * frames; ++i) peak = std::max(peak, std::abs(int{block[i]}));
    if (!heardAny) {
      for (size_t i = 0; i < frames; ++i) {
        if (loudFrame(block + 2 * i)) {
          out.LeadFrames = pos + static_cast<int64_t>(i);
          heardAny = true;
          break;
        }
      }
    }
    // From the back: a block of music usually ends loud, so this stops at
    // once.
    for (size_t i = frames; heardAny && i > 0; --i) {
      if (loudFrame(block + 2 * (i - 1))) {
        out.EndFrame = pos + static_cast<int64_t>(i);
        break;
      }
    }
    pos += static_cast<int64_t>(frames);
  }

  out.PeakDb = toDb(peak / 32768.0);
  if (tags.trackGain) {
    out.Lufs = kReplayGainReference - *tags.trackGain;
    if (tags.trackPeak) out.PeakDb = toDb(*tags.trackPeak);
    out.FromReplayGain = true;
  } else {
    double lufs = -HUGE_VAL;
    ebur128_loudness_global(meter.get(), &lufs);
    out.Lufs = std::isfinite(lufs) ? std::max(kFloorDb, lufs) : kFloorDb;
  }
  return out;
}

float levelGain(const TrackLoudness& l, double targetLufs) {
  if (l.Lufs <= -70.0) return 1.0f;
  const double db = std::min(targetLufs - l.Lufs, kLevelPeakCeiling - l.PeakDb);
  return static_cast<float>(std::pow(10.0, db / 20.0));
}

}  // namespace zc
