#include "ui/meter.h"

#include <gtest/gtest.h>

#include <QString>

namespace zc {
namespace {

using namespace std::chrono_literals;

TEST(Meter, DecibelsAndTheReadOut) {
  struct Case {
    double x, db;
  } cases[] = {{0, -100}, {0.000009, -100}, {0.00001, -100}, {0.1, -20}, {1, 0}, {2, 6.0206}};
  for (const auto& c : cases) EXPECT_NEAR(toDB(c.x), c.db, 1e-3) << c.x;
  EXPECT_EQ(peakLabel(-3.04), "-3.0");
  EXPECT_EQ(peakLabel(-89.9), "-89.9");
  EXPECT_EQ(peakLabel(-90), "-∞");
  EXPECT_EQ(peakLabel(-100), "-∞");
  EXPECT_DOUBLE_EQ(meterFraction(-24, -48), 0.5);
  EXPECT_DOUBLE_EQ(meterFraction(-60, -48), 0);
  EXPECT_DOUBLE_EQ(meterFraction(3, -48), 1);
}

TEST(Meter, GradientSegmentEnds) {
  struct Case {
    double x;
    QColor c;
  } cases[] = {
      {0, {22, 163, 74}},     {0.31, {28, 180, 84}},   {0.62, {34, 197, 94}}, {0.92, {234, 196, 40}},
      {-1, {22, 163, 74}},
      // (1 − 0.92) / 0.08 lands a hair under 1 in binary, and the blue
      // channel truncates to 67: the top of the scale is one unit off red.
      {1.0, {239, 68, 67}},
  };
  for (const auto& c : cases) EXPECT_EQ(meterColor(c.x), c.c) << c.x;
  // Truncation, not rounding, and t limited to 0..1.
  EXPECT_EQ(mixColor(QColor(0, 0, 0), QColor(255, 255, 255), 0.999), QColor(254, 254, 254));
  EXPECT_EQ(mixColor(QColor(10, 20, 30), QColor(0, 0, 0), 7), QColor(0, 0, 0));
}

TEST(Meter, PeakHoldFallsBackAfterItsTime) {
  PeakHold h;
  const PeakHold::Clock::time_point t0 = PeakHold::Clock::now();
  // The first update replaces the zero-initialised hold, whatever its value.
  auto [l, r] = h.update(0.5, 0.001, t0);
  EXPECT_NEAR(l, -6.02, 0.01);
  EXPECT_NEAR(r, -60, 0.01);
  EXPECT_NEAR(h.db[0], -6.02, 0.01);
  EXPECT_NEAR(h.max, -6.02, 0.01);

  struct Step {
    std::chrono::milliseconds at;
    double left;
    double heldLeft, max;
  } steps[] = {
      {100ms, 0.1, -6.02, -6.02},    // a lower value leaves both holds
      {1500ms, 0.1, -6.02, -6.02},   // exactly 1.5 s is not yet past
      {1501ms, 0.1, -20, -6.02},     // the marker falls back to the live value
      {2500ms, 0.01, -20, -6.02},    // the read-out holds 2.5 s
      {2501ms, 0.01, -20, -40},      // then falls too
      {2600ms, 1.0, 0, 0},           // a rise is taken at once
  };
  for (const auto& s : steps) {
    h.update(s.left, 0, t0 + s.at);
    EXPECT_NEAR(h.db[0], s.heldLeft, 0.01) << s.at.count();
    EXPECT_NEAR(h.max, s.max, 0.01) << s.at.count();
  }
}

}  // namespace
}  // namespace zc
