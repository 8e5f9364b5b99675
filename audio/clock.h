#pragma once

// The render clock used when no output device plays: every 10 ms tick it
// renders as many whole blocks as the wall clock calls for at 44 100 frames
// per second since the start, and throws the speaker signal away, so that
// streaming and recording carry on without speakers.
//
// A stall longer than half a second (a suspended computer, a SIGSTOP, a
// debugger) is not caught up: rendering hours of playlist back to back would
// only fill the stream's and the recorder's queues, which drop nearly all of
// it, and leave the playlist at its end. The clock resumes from now instead
// and says so once per stall.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "audio/device.h"
#include "common/sample.h"

namespace zc {

class StopSignal;

// Where the clock loop reads the time and waits for its ticks. Injectable so
// that tests can drive the loop with a scripted clock.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // Monotonic time since an arbitrary fixed origin.
  virtual std::chrono::nanoseconds now() = 0;
  // Waits for the next tick at or after `notBefore` (a time on now()'s
  // scale): the loop has nothing to do on the ticks before it, so a ticker
  // may sleep through them. False when the loop is to end.
  virtual bool waitTick(std::chrono::nanoseconds notBefore) = 0;
};

// Monotonic time that keeps counting while the computer is suspended
// (CLOCK_BOOTTIME), so that a suspension shows up as a stall like any other.
std::chrono::nanoseconds bootTime();

// A 10 ms periodic timer that ends at the stop signal. The time it reports
// includes suspensions of the computer; its ticks are paced by the
// monotonic clock.
// Ticks fall on start + n × 10 ms; a tick missed while the thread was held up
// is skipped, not queued, as a periodic timer does (the loop catches up by
// the clock, not by counting ticks). The ticks before the loop's next block is
// due are slept through: a block every 26 ms costs one wake-up, not two or
// three, and each block is still rendered on the same tick as before.
class PeriodicTicker : public Ticker {
 public:
  explicit PeriodicTicker(StopSignal& stop);
  std::chrono::nanoseconds now() override;
  bool waitTick(std::chrono::nanoseconds notBefore) override;

 private:
  StopSignal& stop_;
  std::chrono::steady_clock::time_point next_;
};

// The frames due at `elapsed` after the start: ⌊elapsed in seconds × 44 100⌋,
// in exact integer arithmetic (no rounding drift however long it runs).
int64_t framesDue(std::chrono::nanoseconds elapsed);

// The shortest elapsed time at which `frames` frames are due: the inverse of
// framesDue, rounded up to the nanosecond.
std::chrono::nanoseconds dueAt(int64_t frames);

// The longest lag the loop still catches up block by block: ordinary
// scheduling hiccups keep the long-run rate exact, a real stall does not
// turn into a burst.
inline constexpr int64_t kMaxCatchUpFrames = kSampleRate / 2;

// One line for the application log. Called on the render thread, once per
// stall, outside any lock of the loop.
using ClockLog = std::function<void(const std::string&)>;

// The line logged after a stall of `frames` frames given up.
std::string clockStallLine(int64_t frames);

// Render thread: runs until the ticker says stop. `block` is the one block
// (kBlockSamples) the loop renders into, again and again. A lag of up to
// kMaxCatchUpFrames is rendered at once; beyond that the missed blocks are
// skipped, the cadence goes on from now, and `log` (if any) gets one line.
void clockLoop(const RenderFunc& render, std::span<int16_t> block, Ticker& ticker, const ClockLog& log = {});

}  // namespace zc
