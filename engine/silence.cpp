#include "engine/silence.h"

#include <cmath>

namespace zc {

float dbfsToSample(float dbfs) { return 32768.0f * std::pow(10.0f, dbfs / 20.0f); }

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
