// Real-time scheduling of the calling thread: what it gets and says, what
// threads it starts inherit, and the guard that hands the priority back
// before RLIMIT_RTTIME would end the program.

#include "audio/realtime.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>

namespace zc {
namespace {

using Clock = std::chrono::steady_clock;

int policyOfThisThread() { return ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; }

bool mayUseFifo() {
  const sched_param p{.sched_priority = kRenderPriority};
  if (::sched_setscheduler(0, SCHED_FIFO, &p) != 0) return false;
  const sched_param other{.sched_priority = 0};
  ::sched_setscheduler(0, SCHED_OTHER, &other);
  return true;
}

TEST(Realtime, TheThreadGetsFifoItsHelpersDoNotAndTheLogSaysItOnce) {
  if (!mayUseFifo()) GTEST_SKIP() << "no rtprio limit here: RealtimeKit's path is tested in tests/";
  std::string first, second;
  int policy = -1, priority = -1, helperPolicy = -1;
  std::thread([&] {
    first = askRealtime();
    policy = policyOfThisThread();
    sched_param p{};
    ::sched_getparam(0, &p);
    priority = p.sched_priority;
    std::thread([&] { helperPolicy = policyOfThisThread(); }).join();
  }).join();
  std::thread([&] { second = askRealtime(); }).join();
  EXPECT_EQ(first, "Prioridad de tiempo real: concedida (SCHED_FIFO, prioridad 4).");
  EXPECT_EQ(policy, SCHED_FIFO);
  EXPECT_EQ(priority, kRenderPriority);
  EXPECT_EQ(helperPolicy, SCHED_OTHER);
  EXPECT_EQ(second, "");  // the same outcome again: said once
}

TEST(Realtime, TheGuardDropsAThreadThatNeverSleepsBeforeTheLimit) {
  if (!mayUseFifo()) GTEST_SKIP() << "no rtprio limit here";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &saved), 0);
  // 300 ms of CPU without sleeping, then SIGXCPU, which ends the process:
  // if the guard failed, this test would not come back at all.
  rlimit tight = saved;
  tight.rlim_cur = 300'000;
  ASSERT_EQ(::setrlimit(RLIMIT_RTTIME, &tight), 0);
  bool dropped = false;
  int policyAfter = -1;
  double spunMs = 0;
  std::thread([&] {
    const sched_param p{.sched_priority = kRenderPriority};
    ASSERT_EQ(::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p), 0);
    RealtimeGuard guard;
    const auto t0 = Clock::now();
    // A render that never yields: the guard is its only way out.
    while (!dropped && Clock::now() - t0 < std::chrono::seconds(2)) dropped = guard.check();
    spunMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    policyAfter = policyOfThisThread();
  }).join();
  ::setrlimit(RLIMIT_RTTIME, &saved);
  EXPECT_TRUE(dropped) << "spun " << spunMs << " ms";
  EXPECT_EQ(policyAfter, SCHED_OTHER);

  // A thread that sleeps between blocks is never dropped.
  ASSERT_EQ(::setrlimit(RLIMIT_RTTIME, &tight), 0);
  bool droppedSleeping = false;
  std::thread([&] {
    const sched_param p{.sched_priority = kRenderPriority};
    ASSERT_EQ(::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p), 0);
    RealtimeGuard guard;
    for (int i = 0; i < 40; ++i) {
      const auto t0 = Clock::now();
      while (Clock::now() - t0 < std::chrono::milliseconds(20)) droppedSleeping |= guard.check();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }).join();
  ::setrlimit(RLIMIT_RTTIME, &saved);
  EXPECT_FALSE(droppedSleeping);
}

}  // namespace
}  // namespace zc
