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

// A decimal comma and a true minus sign (U+2212), as a Spanish reader
// expects; a value that rounds to zero shows no sign at all.
TEST(FmtLoudness, OneDecimalWithACommaAndATrueMinus) {
  struct Case {
    double v;
    const char* lufs;
    const char* gain;
  };
  for (const Case c : {Case{-14.24, "−14,2 LUFS", "−14,2 dB"}, Case{3.76, "3,8 LUFS", "+3,8 dB"},
                       Case{-0.04, "0,0 LUFS", "0,0 dB"}, Case{0.06, "0,1 LUFS", "+0,1 dB"},
                       Case{-70, "−70,0 LUFS", "−70,0 dB"}, Case{-9.96, "−10,0 LUFS", "−10,0 dB"}}) {
    EXPECT_EQ(fmtLufs(c.v), QString::fromUtf8(c.lufs)) << c.v;
    EXPECT_EQ(fmtGainDb(c.v), QString::fromUtf8(c.gain)) << c.v;
  }
}

}  // namespace
}  // namespace zc
