#pragma once

// How loud one frequency is, and at what pitch a tone plays, in recorded or
// rendered sound, for tests that judge what a listener hears.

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

// The pitch of one channel of interleaved stereo, from its rising zero
// crossings (interpolated) between `from` and `to` (frames); 0 without two.
inline double pitchBetween(const std::vector<int16_t>& s, size_t channel, size_t from, size_t to) {
  int rising = 0;
  double first = 0, last = 0;
  for (size_t i = std::max<size_t>(from, 1); i < to && 2 * i + channel < s.size(); ++i) {
    const double a = s[2 * (i - 1) + channel], b = s[2 * i + channel];
    if (a < 0 && b >= 0) {
      const double at = static_cast<double>(i - 1) + a / (a - b);
      if (rising == 0) first = at;
      last = at;
      ++rising;
    }
  }
  if (rising < 2 || last <= first) return 0;
  return (rising - 1) * double(kSampleRate) / (last - first);
}

// The pitch of one channel as the median over tenth-of-a-second windows: a
// rate or format fault moves every window, while one late block on a busy
// machine (a gap of a few milliseconds) moves one window and not the median.
inline double pitch(const std::vector<int16_t>& s, size_t channel = 0, size_t from = 0,
                    size_t to = SIZE_MAX) {
  constexpr size_t kWindow = kSampleRate / 10;
  to = std::min(to, s.size() / 2);
  std::vector<double> windows;
  for (size_t at = from; at + kWindow <= to; at += kWindow) {
    const double hz = pitchBetween(s, channel, at, at + kWindow);
    if (hz > 0) windows.push_back(hz);
  }
  if (windows.empty()) return pitchBetween(s, channel, from, to);
  std::nth_element(windows.begin(), windows.begin() + long(windows.size() / 2), windows.end());
  return windows[windows.size() / 2];
}

}  // namespace zc::test
