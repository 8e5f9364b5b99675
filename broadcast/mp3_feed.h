#pragma once

// The MP3 bytes one shared encoder hands to one output: a bounded byte
// queue between the encoding thread and the output's worker, and the cursor
// that follows frame boundaries through the encoder's output so that an
// output joining (or catching up after a drop) starts on a frame header.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace zc {

// Where the frames start in consecutive chunks of one encoder's output
// (bare Layer III frames, as the MP3 stage writes them). The encoder's
// output is not cut at frame boundaries: a frame may span two chunks, its
// header included.
class Mp3FrameCursor {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // The offset in `chunk` of the first frame header that starts there;
  // kNone when none does. Chunks must be handed over in order, every one.
  size_t Next(std::span<const uint8_t> chunk);

 private:
  size_t skip_ = 0;  // bytes of the current frame still to come
  uint8_t head_[4] = {};
  size_t have_ = 0;    // bytes of a header cut by the end of the last chunk
  bool lost_ = false;  // a header did not parse: look for the next one
};

// The length in bytes of the MPEG-1 or MPEG-2 Layer III frame whose header
// these four bytes are; 0 when they are no such header.
size_t mp3FrameLength(const uint8_t* header);

// Threads: Offer on the encoding thread; Open, Close and Pop on the output's
// worker; Cancel on any thread. The lock is held by anyone only to copy
// bytes, so the encoder never waits for a network write.
class Mp3Feed {
 public:
  // capacity: bytes held at most (the encoder's output of a few seconds).
  explicit Mp3Feed(size_t capacity) : buf_(capacity) {}

  // Copies the chunk whole, from its first frame header on when the feed
  // resumes (just opened, or after a drop). A chunk that does not fit is
  // dropped whole, with what is queued cut back to its last known frame
  // start (an encoder's output can end inside a frame), and the feed
  // resumes at a later frame header: the listener misses frames, never
  // gets half of one. Ignored while the feed is closed. False when dropped.
  bool Offer(std::span<const uint8_t> chunk, size_t firstFrame);

  // A new connection: empties the feed and takes chunks from the next frame
  // header on.
  void Open();
  // The connection is over: offers are ignored until the next Open.
  void Close();
  // Whether offers are taken now: the encoder skips its work while no feed
  // of its own listens.
  bool Listening() const { return open_.load(std::memory_order_relaxed); }

  // Waits for bytes and moves everything queued into `out` (resized to
  // it). False once cancelled.
  bool Pop(std::vector<uint8_t>& out);
  // Pop ends at once, now and later.
  void Cancel();

  int64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  size_t Size() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  size_t wholeUpTo(size_t from) const;  // mu_ held

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint8_t> buf_;
  size_t head_ = 0;
  size_t count_ = 0;
  bool resync_ = true;  // the next chunk is taken from its first frame header
  // Where in what is queued (counted from head_) the first frame header of
  // the last chunk with one starts; kNoStart when none is queued any more.
  static constexpr size_t kNoStart = static_cast<size_t>(-1);
  size_t tailStart_ = kNoStart;
  bool cancelled_ = false;
  std::atomic<bool> open_{false};
  std::atomic<int64_t> dropped_{0};
};

}  // namespace zc
