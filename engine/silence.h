#pragma once

// Dead air: the watch on what goes out (is the programme silent, and for how
// long?) and the events it raises. The engine runs one watch on the
// programme and one on the microphone; both count programme time (frames
// rendered), never the wall clock, so an offline render behaves as the live
// program does, only faster.
//
// Threads: a SilenceWatch belongs to the render thread (it is fed inside
// Render, under the engine's lock). It allocates nothing.

#include <cstdint>
#include <span>

#include "common/sample.h"

namespace zc {

// What the engine reports about silence, in the order it happened.
struct SilenceEvent {
  enum class Kind {
    AlarmStarted,     // the programme has been silent for the set time
    AlarmEnded,       // sound is back; `lasted` says how long the silence was
    FallbackStarted,  // the fallback started fading in
    FallbackEnded,    // the programme has had sound for a while: the fallback fades out
    MicSilent,        // the microphone is open and brings nothing
    MicSound,         // the microphone brings sound again, or was closed
  };
  Kind kind = Kind::AlarmStarted;
  int64_t lasted = 0;  // AlarmEnded: frames of silence, counted from its start
};

// The microphone's watch: below -60 dBFS for 5 s.
inline constexpr int kMicSilentThreshold = -60;
inline constexpr int kMicSilentSeconds = 5;

// Full scale (32 768) times 10^(dB/20): the sample magnitude of a level.
float dbfsToSample(float dbfs);

// The loudest sample's magnitude (0..32768). Integer arithmetic, so that
// the compiler can vectorise it: it runs on every block the microphone is
// open.
int blockPeak(std::span<const int16_t> block);

// Silence is the short-term level staying below a threshold for a set time.
// The short-term level is the loudest sample of a window, not its average:
// a quiet passage whose peaks reach the threshold (a -45 dBFS RMS passage
// with -20 dBFS peaks) is sound, and only hiss and hum below it are dead
// air. The watch is fed a block at a time with the block's loudest sample.
class SilenceWatch {
 public:
  // 400 ms: sound "lasts" while no such stretch passes without a sample at
  // the threshold; one gap that long ends the stretch of sound.
  static constexpr int64_t kWindowFrames = kSampleRate * 2 / 5;

  // Takes effect at the next feed; an alarm in progress is judged by the
  // new time from then on.
  void set(float thresholdDb, int seconds);

  // One block of `frames` frames whose loudest sample has magnitude `peak`
  // (in sample units, 0..32768).
  void feed(int64_t frames, float peak);

  // Forgets everything: no alarm, no silence counted.
  void reset();

  bool alarm() const { return alarm_; }
  // What the last feed changed.
  bool started() const { return started_; }
  bool ended() const { return ended_; }
  // After ended(): how long the silence was, in frames.
  int64_t lasted() const { return lasted_; }
  // Frames since the last sample at the threshold.
  int64_t quietFrames() const { return quiet_; }
  // Frames of sound with no 400 ms gap, up to now (0 while quiet).
  int64_t soundFrames() const { return sound_; }

 private:
  float limit_ = 0;  // sample magnitude of the threshold
  int64_t after_ = 0;  // frames of silence that raise the alarm
  int64_t quiet_ = 0;
  int64_t sound_ = 0;
  int64_t lasted_ = 0;
  bool alarm_ = false;
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace zc
