#pragma once

// Keeps the programme at real time while a sound card paces it. The card
// asks for a block only once it has played one, so when the render thread is
// late for longer than the card's cushion (a loaded machine) the card runs
// dry, plays silence, and takes nothing meanwhile: each such underrun would
// cut that much programme out of the stream and the recording for good.
// The pacer compares the blocks rendered with the wall clock and says how
// many are missing; those are rendered for the stream and the recording and
// their speaker signal is thrown away, as the render clock does with all of
// its blocks. The speakers skip that moment; the listeners and the
// recording do not.
//
// The rules are the render clock's (audio/clock.h): a lag of up to
// kMaxCatchUpFrames is caught up at once; a longer stall (a suspended
// computer, a SIGSTOP) is given up and the pace goes on from now (the stall
// watch logs it).
//
// Threads: render thread only; no allocation, no system call.

#include <chrono>
#include <cstdint>

namespace zc {

class CardPacer {
 public:
  // `cushion`: the frames the card keeps queued ahead of what it plays; a
  // lag within it is the card's own rhythm, not time lost.
  explicit CardPacer(int64_t cushion) : cushion_(cushion) {}

  // `rendered`: every frame rendered since the card opened (the first fill
  // included); `now`: a monotonic time. The first call sets the origin.
  // Returns the whole blocks to render at once beyond what the card asked
  // for; 0 when on time or when a stall was just given up (gaveUp()).
  int64_t missingBlocks(std::chrono::nanoseconds now, int64_t rendered);

  // Frames given up since the start (stalls beyond the catch-up limit).
  int64_t givenUp() const { return givenUp_; }

 private:
  int64_t cushion_;
  bool started_ = false;
  std::chrono::nanoseconds origin_{0};
  int64_t lead_ = 0;  // frames rendered at the origin: the card's first fill
  int64_t givenUp_ = 0;
};

}  // namespace zc
