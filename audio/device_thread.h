#pragma once

// The thread behind every device, its stop signal, and the stop function
// handed to the caller.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/device.h"

namespace zc {

// Set once by the stopper, read by the device thread. Besides waking sleepers
// on its own condition variable, it can wake a sound-system loop that sleeps
// in poll(): the device thread registers a waker for as long as its loop
// exists. Any thread.
class StopSignal {
 public:
  void set() {
    std::lock_guard lock(mu_);
    set_.store(true, std::memory_order_release);
    if (waker_) waker_();
    cv_.notify_all();
  }

  bool isSet() const { return set_.load(std::memory_order_acquire); }

  // Sleeps until `deadline` or until the signal is set; true when set.
  template <class Clock, class Duration>
  bool waitUntil(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return set_.load(std::memory_order_relaxed); });
  }

  // The waker is called under the signal's lock, so clearing it (nullptr)
  // before the loop it wakes is destroyed guarantees it is never called on a
  // destroyed loop. It must be quick and must not call back into the signal.
  void setWaker(std::function<void()> waker) {
    std::lock_guard lock(mu_);
    waker_ = std::move(waker);
    if (waker_ && set_.load(std::memory_order_relaxed)) waker_();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> set_{false};
  std::function<void()> waker_;
};

// Owns a device thread. The stop function shares it; when the last copy of
// the stop function goes away without having been called, the thread is
// stopped then, never left running on freed state.
class DeviceThread {
 public:
  DeviceThread() = default;
  DeviceThread(const DeviceThread&) = delete;
  DeviceThread& operator=(const DeviceThread&) = delete;
  ~DeviceThread() { stop(); }

  StopSignal& signal() { return signal_; }

  // Starts `body(StopSignal&)` on the thread; it may own move-only state,
  // which is then released on the thread as it ends. Once only.
  template <class Body>
  void start(Body body) {
    thread_ = std::thread([this, b = std::move(body)]() mutable { b(signal_); });
  }

  // Idempotent; a concurrent or later call waits until the first has joined.
  void stop() {
    std::lock_guard lock(joinMu_);
    signal_.set();
    if (thread_.joinable()) thread_.join();
  }

 private:
  StopSignal signal_;
  std::mutex joinMu_;
  std::thread thread_;
};

// A stop function over a running thread.
inline StopFunc stopFuncFor(std::shared_ptr<DeviceThread> thread) {
  return [t = std::move(thread)] { t->stop(); };
}

// The stop function of a device that failed to start: nothing to stop.
inline StopFunc noopStop() {
  return [] {};
}

}  // namespace zc
