#include "media/resampler.h"
#include "media/test_audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace zc {
namespace {

using test::readAll;
using ::testing::ElementsAreArray;

// A pcmFunc over fixed interleaved stereo samples that hands out at most
// `maxPerCall` samples a call (short reads happen with real decoders).
pcmFunc over(std::vector<int16_t> samples, size_t maxPerCall = SIZE_MAX) {
  auto data = std::make_shared<std::vector<int16_t>>(std::move(samples));
  auto at = std::make_shared<size_t>(0);
  return [data, at, maxPerCall](std::span<int16_t> out) {
    const size_t n = std::min({out.size() / 2 * 2, data->size() - *at, maxPerCall / 2 * 2});
    std::copy_n(data->begin() + static_cast<long>(*at), n, out.begin());
    *at += n;
    return n;
  };
}

// Left = the ramp, right = its negation (so truncation toward zero shows).
std::vector<int16_t> ramp(size_t frames, int step) {
  std::vector<int16_t> s;
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(static_cast<int>(i % 300) * step);
    s.push_back(v);
    s.push_back(static_cast<int16_t>(-v));
  }
  return s;
}

TEST(Resampler, HalfRateInterpolatesMidpointsTruncatedTowardZero) {
  // 22 050 Hz: every input frame, then the midpoint to the next one.
  resampler r(over({1, -1, 4, -4, 9, -9, 2, -2}), 0.5, 8);
  EXPECT_THAT(readAll(r), ElementsAreArray({1, -1, 2, -2, 4, -4, 6, -6, 9, -9, 5, -5}));
  // 2.5 → 2 and -2.5 → -2: toward zero, not down.
}

TEST(Resampler, ExactValuesOnARampAtAQuarterStep) {
  // ratio 0.75: positions 0, .75, 1.5, 2.25, 3, 3.75, 4.5, ... all exact in binary.
  resampler r(over({0, 0, 100, -100, 200, -200, 300, -300, 400, -400, 501, -501}), 0.75, 0);
  EXPECT_THAT(readAll(r),
              ElementsAreArray({0, 0, 75, -75, 150, -150, 225, -225, 300, -300, 375, -375, 450, -450}));
}

TEST(Resampler, TheLastFrameIsOnlyARightNeighbour) {
  // At ratio 1 the output is the input less its last frame.
  resampler r(over({1, 2, 3, 4, 5, 6}), 1.0, 3);
  EXPECT_THAT(readAll(r), ElementsAreArray({1, 2, 3, 4}));
  // A single frame has no neighbour at all.
  resampler single(over({7, 8}), 0.5, 2);
  EXPECT_TRUE(readAll(single).empty());
  resampler empty(over({}), 0.5, 0);
  EXPECT_TRUE(readAll(empty).empty());
}

TEST(Resampler, EndStaysEnded) {
  resampler r(over({1, 2, 3, 4}), 0.5, 4);
  std::vector<int16_t> buf(64);
  EXPECT_EQ(r.Read(buf), 4u);
  EXPECT_EQ(r.Read(buf), 0u);
  EXPECT_EQ(r.Read(buf), 0u);
  EXPECT_TRUE(r.eof);
}

TEST(Resampler, ExactAcrossManyWindowRefills) {
  // ratio 1.25 (55 125 Hz) keeps every position a multiple of 1/4, so the
  // arithmetic is exact and the whole stream can be checked value by value
  // across several 8 196-frame windows.
  const size_t frames = 30000;
  const std::vector<int16_t> in = ramp(frames, 100);
  resampler r(over(in), 1.25, 0);
  const std::vector<int16_t> out = readAll(r);
  ASSERT_EQ(out.size() / 2, ((frames - 1) * 4 + 4) / 5);  // positions 1.25 k below frames − 1
  for (size_t k = 0; k < out.size() / 2; ++k) {
    const double pos = 1.25 * static_cast<double>(k);
    const auto p = static_cast<size_t>(pos);
    const double f = pos - static_cast<double>(p);
    ASSERT_EQ(out[2 * k], static_cast<int16_t>(in[2 * p + 2] * f + in[2 * p] * (1 - f))) << k;
    ASSERT_EQ(out[2 * k + 1], static_cast<int16_t>(in[2 * p + 3] * f + in[2 * p + 1] * (1 - f))) << k;
  }
}

