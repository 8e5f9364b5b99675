#include "audio/stall_watch.h"

#include <gtest/gtest.h>

#include "common/sample.h"

namespace zc {
namespace {

using std::chrono::milliseconds;

// Blocks every 26 ms are no stall, nor is one late block; a gap of more
// than half a second is, reported once with its length; a restart's gap is
// not one.
TEST(StallWatch, OnlyGapsLongerThanHalfASecondAreReportedOnce) {
  StallWatch w;
  milliseconds t{1000};
  for (int i = 0; i < 10; ++i, t += milliseconds(26)) w.tick(t);
  w.tick(t += milliseconds(400));
  EXPECT_EQ(w.take(), 0);
  w.tick(t += milliseconds(2000));
  w.tick(t += milliseconds(26));
  EXPECT_EQ(w.take(), 2 * kSampleRate);
  EXPECT_EQ(w.take(), 0);
  // Two stalls before anyone looked: the longer one.
  w.tick(t += milliseconds(800));
  w.tick(t += milliseconds(3000));
  EXPECT_EQ(w.take(), 3 * kSampleRate);
  w.reset();
  w.tick(t += milliseconds(60000));
  EXPECT_EQ(w.take(), 0);
}

}  // namespace
}  // namespace zc
