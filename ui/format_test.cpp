#include "ui/format.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

TEST(FmtDur, RoundsToTheNearestSecondAndAddsHoursPastOne) {
  constexpr int64_t s = 1'000'000'000;
  struct Case {
    int64_t ns;
    const char* text;
  };
  for (const Case c : {Case{0, "00:00"}, Case{s / 2 - 1, "00:00"}, Case{59 * s + s / 2, "01:00"},
                       Case{59 * 60 * s + 59 * s + 4 * s / 10, "59:59"}, Case{3600 * s, "1:00:00"},
                       Case{(4 * 3600 + 5 * 60 + 6) * s, "4:05:06"}, Case{100 * 3600 * s, "100:00:00"},
                       Case{-5 * s, "00:00"}}) {
    EXPECT_EQ(fmtDur(c.ns), c.text) << c.ns;
  }
}

}  // namespace
}  // namespace zc
