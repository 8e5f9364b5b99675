#pragma once

// The render clock used when no output device plays: every 10 ms tick it
// renders as many whole blocks as the wall clock calls for at 44 100 frames
// per second since the start, and throws the speaker signal away, so that
// streaming and recording carry on without speakers.

#include <chrono>
#include <cstdint>
#include <span>

#include "audio/device.h"

namespace zc {

class StopSignal;

// Where the clock loop reads the time and waits for its ticks. Injectable so
// that tests can drive the loop with a scripted clock.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // Monotonic time since an arbitrary fixed origin.
  virtual std::chrono::nanoseconds now() = 0;
  // Waits for the next tick; false when the loop is to end.
  virtual bool waitTick() = 0;
};

// A 10 ms periodic timer that ends at the stop signal. The time it reports
// includes suspensions of the computer; its ticks are paced by the
// monotonic clock.
// Ticks fall on start + n × 10 ms; a tick missed while the thread was held up
// is skipped, not queued, as a periodic timer does (the loop catches up by
// the clock, not by counting ticks).
class PeriodicTicker : public Ticker {
 public:
  explicit PeriodicTicker(StopSignal& stop);
  std::chrono::nanoseconds now() override;
  bool waitTick() override;

 private:
  StopSignal& stop_;
  std::chrono::steady_clock::time_point next_;
};

// The frames due at `elapsed` after the start: ⌊elapsed in seconds × 44 100⌋,
// in exact integer arithmetic (no rounding drift however long it runs).
int64_t framesDue(std::chrono::nanoseconds elapsed);

// Render thread: runs until the ticker says stop. `block` is the one block
// (kBlockSamples) the loop renders into, again and again. There is no limit
// on catching up: after a stall every missed block is rendered in one burst.
void clockLoop(const RenderFunc& render, std::span<int16_t> block, Ticker& ticker);

}  // namespace zc
