#pragma once

// The air processor: graphic equaliser, automatic gain, compressor and
// limiter on the finished programme, in that fixed order. It also keeps the
// recent output for the spectrum display and gives the designed equaliser
// response and meters for the processor window.

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "common/sample.h"
#include "common/thread_annotations.h"
#include "dsp/biquad.h"
#include "dsp/settings.h"

namespace zc {

struct ProcMeters {
  double GR = 0;   // smoothed gain reduction, dB (positive = reduction)
  double AGC = 0;  // present automatic gain, dB
};

class Processor {
 public:
  // Any thread (the window, start-up). Takes the processor's own lock only.
  ProcSettings Settings() const;
  // Normalises (Ratio at least 1, Bands 31 or else 15) and stores a copy,
  // and redesigns the equaliser so that the cascade meets every band's
  // target at its centre despite the sections' overlap. The design work is
  // done before the lock is taken, so the render thread never waits for it;
  // filter and detector state carry over (only a change of layout renews the
  // sections).
  void Set(const ProcSettings& settings);

  // Render thread, inside the engine's render call (engine lock, then ours).
  // Processes one programme block in place: interleaved stereo floats on the
  // 16-bit scale (full scale ±32 768), an even count of at least 2 (a shorter
  // block is left as it is; an odd last sample is ignored). No clipping here:
  // the mixer soft-clips afterwards. A sample that is not a finite number is
  // taken as silence, so it cannot leave the filters ringing NaN for good.
  // Allocates nothing, does no I/O.
  void Process(std::span<float> block);

  // Window thread. The meters: gain reduction and AGC gain, in dB.
  ProcMeters Meters() const;
  // The level of the recent output in n log-spaced bands from 20 Hz to
  // 20 kHz, in dB relative to a full-scale sine. The lock is held only while
  // the ring is copied; the transform runs outside it.
  std::vector<double> Spectrum(int n) const;
  // The designed equaliser response in dB at each frequency, overall gain
  // included, whether or not the equaliser is on or flat.
  std::vector<double> Response(std::span<const double> freqs) const;
  // The designed gain in dB of each section after the overlap correction,
  // in band order.
  std::vector<double> SectionGains() const;

  // Any thread. The compressor's per-sample level and gain are worked out
  // with fastLin2db and fastDb2lin; on, with log10 and pow as written out,
  // at several times the cost. For measuring the one against the other.
  void UseExactGain(bool on);

 private:
  static constexpr int kSpecSize = 4096;
  // Frames handled per pass of the equaliser: the work buffer holds one
  // mixer block, larger blocks go through in pieces.
  static constexpr size_t kChunkFrames = kBlockFrames;

  mutable Mutex mu;
  ProcSettings s GUARDED_BY(mu);
  std::vector<biquad> eq GUARDED_BY(mu);     // one peaking section per band, band order
  std::vector<double> eqDB GUARDED_BY(mu);   // designed gain of each section, dB
  bool eqFlat GUARDED_BY(mu) = true;         // every target and the overall gain exactly 0
  double eqGain GUARDED_BY(mu) = 1;          // linear overall gain
  std::array<float, kSpecSize> spec GUARDED_BY(mu){};  // recent output, mono, full scale 1.0
  int specPos GUARDED_BY(mu) = 0;            // next write; the oldest sample is here
  double agcRMS GUARDED_BY(mu) = 0;          // smoothed mean square, full scale 1.0
  double agcGain GUARDED_BY(mu) = 0;         // dB, -15 … 15
  double env GUARDED_BY(mu) = -90;           // compressor detector, dB
  double limGain GUARDED_BY(mu) = 1;         // linear, ≤ 1
  bool exactGain GUARDED_BY(mu) = false;
  double GR GUARDED_BY(mu) = 0;
  double AGC GUARDED_BY(mu) = 0;
  std::array<double, 2 * kChunkFrames> work{};  // render thread only
  std::array<double, kChunkFrames> gains{};     // render thread only: levels, then gains
};

// A processor with the given settings in force.
std::unique_ptr<Processor> NewProcessor(const ProcSettings& settings);

}  // namespace zc
