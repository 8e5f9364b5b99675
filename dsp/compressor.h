#pragma once

// The compressor stage of both chains (the air processor and the
// microphone's), over one chunk of levels at a time: a level detector in
// decibels with attack and release, a hard knee, and the make-up gain. Each
// chain measures its own level (the louder channel, or the mono voice) and
// applies the gains itself. Render thread; allocates nothing.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "dsp/fastgain.h"

namespace zc {

struct CompressorStage {
  double attack;     // share of the detector's last value kept per sample while the level rises
  double release;    // the same while it falls
  double threshold;  // dB
  double slope;      // dB of reduction per dB over the threshold: 1 - 1/ratio
  double makeup;     // linear

  // Turns a chunk's m levels (linear magnitudes, full scale 1.0) into the
  // gains to apply, make-up included, in place. env is the detector (dB),
  // carried from chunk to chunk; maxGR gets the largest reduction seen (dB).
  // exact: the level and gain conversions with log10 and pow as written out,
  // else with the fast forms. The conversions run over the whole chunk as
  // vector code; only the detector itself goes sample by sample.
  void gains(double* g, size_t m, double& env, double& maxGR, bool exact) const {
    if (exact) {
      for (size_t j = 0; j < m; ++j) g[j] = lin2db(g[j]);
    } else {
      fastLin2dbRun(g, g, m);
    }
    // Copies in registers: g could, for all the compiler knows, point into
    // this stage, and the detector would read every coefficient from memory
    // again after each store.
    const double atk = attack, rel = release, atk1 = 1 - attack, rel1 = 1 - release;
    const double thr = threshold, sl = slope, gain = makeup;
    double e = env, most = maxGR;
    for (size_t j = 0; j < m; ++j) {
      const double level = g[j];
      const bool rising = level > e;
      e = e * (rising ? atk : rel) + (rising ? atk1 : rel1) * level;
      const double over = e - thr;
      const double gr = over > 0 ? sl * over : 0;  // hard knee
      most = std::max(most, gr);
      g[j] = -gr;
    }
    env = e;
    maxGR = most;
    if (exact) {
      for (size_t j = 0; j < m; ++j) g[j] = std::pow(10.0, g[j] / 20);
    } else {
      fastDb2linRun(g, g, m);
    }
    // Below the threshold the gain is the make-up alone (10^0 is exactly 1).
    for (size_t j = 0; j < m; ++j) g[j] *= gain;
  }
};

}  // namespace zc
