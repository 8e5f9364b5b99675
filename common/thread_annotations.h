#pragma once

// Clang's thread-safety attributes, and a mutex that carries them.
//
// libstdc++'s std::mutex is not annotated, so clang cannot tell which lock a
// function holds. Data that a lock guards is marked GUARDED_BY(lock) and
// kept behind a zc::Mutex; clang builds then check every access
// (-Wthread-safety, an error there). Other compilers see empty macros.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#if defined(__clang__)
#define ZC_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ZC_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) ZC_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY ZC_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) ZC_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) ZC_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) ZC_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZC_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZC_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZC_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ZC_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZC_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZC_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZC_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) ZC_THREAD_ATTRIBUTE(assert_capability(x))
#define RETURN_CAPABILITY(x) ZC_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS ZC_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace zc {

// std::mutex with the attributes. Lockable, so std::scoped_lock and
// std::condition_variable_any take it too; MutexLock is the usual guard.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

  // For waiting on a std::condition_variable (MutexLock::wait): the caller
  // holds the lock and the wait gives it back before returning.
  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

// What MutexLock's optional probe reports, each the longest since the
// previous report: the wait to take the lock and the stretch it was held
// (wall time: a holder the machine preempts counts in full).
struct LockTimes {
  std::chrono::nanoseconds waited{};
  std::chrono::nanoseconds held{};
};
using LockProbe = std::function<void(const LockTimes&)>;

// Holds a Mutex for its scope; unlock() and lock() give it up and take it
// again within the scope.
//
// Given a probe that is set, it also times itself: after each unlock (and at
// the end of the scope) the probe gets the longest wait for the lock and the
// longest stretch it was held since the previous report; a wait on a
// condition variable ends one stretch. An unset probe costs a test per lock
// and unlock.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  MutexLock(Mutex& m, const LockProbe& probe) ACQUIRE(m) : m_(m), probe_(probe ? &probe : nullptr) { take(); }
  ~MutexLock() RELEASE() {
    if (held_) unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() {
    given();
    m_.unlock();
    held_ = false;
    if (probe_) {
      (*probe_)(times_);
      times_ = {};
    }
  }
  void lock() ACQUIRE() {
    take();
    held_ = true;
  }

  // Waits for a notification (or a spurious wake-up): the lock is released
  // meanwhile and held again on return, so callers loop on their condition.
  void wait(std::condition_variable& cv) {
    given();
    std::unique_lock<std::mutex> lk(m_.native(), std::adopt_lock);
    cv.wait(lk);
    lk.release();
    taken();
  }
  // The same with a deadline; false once it has passed.
  template <class C, class D>
  bool waitUntil(std::condition_variable& cv, const std::chrono::time_point<C, D>& deadline) {
    given();
    std::unique_lock<std::mutex> lk(m_.native(), std::adopt_lock);
    const bool inTime = cv.wait_until(lk, deadline) == std::cv_status::no_timeout;
    lk.release();
    taken();
    return inTime;
  }

 private:
  using Clock = std::chrono::steady_clock;
  void take() ACQUIRE(m_) {
    if (!probe_) {
      m_.lock();
      return;
    }
    const auto asked = Clock::now();
    m_.lock();
    taken();
    times_.waited = std::max<std::chrono::nanoseconds>(times_.waited, since_ - asked);
  }
  void taken() {
    if (probe_) since_ = Clock::now();
  }
  void given() {
    if (probe_) times_.held = std::max<std::chrono::nanoseconds>(times_.held, Clock::now() - since_);
  }

  Mutex& m_;
  bool held_ = true;
  const LockProbe* probe_ = nullptr;
  Clock::time_point since_;
  LockTimes times_;
};

}  // namespace zc
