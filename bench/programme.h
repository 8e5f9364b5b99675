#pragma once

// Two seconds of music-like programme for the benchmarks that encode and
// send it: a tone on each channel (440 and 660 Hz) over a little noise,
// optionally with an overtone on the left that keeps the encoder's high
// bands busy. Cycled by the caller.

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/sample.h"

namespace zc::bench {

inline std::vector<std::vector<int16_t>> musicProgramme(uint32_t seed, double overtone = 0) {
  std::vector<std::vector<int16_t>> blocks(77, std::vector<int16_t>(kBlockSamples));
  uint32_t noise = seed;
  int64_t n = 0;
  for (auto& b : blocks) {
    for (int i = 0; i < kBlockFrames; ++i, ++n) {
      const double t = static_cast<double>(n) / kSampleRate;
      noise = noise * 1664525u + 1013904223u;
      const double hiss = (static_cast<double>(noise >> 16) - 32768.0) * 0.05;
      b[2 * i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t) +
                                      overtone * std::sin(2 * M_PI * 3520 * t) + hiss);
      b[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 660 * t) + hiss);
    }
  }
  return blocks;
}

}  // namespace zc::bench
