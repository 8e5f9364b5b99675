// The rasteriser's arithmetic: sample coverage, clipping, the downsampling
// rounding, the angle conventions, and mix/polar.

#include "ui/raster/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace zc {
namespace {

constexpr Colour kRed{255, 0, 0, 255};

// Premultiplied pixel (x, y) of an image.
Colour at(const Image& im, int x, int y) {
  const uint8_t* p = im.rgba.data() + 4 * (static_cast<size_t>(y) * im.width + x);
  return {p[0], p[1], p[2], p[3]};
}

std::string rgbaText(Colour c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
         std::to_string(c.a) + ")";
}

bool allTransparent(const raster& r) {
  for (const Colour& s : r.samples()) {
    if (s != Colour{}) return false;
  }
  return true;
}

TEST(Raster, DownsamplingPremultipliesEachSampleAndTruncates) {
  const Colour translucent{200, 100, 50, 128};
  raster r(3, 1);
  r.rrect(translucent, 0, 0, 1, 1, 0);  // pixel 0 fully covered
  // Pixel 2 from x 2 to 2.5: the sample centres 2.125 and 2.375 of each row,
  // half of its 16 samples.
  r.rrect(translucent, 2, 0, 0.5, 1, 0);
  const Image im = r.image();
  ASSERT_EQ(im.width, 3);
  ASSERT_EQ(im.height, 1);
  ASSERT_EQ(im.rgba.size(), 12u);
  EXPECT_TRUE(im.premultiplied);
  // 200 * 128 / 255 = 100, 100 * 128 / 255 = 50, 50 * 128 / 255 = 25.
  EXPECT_EQ(rgbaText(at(im, 0, 0)), rgbaText({100, 50, 25, 128}));
  EXPECT_EQ(rgbaText(at(im, 1, 0)), rgbaText({0, 0, 0, 0}));
  // 8 of 16 samples: 25 * 8 / 16 = 12.5 and 128 * 8 / 16 = 64, truncated.
  EXPECT_EQ(rgbaText(at(im, 2, 0)), rgbaText({50, 25, 12, 64}));
}

TEST(Raster, OpaqueEdgeAndLaterShapesOverwrite) {
  raster r(2, 1);
  r.rrect({200, 100, 50, 255}, 0, 0, 1.5, 1, 0);
  Image im = r.image();
  EXPECT_EQ(rgbaText(at(im, 0, 0)), rgbaText({200, 100, 50, 255}));
  EXPECT_EQ(rgbaText(at(im, 1, 0)), rgbaText({100, 50, 25, 127}));  // 255 * 8 / 16 = 127.5

  // No blending: a fully transparent shape clears what it covers.
  r.circle({0, 0, 255, 0}, 0.5, 0.5, 2);
  im = r.image();
  EXPECT_EQ(rgbaText(at(im, 0, 0)), rgbaText({0, 0, 0, 0}));
  EXPECT_EQ(rgbaText(at(im, 1, 0)), rgbaText({0, 0, 0, 0}));
}

// The box rule decides which samples a shape may touch: columns from
// trunc(max(0, 4 x0)) up to trunc(min(width, 4 x1 + 1)), rows likewise.
TEST(Raster, ShapesVisitOnlyTheSamplesOfTheirClippedBox) {
  struct Case {
    double x0, y0, x1, y1;
    int visits;
  };
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0, 0, 1, 1, 5 * 5},
      {0.3, 0.3, 1.2, 1.2, 4 * 4},  // 1.2 .. 5.8
      {-5, -5, 0.1, 0.1, 1 * 1},    // 0 .. 1.4
      {9.5, 9.5, 20, 20, 2 * 2},    // 38 .. 40, clipped at the surface
      {-3, -3, -0.3, -0.3, 0},      // entirely before the surface
      {10, 10, 12, 12, 0},          // entirely after it
      {3, 3, 2, 2, 0},              // inverted box
      {-inf, -inf, inf, inf, 40 * 40},
      {-1e300, 0, 1e300, 1e-300, 40 * 1},
      {nan, 0, 5, 5, 0},
      {0, 0, nan, 5, 0},
  };
  for (const Case& c : cases) {
    raster r(10, 10);
    int visits = 0;
    r.fill(
        [&](double, double) {
          ++visits;
          return true;
        },
        [](double, double) { return kRed; }, c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(visits, c.visits) << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1;
  }
}

