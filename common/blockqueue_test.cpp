#include "common/blockqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zc {
namespace {

using namespace std::chrono_literals;

// An offline producer that found the queue full sleeps until a whole batch
// has room, not until the first slot frees: the worker pops several blocks
// without waking it each time.
TEST(BlockQueue, AFullQueueWakesItsProducerForABatchNotASlot) {
  BlockQueue q(8);
  const std::vector<int16_t> block(kBlockSamples, 1);
  std::vector<int16_t> out(kBlockSamples);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(q.TryPush(block));

  std::atomic<bool> returned{false};
  std::atomic<bool> room{false};
  std::thread producer([&] {
    room = q.WaitForRoom(10s, 4);
    returned = true;
  });
  std::this_thread::sleep_for(50ms);  // let it wait
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.Pop(out));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned) << "woken before four slots were free";
  ASSERT_TRUE(q.Pop(out));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!returned && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(returned);
  producer.join();
  EXPECT_TRUE(room);
  EXPECT_EQ(q.Size(), 4u);
}

TEST(BlockQueue, WaitForRoomAnswersAtOnceUnlessFull) {
  struct Case {
    const char* name;
    int queued;
    bool close;
    bool room;
  };
  const Case cases[] = {
      {"a slot free", 7, false, true},
      {"empty", 0, false, true},
      {"full and closed", 8, true, false},
      {"full, nobody pops: time-out", 8, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockQueue q(8);
    const std::vector<int16_t> block(kBlockSamples, 1);
    for (int i = 0; i < c.queued; ++i) ASSERT_TRUE(q.TryPush(block));
    if (c.close) q.Close();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(q.WaitForRoom(300ms, 64), c.room);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.queued < 8 || c.close) {
      EXPECT_LT(took, 250ms);
    }
  }
}

// A worker that emptied its queue sleeps until a batch is in; what is
// already queued it takes at once, and a closing queue gives up what is
// left even short of a batch.
TEST(BlockQueue, AnEmptiedWorkerWakesForABatch) {
  BlockQueue q(16, 4);
  const std::vector<int16_t> block(kBlockSamples, 1);
  std::vector<int16_t> out(kBlockSamples);
  std::atomic<int> popped{0};
  std::thread worker([&] {
    while (q.Pop(out)) ++popped;
  });
  std::this_thread::sleep_for(200ms);  // the worker finds the queue empty
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.TryPush(block));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(popped, 0) << "woken before a batch was in";
  ASSERT_TRUE(q.TryPush(block));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (popped < 4 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(popped, 4);
  ASSERT_TRUE(q.TryPush(block));
  ASSERT_TRUE(q.TryPush(block));
  q.Close();
  worker.join();
  EXPECT_EQ(popped, 6);
}

}  // namespace
}  // namespace zc
