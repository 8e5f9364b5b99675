#pragma once

// Counts what a loaded machine costs the sound card — the underruns (the
// card ran dry and played silence) and the programme rendered late to make
// up for them (see card_pacer.h) — and turns it into at most one log line a
// minute, so that a struggling machine says so without flooding the log.
//
// Threads: underrun and filled on the render thread: lock-free, no
// allocation. take on any one thread at a time (the front end's periodic
// look, like StallWatch's).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace zc {

class UnderrunWatch {
 public:
  // No more than one line in this long.
  static constexpr std::chrono::seconds kEvery{60};

  void underrun() { underruns_.fetch_add(1, std::memory_order_relaxed); }
  void filled(int64_t frames) { filled_.fetch_add(frames, std::memory_order_relaxed); }

  // The line to log at `now` (a monotonic time), or "" when nothing
  // happened or the last line is less than kEvery old; what it reports is
  // then counted afresh.
  std::string take(std::chrono::nanoseconds now);

 private:
  std::atomic<int64_t> underruns_{0};
  std::atomic<int64_t> filled_{0};
  bool said_ = false;
  std::chrono::nanoseconds saidAt_{0};
};

// The line for `underruns` underruns and `filled` frames filled.
std::string underrunLine(int64_t underruns, int64_t filled);

}  // namespace zc