// Reads the whole source in the given cycle of buffer sizes.
std::vector<int16_t> readInPieces(Source& s, std::span<const size_t> sizes) {
  std::vector<int16_t> got;
  for (size_t i = 0;; ++i) {
    std::vector<int16_t> buf(sizes[i % sizes.size()]);
    const size_t n = s.Read(buf);
    EXPECT_EQ(n % 2, 0u);
    EXPECT_LE(n, buf.size() / 2 * 2);
    if (n == 0 && buf.size() >= 2) return got;
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(n));
  }
}

TEST(Resampler, OddReadSizesGiveTheSameStreamAsOneBigRead) {
  const std::vector<int16_t> in = ramp(20000, 7);
  const double ratio = 48000.0 / 44100.0;
  resampler whole(over(in), ratio, 0);
  std::vector<int16_t> reference(2 * 20000);
  reference.resize(whole.Read(reference));
  EXPECT_EQ(whole.Read(reference), 0u);
  ASSERT_GT(reference.size(), 2u * 18000);

  resampler pieces(over(in), ratio, 0);
  const size_t sizes[] = {1, 3, 2304, 7, 2, 4097, 16392, 5};
  EXPECT_EQ(readInPieces(pieces, sizes), reference);
}

TEST(Resampler, ShortInputReadsGiveTheSameStream) {
  // The window is refilled at other moments when the input comes in short
  // pieces; at an exactly representable ratio that changes nothing at all.
  const std::vector<int16_t> in = ramp(20000, 7);
  resampler whole(over(in), 1.25, 0);
  resampler pieces(over(in, 999), 1.25, 0);
  const size_t sizes[] = {2304};
  EXPECT_EQ(readInPieces(pieces, sizes), readInPieces(whole, sizes));
}

TEST(Resampler, AHugeRatioEndsAfterAFewFrames) {
  // A 4 GHz WAV rate must terminate, not spin.
  resampler r(over(ramp(20000, 1)), 4e9 / 44100.0, 0);
  EXPECT_EQ(readAll(r).size(), 2u);
}

TEST(SourceAtRate, TotalFramesRules) {
  auto same = sourceAtRate(over({}), 1000, 44100);
  EXPECT_NE(dynamic_cast<simpleSource*>(same.get()), nullptr);
  EXPECT_EQ(same->TotalFrames(), 1000);
  EXPECT_NE(dynamic_cast<simpleSource*>(sourceAtRate(over({}), 5, 0).get()), nullptr);

  auto half = sourceAtRate(over({}), 1000, 22050);
  ASSERT_NE(dynamic_cast<resampler*>(half.get()), nullptr);
  EXPECT_EQ(half->TotalFrames(), 2000);
  EXPECT_DOUBLE_EQ(dynamic_cast<resampler&>(*half).ratio, 0.5);

  EXPECT_EQ(sourceAtRate(over({}), 1000, 48000)->TotalFrames(), 918);  // 918.75
  EXPECT_EQ(sourceAtRate(over({}), 48000, 48000)->TotalFrames(), 44100);
  EXPECT_EQ(sourceAtRate(over({}), 7, 11025)->TotalFrames(), 28);
  // No overflow for lengths whose product with 44 100 passes 2^63.
  EXPECT_EQ(sourceAtRate(over({}), int64_t{1} << 60, 32000)->TotalFrames(),
            (int64_t{1} << 60) / 32000 * 44100 + (int64_t{1} << 60) % 32000 * 44100 / 32000);
}

TEST(SourceAtRate, TwentyTwoKiloHertzGivesAboutTwiceTheFrames) {
  const size_t frames = 10000;
  auto src = sourceAtRate(over(ramp(frames, 3)), frames, 22050);
  const size_t delivered = readAll(*src).size() / 2;
  EXPECT_EQ(src->TotalFrames(), 20000);
  EXPECT_EQ(delivered, 2 * (frames - 1));  // every frame and the midpoint after it, but the last
}

TEST(SimpleSource, PassesReadsThrough) {
  simpleSource s(over({1, 2, 3, 4, 5, 6}), 3);
  EXPECT_EQ(s.TotalFrames(), 3);
  std::vector<int16_t> buf(4);
  EXPECT_EQ(s.Read(buf), 4u);
  EXPECT_THAT(buf, ElementsAreArray({1, 2, 3, 4}));
  EXPECT_EQ(s.Read(buf), 2u);
  EXPECT_EQ(s.Read(buf), 0u);
}

}  // namespace
}  // namespace zc
