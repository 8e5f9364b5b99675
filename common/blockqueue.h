#pragma once

// A bounded queue of programme blocks between the render thread and one
// worker. Every slot is allocated up front, so offering a block never
// allocates; the producer never waits: a block that finds the queue full is
// dropped.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "common/sample.h"

namespace zc {

class BlockQueue {
 public:
  // A worker that has emptied the queue sleeps until `wakeBatch` blocks wait
  // (or the queue closes): a live worker then wakes every few blocks instead
  // of on every one, at the cost of that much delay.
  explicit BlockQueue(size_t capacity, size_t wakeBatch = 1)
      : slots_(capacity * kBlockSamples), capacity_(capacity), batch_(std::clamp<size_t>(wakeBatch, 1, capacity)) {}

  // Any thread, render thread included: copies the block into a free slot.
  // False when it was dropped: queue full, closed, or the block is not
  // exactly one programme block.
  bool TryPush(std::span<const int16_t> block) {
    if (block.size() != static_cast<size_t>(kBlockSamples)) return false;
    {
      std::lock_guard lock(mu_);
      if (closed_ || count_ == capacity_) return false;
      std::copy(block.begin(), block.end(), slots_.begin() + static_cast<ptrdiff_t>(tail_ * kBlockSamples));
      tail_ = (tail_ + 1) % capacity_;
      ++count_;
      if (count_ < batch_) return true;  // the worker sleeps on until a batch is in
    }
    cv_.notify_one();
    return true;
  }

  // Worker thread: copies the oldest block into `out` (kBlockSamples long);
  // on an empty queue first waits for a batch (see the constructor). False
  // once cancelled, or closed and empty.
  bool Pop(std::span<int16_t> out) {
    std::unique_lock lock(mu_);
    if (count_ == 0) cv_.wait(lock, [&] { return cancelled_ || count_ >= batch_ || closed_; });
    if (cancelled_ || count_ == 0) return false;
    const auto* slot = slots_.data() + head_ * kBlockSamples;
    std::copy(slot, slot + kBlockSamples, out.begin());
    head_ = (head_ + 1) % capacity_;
    --count_;
    const bool wake = roomWaiters_ > 0 && capacity_ - count_ >= roomWant_;
    lock.unlock();
    if (wake) room_.notify_all();
    return true;
  }

  // Producers faster than real time only (offline rendering), never the
  // render thread: returns at once while a slot is free; on a full queue
  // waits up to `limit` until `refill` slots are (at least one, at most the
  // capacity). Waiting for a batch, not a slot, lets the producer and the
  // worker each run for a while instead of waking each other every block.
  // True when there is room; false on time-out with the queue still full,
  // or once it is closed or cancelled.
  template <class Duration>
  bool WaitForRoom(Duration limit, size_t refill = 1) {
    std::unique_lock lock(mu_);
    if (count_ == capacity_ && !closed_ && !cancelled_) {
      const size_t want = std::clamp<size_t>(refill, 1, capacity_);
      ++roomWaiters_;
      // With several waiters each is woken once the largest want is met.
      roomWant_ = std::max(roomWant_, want);
      room_.wait_for(lock, limit, [&] { return capacity_ - count_ >= want || closed_ || cancelled_; });
      if (--roomWaiters_ == 0) roomWant_ = 0;
    }
    return count_ < capacity_ && !closed_ && !cancelled_;
  }

  // No more blocks are taken; Pop drains what is queued, then ends.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    room_.notify_all();
  }

  // Pop ends at once, queued blocks or not; later blocks are still accepted
  // (and never read) until the queue is dropped.
  void Cancel() {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    cv_.notify_all();
    room_.notify_all();
  }

  void Clear() {
    std::lock_guard lock(mu_);
    head_ = tail_ = count_ = 0;
  }

  size_t Size() const {
    std::lock_guard lock(mu_);
    return count_;
  }
  size_t Capacity() const { return capacity_; }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable room_;  // a slot was freed
  std::vector<int16_t> slots_;
  const size_t capacity_;
  const size_t batch_;
  size_t head_ = 0;
  size_t tail_ = 0;
  size_t count_ = 0;
  size_t roomWaiters_ = 0;  // producers in WaitForRoom
  size_t roomWant_ = 0;     // free slots they wait for
  bool closed_ = false;
  bool cancelled_ = false;
};

// A one-shot signal: closed once, waited on by any number of threads.
class Signal {
 public:
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // True when the signal closed within `d`.
  template <class Duration>
  bool WaitFor(Duration d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return closed_; });
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace zc
