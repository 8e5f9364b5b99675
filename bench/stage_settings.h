#pragma once

// Processing settings with every stage on, shared by the benchmarks.

#include "dsp/presets.h"
#include "dsp/settings.h"

namespace zc::bench {

// 31 bands (the preset's curve fills both layouts), AGC, compressor, limiter.
inline ProcSettings allOnProc() {
  ProcSettings s = findProcPreset("Potente")->S;
  s.Bands = 31;
  return s;
}

// Clean-up, equaliser, compressor, echo, reverb, and the low-pass too.
inline MicFXSettings allOnMic() {
  MicFXSettings s = findMicPreset("Estadio")->S;
  s.LPF = 12000;
  return s;
}

}  // namespace zc::bench
