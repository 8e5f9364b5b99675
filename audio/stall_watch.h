#pragma once

// Notices a render thread that was held up — a suspended computer, a
// SIGSTOP, a debugger — when a sound card, not the render clock, paces it:
// the card simply resumes, so without this the pause would go unsaid (the
// clock says so itself; see clock.h).
//
// Threads: tick on the render thread, before each block: lock-free, no
// allocation. take and reset on any thread.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zc {

class StallWatch {
 public:
  // A gap longer than this between two blocks is a stall.
  static constexpr std::chrono::milliseconds kStall{500};

  // A block is about to be rendered at `now` (a monotonic time).
  void tick(std::chrono::nanoseconds now);
  // The longest stall not yet taken, in frames of programme it lasted; 0
  // when none.
  int64_t take();
  // Forget the last block (a device restarts: its start is no stall).
  void reset();

 private:
  std::atomic<int64_t> lastNs_{-1};
  std::atomic<int64_t> pendingFrames_{0};
};

}  // namespace zc
