#include "media/loudness.h"

#include <algorithm>
#include <cmath>

namespace zc {

float levelGain(const TrackLoudness& l, double targetLufs) {
  if (l.Lufs <= -70.0) return 1.0f;
  const double db = std::min(targetLufs - l.Lufs, kLevelPeakCeiling - l.PeakDb);
  return static_cast<float>(std::pow(10.0, db / 20.0));
}

}  // namespace zc
