/*
 * Checks the kit's number helpers against tables of inputs and expected results: step rounding
 * with its limits, the logarithmic frequency axis, and the decibel and frequency texts.
 */
#include "ui/fx_kit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zc {
namespace {

TEST(FxKit, ClampStepRoundsHalvesAwayFromZeroThenLimits) {
  // Ties go outward on both sides of zero: -16.25 / 0.5 is -32.5, which becomes -33 steps, so
  // -16.5. Values outside the range end at the nearer limit, as -5 does at -6.
  struct Case {
    double min, max, step, v, want;
  } cases[] = {
      {-24, -6, 0.5, -16.24, -16}, {-24, -6, 0.5, -16.25, -16.5}, {-24, -6, 0.5, -5, -6},
      {-24, -6, 0.5, -30, -24},    {1, 10, 0.1, 2.56, 2.6},       {1, 10, 0.1, 0.2, 1},
      {20, 1000, 10, 305, 310},    {20, 1000, 10, 1004, 1000},    {-12, 12, 0.5, 0.25, 0.5},
      {-12, 12, 0.5, -0.25, -0.5}, {-12, 12, 0.5, -0.24, 0},      {0, 100, 1, 34.5, 35},
  };
  for (const auto& c : cases) {
    const Fader f{c.min, c.max, c.step, 0, {}, {}, false};
    // Multiples of a step such as 0.1 have no exact binary form, so the comparison needs a
    // tolerance.
    EXPECT_NEAR(clampStep(f, c.v), c.want, 1e-9) << c.v << " step " << c.step;
  }
}

TEST(FxKit, LogXSpansTwentyHertzToTwentyKilohertz) {
  EXPECT_EQ(logX(100, 600, 20), 100);
  EXPECT_EQ(logX(100, 600, 20000), 700);
  // A decade is a third of the width, truncated.
  EXPECT_EQ(logX(0, 600, 200), 200);
  // 601 × 2/3 is 400.67, so rounding to nearest would give 401 here.
  EXPECT_EQ(logX(0, 601, 2000), 400);
  // The inverse at both ends: the frequency back from the position.
  for (const int x : {0, 600}) {
    const double f = 20 * std::pow(1000.0, x / 600.0);
    EXPECT_EQ(logX(0, 600, f), x);
  }
}

TEST(FxKit, DecibelAndFrequencyTexts) {
  struct Db {
    double v;
    const char* text;
  } dbs[] = {{3, "+3.0"},    {-0.03, "0"},  {-6, "-6.0"},  {0.04, "0"},
             {0.05, "+0.1"}, {12, "+12.0"}, {-12, "-12.0"}};
  for (const auto& c : dbs) EXPECT_EQ(fmtDB(c.v), QString::fromUtf8(c.text)) << c.v;
  struct Hz {
    double f;
    const char* text;
  } hz[] = {{31.5, "31.5"},   {250, "250"},   {1000, "1k"}, {1600, "1.6k"},
            {12500, "12.5k"}, {20000, "20k"}, {20, "20"}};
  for (const auto& c : hz) EXPECT_EQ(freqName(c.f), QString::fromUtf8(c.text)) << c.f;
}

}  // namespace
}  // namespace zc
