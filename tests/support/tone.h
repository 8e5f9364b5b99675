#pragma once

// How loud one frequency is in recorded or rendered sound, for tests that
// judge what a listener hears.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/sample.h"

namespace zc::test {

// The strength of one frequency in the left channel of interleaved stereo
// (Goertzel), as an RMS; 0 for no samples.
inline double toneLevel(const std::vector<int16_t>& s, double hz) {
  const double w = 2 * M_PI * hz / kSampleRate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += 2, ++n) {
    const double s0 = s[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  if (n == 0) return 0;
  return std::sqrt(2 * std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / static_cast<double>(n);
}

}  // namespace zc::test
