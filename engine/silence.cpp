#include "engine/silence.h"

#include <algorithm>
#include <cmath>

namespace zc {

float dbfsToSample(float dbfs) { return 32768.0f * std::pow(10.0f, dbfs / 20.0f); }

// g++ vectorises only loops it deems very cheap at -O2, and a reduction with
// a remainder is not one: asked for the cheap model, this is eight samples
// an instruction (clang vectorises it as it is).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("vect-cost-model=cheap")))
#endif
int blockPeak(std::span<const int16_t> block) {
  int16_t top = 0;
  int16_t bottom = 0;
  for (const int16_t s : block) {
    top = s > top ? s : top;
    bottom = s < bottom ? s : bottom;
  }
  return std::max(static_cast<int>(top), -static_cast<int>(bottom));
}

void SilenceWatch::set(float thresholdDb, int seconds) {
  limit_ = dbfsToSample(thresholdDb);
  after_ = static_cast<int64_t>(seconds) * kSampleRate;
}

void SilenceWatch::reset() {
  quiet_ = 0;
  sound_ = 0;
  lasted_ = 0;
  alarm_ = false;
  started_ = false;
  ended_ = false;
}

void SilenceWatch::feed(int64_t frames, float peak) {
  started_ = false;
  ended_ = false;
  if (peak >= limit_) {
    if (alarm_) {
      alarm_ = false;
      ended_ = true;
      lasted_ = quiet_;
    }
    // A gap shorter than the window belongs to the sound around it.
    sound_ = quiet_ >= kWindowFrames ? frames : sound_ + quiet_ + frames;
    quiet_ = 0;
    return;
  }
  quiet_ += frames;
  if (quiet_ >= kWindowFrames) sound_ = 0;
  if (!alarm_ && quiet_ >= after_) {
    alarm_ = true;
    started_ = true;
  }
}

}  // namespace zc
