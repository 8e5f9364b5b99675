#pragma once

#include <cmath>
#include <cstdint>

namespace zc {

// Programme format: interleaved signed 16-bit stereo at 44 100 Hz, left first.
inline constexpr int kSampleRate = 44100;
inline constexpr int kBlockFrames = 1152;
inline constexpr int kBlockSamples = 2 * kBlockFrames;

// A float on the 16-bit scale to a sample: saturates at both ends, otherwise
// truncates toward zero. NaN is taken as silence: converting it would be
// undefined and a NaN out of a filter must never reach the air.
inline int16_t clamp16(float v) {
  if (v > 32767.0f) return 32767;
  if (v < -32768.0f) return -32768;
  if (std::isnan(v)) return 0;
  return static_cast<int16_t>(v);
}

}  // namespace zc
