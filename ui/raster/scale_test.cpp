// ScaleSquare: the centred square, the area weights, the 16-bit sums.

#include "ui/raster/scale.h"

#include <gtest/gtest.h>

#include <string>

namespace zc {
namespace {

Image solid(int w, int h, Colour c, bool premultiplied = true) {
  Image im;
  im.width = w;
  im.height = h;
  im.premultiplied = premultiplied;
  for (int i = 0; i < w * h; ++i) im.rgba.insert(im.rgba.end(), {c.r, c.g, c.b, c.a});
  return im;
}

void paint(Image& im, int x0, int x1, Colour c) {  // columns x0 .. x1 - 1
  for (int y = 0; y < im.height; ++y) {
    for (int x = x0; x < x1; ++x) {
      uint8_t* p = im.rgba.data() + 4 * (static_cast<size_t>(y) * im.width + x);
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  }
}

std::string px(const Image& im, int x, int y) {
  const uint8_t* p = im.rgba.data() + 4 * (static_cast<size_t>(y) * im.width + x);
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
         std::to_string(p[3]);
}

TEST(ScaleSquare, OnePixelAveragesTheCentredSquare) {
  // 200 x 100: the square is columns 50..149. Green outside it must not leak.
  Image im = solid(200, 100, {0, 255, 0, 255});
  paint(im, 50, 100, {255, 0, 0, 255});
  paint(im, 100, 150, {0, 0, 255, 255});
  const Image out = ScaleSquare(im, 1);
  ASSERT_EQ(out.width, 1);
  ASSERT_EQ(out.height, 1);
  EXPECT_TRUE(out.premultiplied);
  // Half of 65 535 is 32 767.5, / 257 = 127.5, truncated.
  EXPECT_EQ(px(out, 0, 0), "127,0,127,255");

  // A tall picture takes its middle rows.
  Image tall = solid(3, 9, {0, 255, 0, 255});
  for (int y = 3; y < 6; ++y) {
    for (int x = 0; x < 3; ++x) {
      tall.rgba[4 * (y * 3 + x)] = 255;
      tall.rgba[4 * (y * 3 + x) + 1] = 0;
    }
  }
  EXPECT_EQ(px(ScaleSquare(tall, 1), 0, 0), "255,0,0,255");
}

TEST(ScaleSquare, WeightsFollowTheOverlapOfEachSourcePixel) {
  // 3 x 3 to 2 x 2: output (0, 0) covers [0, 1.5)^2, weights 1, 0.5, 0.5,
  // 0.25 of a total 2.25.
  Image im = solid(3, 3, {0, 0, 0, 255});
  paint(im, 0, 1, {255, 255, 255, 255});
  const Image out = ScaleSquare(im, 2);
  // White in weight 1 + 0.5 of 2.25: 65 535 * 1.5 / 2.25 / 257 = 170.
  EXPECT_EQ(px(out, 0, 0), "170,170,170,255");
  EXPECT_EQ(px(out, 1, 1), "0,0,0,255");

  // Enlarging: each output pixel samples part of one source pixel.
  Image two = solid(2, 2, {10, 20, 30, 40});
  paint(two, 1, 2, {200, 100, 0, 255});
  const Image big = ScaleSquare(two, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(px(big, x, y), x < 2 ? "10,20,30,40" : "200,100,0,255") << x << "," << y;
  }
}

TEST(ScaleSquare, StraightSourcesArePremultipliedAtSixteenBits) {
  // 255 * 257 * 128 / 255 = 32 896, / 257 = 128.
  EXPECT_EQ(px(ScaleSquare(solid(2, 2, {255, 0, 0, 128}, false), 1), 0, 0), "128,0,0,128");
  // Colour under zero alpha vanishes.
  EXPECT_EQ(px(ScaleSquare(solid(2, 2, {255, 255, 255, 0}, false), 1), 0, 0), "0,0,0,0");
  EXPECT_EQ(px(ScaleSquare(solid(2, 2, {100, 50, 25, 128}, true), 1), 0, 0), "100,50,25,128");
}

TEST(ScaleSquare, DegenerateSizes) {
  EXPECT_TRUE(ScaleSquare(solid(4, 4, {1, 2, 3, 4}), 0).rgba.empty());
  EXPECT_TRUE(ScaleSquare(solid(4, 4, {1, 2, 3, 4}), -3).rgba.empty());
  const Image fromEmpty = ScaleSquare(Image{}, 3);
  EXPECT_EQ(fromEmpty.width, 3);
  EXPECT_EQ(fromEmpty.rgba, std::vector<uint8_t>(36, 0));
  Image lying = solid(4, 4, {1, 2, 3, 4});
  lying.rgba.resize(8);  // says 4 x 4, holds 2 pixels
  EXPECT_EQ(ScaleSquare(lying, 2).rgba, std::vector<uint8_t>(16, 0));
}

}  // namespace
}  // namespace zc
