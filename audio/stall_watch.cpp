/*
 * Turns the gap between successive ticks into frames and keeps the longest until take collects it,
 * using only relaxed atomics.
 */
#include "audio/stall_watch.h"

#include "common/sample.h"

namespace zc {

void StallWatch::tick(std::chrono::nanoseconds now) {
  const int64_t ns = now.count();
  const int64_t last = lastNs_.exchange(ns, std::memory_order_relaxed);
  if (last < 0) return;
  const int64_t gap = ns - last;
  if (gap <= std::chrono::nanoseconds(kStall).count()) return;
  const int64_t frames = gap / 1'000'000 * kSampleRate / 1000;
  int64_t seen = pendingFrames_.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so a take that stores 0 meanwhile does not lose this stall.
  while (frames > seen && !pendingFrames_.compare_exchange_weak(seen, frames, std::memory_order_relaxed)) {
  }
}

int64_t StallWatch::take() { return pendingFrames_.exchange(0, std::memory_order_relaxed); }

void StallWatch::reset() { lastNs_.store(-1, std::memory_order_relaxed); }

}  // namespace zc