TEST(Raster, ShapesOffTheSurfaceDrawNothing) {
  constexpr double big = 1e300;
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const std::function<void(raster&)> shapes[] = {
      [](raster& r) { r.circle(kRed, -3, 2, 1); },
      [](raster& r) { r.circle(kRed, 2, 50, 3); },
      [](raster& r) { r.circle(kRed, big, big, 1); },
      [](raster& r) { r.circle(kRed, nan, 2, 1); },
      [](raster& r) {
        r.poly({{-5, -5}, {-1, -5}, {-1, -1}}, kRed);
      },
      [](raster& r) {
        r.poly({{20, 0}, {30, 2}, {25, 4}}, kRed);
      },
      [](raster& r) { r.poly({}, kRed); },
      [](raster& r) { r.rrect(kRed, 4.5, 0, 2, 2, 0.5); },
      [](raster& r) { r.rrect(kRed, -big, -big, 1, 1, 0.5); },
      [](raster& r) { r.ring(kRed, -10, 2, 5, 3, 0, 360); },
      [](raster& r) { r.ringWrap(kRed, 2, -big, 5, 3, 0, 360); },
  };
  for (size_t k = 0; k < std::size(shapes); ++k) {
    raster r(4, 4);
    shapes[k](r);
    EXPECT_TRUE(allTransparent(r)) << "shape " << k;
  }
  // A surface of no pixels takes any shape and yields an empty image.
  raster empty(0, 0);
  empty.circle(kRed, 0, 0, 5);
  EXPECT_TRUE(empty.image().rgba.empty());
}

TEST(Raster, PartlyOutsideShapesAreClipped) {
  raster r(4, 4);
  r.circle(kRed, 0, 0, 1.5);
  const Image im = r.image();
  EXPECT_EQ(rgbaText(at(im, 0, 0)), rgbaText(kRed));
  EXPECT_EQ(at(im, 3, 3).a, 0);
}

TEST(Raster, PolygonsFillByTheEvenOddRule) {
  // A five-pointed star drawn as one self-intersecting path: its pentagon
  // centre is crossed twice and stays empty; the points are filled.
  raster r(40, 40);
  std::vector<Point> star;
  for (int k = 0; k < 5; ++k) star.push_back(polar(20, 20, 19, k * 144));
  r.poly(star, kRed);
  const Image im = r.image();
  EXPECT_EQ(at(im, 20, 20).a, 0);
  EXPECT_EQ(rgbaText(at(im, 20, 5)), rgbaText(kRed));  // the top point
}

TEST(Raster, RingAnglesRunClockwiseFromTwelve) {
  struct Probe {
    double degrees;
    bool inside;
  };
  // ring from 0 to 90 is the upper right quarter; ringWrap from 315 over 90
  // crosses 12 o'clock.
  const Probe quarter[] = {{10, true}, {45, true}, {80, true}, {135, false}, {225, false}, {315, false}};
  const Probe wrapped[] = {{325, true}, {350, true}, {10, true}, {35, true}, {90, false}, {180, false}};
  raster a(40, 40), b(40, 40);
  a.ring(kRed, 20, 20, 18, 10, 0, 90);
  b.ringWrap(kRed, 20, 20, 18, 10, 315, 90);
  const Image ia = a.image(), ib = b.image();
  for (const auto& [image, probes] : {std::pair{&ia, quarter}, std::pair{&ib, wrapped}}) {
    for (size_t k = 0; k < 6; ++k) {
      const Point p = polar(20, 20, 14, probes[k].degrees);
      const Colour c = at(*image, static_cast<int>(p.x), static_cast<int>(p.y));
      EXPECT_EQ(c.a == 255, probes[k].inside) << probes[k].degrees << " degrees: " << rgbaText(c);
    }
  }
  // Inside the inner radius stays empty.
  EXPECT_EQ(at(ia, 22, 17).a, 0);
}

TEST(Raster, PolarTurnsClockwiseFromTheTop) {
  const struct { double degrees, x, y; } cases[] = {{0, 10, 8}, {90, 12, 10}, {180, 10, 12}, {270, 8, 10}};
  for (const auto& c : cases) {
    const Point p = polar(10, 10, 2, c.degrees);
    EXPECT_NEAR(p.x, c.x, 1e-12) << c.degrees;
    EXPECT_NEAR(p.y, c.y, 1e-12) << c.degrees;
  }
}

TEST(Raster, MixClampsTruncatesAndIsOpaque) {
  const Colour black{0, 0, 0, 0}, white{255, 255, 255, 0};
  const struct {
    Colour a, b;
    double t;
    Colour want;
  } cases[] = {
      {black, white, 0.5, {127, 127, 127, 255}},
      {black, white, -3, {0, 0, 0, 255}},
      {black, white, 7, {255, 255, 255, 255}},
      {white, black, 0.5, {127, 127, 127, 255}},  // 255 - 127.5 = 127.5
      {{10, 200, 100, 9}, {20, 100, 101, 9}, 0.25, {12, 175, 100, 255}},
      {{10, 20, 30, 255}, {90, 80, 70, 255}, std::numeric_limits<double>::quiet_NaN(), {10, 20, 30, 255}},
  };
  for (const auto& c : cases) EXPECT_EQ(rgbaText(mix(c.a, c.b, c.t)), rgbaText(c.want)) << c.t;
}

}  // namespace
}  // namespace zc
