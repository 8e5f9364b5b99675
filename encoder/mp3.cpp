#include "encoder/mp3.h"

#include <lame.h>

#include <cmath>

#include "common/bitrate.h"
#include "common/sample.h"

namespace zc {

namespace {

constexpr int kTaps = 31;
constexpr size_t kHist = 2 * (kTaps - 1);  // 30 stereo frames
// The quality the lame command uses when given no -q: the reference our
// listeners' ears and the recordings are compared against.
constexpr int kLameQuality = 3;

// LAME's own bound for its output buffer: 1.25 × samples per channel + 7200.
size_t outputBound(size_t frames) { return frames + frames / 4 + 7200; }

}  // namespace

std::vector<float> lowpassTaps(int count, double cutoff) {
  std::vector<double> h(static_cast<size_t>(count));
  const double mid = (count - 1) / 2.0;
  double sum = 0;
  for (int i = 0; i < count; ++i) {
    const double m = i - mid;
    double v = m == 0 ? 2 * cutoff : std::sin(2 * M_PI * cutoff * m) / (M_PI * m);
    if (count > 1) {
      v *= 0.42 - 0.5 * std::cos(2 * M_PI * i / (count - 1)) + 0.08 * std::cos(4 * M_PI * i / (count - 1));
    }
    h[static_cast<size_t>(i)] = v;
    sum += v;
  }
  std::vector<float> taps(h.size());
  for (size_t i = 0; i < h.size(); ++i) taps[i] = static_cast<float>(h[i] / sum);
  return taps;
}

Result<std::unique_ptr<mp3Encoder>> newMP3Encoder(int bitrate) {
  std::unique_ptr<mp3Encoder> e(new mp3Encoder());
  e->bitrate_ = validBitrate(bitrate);
  const int rate = EncoderRate(e->bitrate_);
  e->enc_ = lame_init();
  if (e->enc_ == nullptr) return Fail("no se pudo iniciar el codificador MP3");
  lame_set_in_samplerate(e->enc_, rate);
  lame_set_out_samplerate(e->enc_, rate);
  lame_set_num_channels(e->enc_, 2);
  lame_set_VBR(e->enc_, vbr_off);
  lame_set_brate(e->enc_, e->bitrate_);
  lame_set_quality(e->enc_, kLameQuality);
  // Bare frames: a stream has no place for a Xing/Info frame, and a
  // recording is cut off wherever it stops, so none is written to either.
  lame_set_bWriteVbrTag(e->enc_, 0);
  lame_set_write_id3tag_automatic(e->enc_, 0);
  if (lame_init_params(e->enc_) < 0) return Fail("no se pudo iniciar el codificador MP3");
  if (rate == 22050) {
    e->half_ = true;
    e->taps_ = lowpassTaps(kTaps, 10000.0 / 44100.0);
    e->hist_.assign(kHist, 0.0f);
  }
  e->out_.resize(outputBound(kBlockFrames));
  return e;
}

mp3Encoder::~mp3Encoder() {
  if (enc_ != nullptr) lame_close(enc_);
}

std::span<const uint8_t> mp3Encoder::Encode(std::span<const int16_t> block) {
  const int16_t* pcm = block.data();
  size_t frames = block.size() / 2;
  if (half_) {
    const size_t len = block.size();
    if (work_.size() < kHist + len) work_.resize(kHist + len);
    if (buf_.size() < len / 2) buf_.resize(len / 2);
    std::copy(hist_.begin(), hist_.end(), work_.begin());
    for (size_t n = 0; n < len; ++n) work_[kHist + n] = static_cast<float>(block[n]);
    const float* w = work_.data();
    for (size_t i = 0; i < len / 4; ++i) {
      for (size_t j = 0; j < 2; ++j) {
        // Summed in this order in single precision: the stream is pinned to it.
        float s = 0.0f;
        for (size_t k = 0; k < kTaps; ++k) s += taps_[k] * w[(2 * i + k) * 2 + j];
        buf_[2 * i + j] = clamp16(s);
      }
    }
    std::copy(work_.begin() + static_cast<ptrdiff_t>(len),
              work_.begin() + static_cast<ptrdiff_t>(len + kHist), hist_.begin());
    lastLen_ = len / 2;
    pcm = buf_.data();
    frames = len / 4;
  }
  if (out_.size() < outputBound(frames)) out_.resize(outputBound(frames));
  // LAME's prototype lacks const; it does not write to the samples.
  const int n = lame_encode_buffer_interleaved(enc_, const_cast<short*>(pcm), static_cast<int>(frames),
                                               out_.data(), static_cast<int>(out_.size()));
  return {out_.data(), n > 0 ? static_cast<size_t>(n) : 0};
}

std::span<const uint8_t> mp3Encoder::Flush() {
  const int n = lame_encode_flush(enc_, out_.data(), static_cast<int>(out_.size()));
  return {out_.data(), n > 0 ? static_cast<size_t>(n) : 0};
}

}  // namespace zc
