#pragma once

// One MP3 encoding stage for every output of one bitrate: its own thread
// takes the programme blocks, encodes each once and hands the bytes to the
// feed of every member on air. A member that cannot keep up loses frames in
// its own feed; the others and the render thread never notice.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "broadcast/mp3_feed.h"
#include "broadcast/server_config.h"
#include "common/blockqueue.h"
#include "common/result.h"
#include "encoder/mp3.h"

namespace zc {

// Threads: Push on the render thread (it copies the block into the queue:
// the queue's lock is held by anyone only to copy one block); Join, Leave
// and the destructor on any other thread. The encoding thread holds the
// members' lock only to copy their pointers.
class SharedEncoder {
 public:
  // Sets up the stage and starts its thread. Fails only when the encoder
  // library cannot be set up.
  static Result<std::unique_ptr<SharedEncoder>> New(int bitrate);
  // Ends the thread (at once: it never waits on a network) and joins it.
  ~SharedEncoder();
  SharedEncoder(const SharedEncoder&) = delete;
  SharedEncoder& operator=(const SharedEncoder&) = delete;

  // Render thread: never allocates, never does I/O. A full queue drops the
  // block (the encoder is far faster than real time: only a starved machine
  // fills it).
  void Push(std::span<const int16_t> block) { pcm_.TryPush(block); }

  // Up to kMaxOutputs members; a member's feed gets bytes while it listens.
  void Join(std::shared_ptr<Mp3Feed> feed);
  void Leave(const Mp3Feed* feed);
  int Members() const;

  int Bitrate() const { return bitrate_; }
  // Programme blocks encoded so far: once each, whatever the members.
  int64_t Encoded() const { return encoded_.load(std::memory_order_relaxed); }

 private:
  SharedEncoder(int bitrate, std::unique_ptr<mp3Encoder> enc);
  void run();

  const int bitrate_;
  std::unique_ptr<mp3Encoder> enc_;  // the encoding thread's alone
  BlockQueue pcm_;
  mutable std::mutex mu_;
  std::array<std::shared_ptr<Mp3Feed>, kMaxOutputs> members_;
  std::atomic<int64_t> encoded_{0};
  std::thread thread_;
};

// Bytes a member's feed holds: some 2.5 s of the bitrate, as the streamer's
// own queue of programme blocks does.
size_t feedBytes(int bitrate);

}  // namespace zc
