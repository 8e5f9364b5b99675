#pragma once

// The microphone effects chain: the presenter's voice made mono, cleaned
// (high-pass, optional low-pass, noise gate with hold, split-band de-esser),
// shaped by a four-band voice equaliser, compressed, and given an echo and a
// stereo room reverb.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/sample.h"
#include "common/thread_annotations.h"
#include "dsp/biquad.h"
#include "dsp/settings.h"

namespace zc {

// One damped comb of the reverb. The delay line's length is its delay.
struct comb {
  std::vector<double> buf;
  size_t pos = 0;
  double fb = 0;    // feedback
  double damp = 0;  // share of the previous value in the feedback low-pass
  double last = 0;  // feedback low-pass state
};

// One all-pass of the reverb; its feedback is the fixed 0.5.
struct allpass {
  std::vector<double> buf;
  size_t pos = 0;
};

struct MicMeters {
  double In = 0;   // input level, dB
  double GR = 0;   // compressor gain reduction, dB (positive = reduction)
  double Out = 0;  // output level, dB
};

class MicFX {
 public:
  // Use NewMicFX: it allocates the delay lines and applies the settings.
  MicFX();

  // Any thread (the window, start-up). Takes the chain's own lock only.
  MicFXSettings Settings() const;
  // Normalises (Ratio at least 1, LPF 0 or less as 20 000) and stores a copy,
  // and redesigns the filters. Delay lines, envelopes and filter state carry
  // over, so changing a setting while talking leaves no gap.
  void Set(const MicFXSettings& settings);

  // Render thread, inside the engine's render call (engine lock, then ours).
  // Processes one microphone block in place: interleaved signed 16-bit stereo
  // at 44 100 Hz; a trailing odd sample is ignored. The output saturates at
  // the 16-bit limits, never wraps. Allocates nothing, does no I/O.
  void Process(std::span<int16_t> block);

  // Render thread, inside the engine's render call, in place of Process
  // for a block that would carry no voice (nothing captured, the voice's
  // gain at 0). True when the chain has rested: its output has been digital
  // silence for kRestBlocks blocks in a row and every delay line and filter
  // in use holds less than -120 dBFS, so the block would come out silent
  // anyway; the meters then fall as for silence and nothing else runs. The
  // first Process after that starts from the rested state (Rest). False:
  // nothing was done, call Process.
  bool SkipSilence();

  // Any thread. Puts the chain in the state a long silence leaves it in:
  // delay lines, filters and detectors at zero, the compressor's detector at
  // its floor, the gate closed to its floor (or open when it is off). A
  // voice after a skipped silence starts from here.
  void Rest();

  // Window thread.
  MicMeters Meters() const;

  // Any thread. The de-esser's and the compressor's per-sample levels and
  // gains are worked out with fastLin2db and fastDb2lin; on, with log10 and
  // pow as written out. For measuring the one against the other.
  void UseExactGain(bool on);

  // Blocks of silent output (about 2 s) before the chain may rest: by then
  // the gate's and the compressor's release have settled to within a
  // millionth, so resting changes nothing a voice could show.
  static constexpr int kRestBlocks = 77;

 private:
  static constexpr size_t kEchoLen = 44100;  // one second of mono
  // Frames per pass of the chain's stages; work holds one pass of the voice.
  static constexpr size_t kChunkFrames = kBlockFrames;
  // Render thread only: the dry voice, the voice with its echo, and the
  // reverb of each side, for one pass.
  std::array<double, kChunkFrames> work{};
  std::array<double, kChunkFrames> wet{};
  std::array<std::array<double, kChunkFrames>, 2> rev{};

  mutable Mutex mu;
  MicFXSettings s GUARDED_BY(mu);
  std::array<biquad, 2> hp GUARDED_BY(mu);  // identical, in cascade: 24 dB per octave
  std::array<biquad, 2> lp GUARDED_BY(mu);
  std::array<biquad, 4> eq GUARDED_BY(mu);  // low shelf 120, peaking 350 and 3000, high shelf 10 000 Hz
  biquad desH GUARDED_BY(mu);               // isolates the sibilance band above 5.5 kHz
  double gateEnv GUARDED_BY(mu) = 0;        // linear peak envelope
  double gateGain GUARDED_BY(mu) = 1;       // linear, 0.03 … 1
  int gateHold GUARDED_BY(mu) = 0;          // samples left of the hold time
  double desEnv GUARDED_BY(mu) = 0;
  double compEnv GUARDED_BY(mu) = -90;      // dB
  std::vector<double> echo GUARDED_BY(mu);
  size_t echoPos GUARDED_BY(mu) = 0;
  std::array<std::array<comb, 4>, 2> combs GUARDED_BY(mu);   // row 0 left, row 1 right
  std::array<std::array<allpass, 2>, 2> aps GUARDED_BY(mu);  // row 0 left, row 1 right
  // The levels start, and stay while the chain is off, at the silence
  // floor (lin2db(0)): a 0 here is full scale, and the meters would show
  // full bars before a microphone brings anything.
  static constexpr double kSilentDb = -180;
  double In GUARDED_BY(mu) = kSilentDb;
  double GR GUARDED_BY(mu) = 0;
  double Out GUARDED_BY(mu) = kSilentDb;
  bool exactGain GUARDED_BY(mu) = false;
  int silentBlocks GUARDED_BY(mu) = 0;  // Process calls in a row whose output was silent
  bool resting GUARDED_BY(mu) = false;  // SkipSilence took over; the next Process rests first

  void restLocked() REQUIRES(mu);
  bool tailsDiedLocked() const REQUIRES(mu);
  void silentMetersLocked() REQUIRES(mu);
};

std::unique_ptr<MicFX> NewMicFX(const MicFXSettings& settings);

}  // namespace zc
