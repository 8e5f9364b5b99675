// The loopback's arithmetic: reading each mix format, the ×32 767 scaling
// with truncation, resampling to 44 100 Hz and packets that join without
// gaps.

#include "audio/stream_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace zc {
namespace {

template <class T>
std::vector<uint8_t> bytesOf(const std::vector<T>& samples) {
  std::vector<uint8_t> b(samples.size() * sizeof(T));
  std::memcpy(b.data(), samples.data(), b.size());
  return b;
}

std::vector<uint8_t> packed24(const std::vector<int32_t>& samples) {
  std::vector<uint8_t> b;
  for (int32_t s : samples) {
    const auto u = static_cast<uint32_t>(s);
    b.push_back(static_cast<uint8_t>(u));
    b.push_back(static_cast<uint8_t>(u >> 8));
    b.push_back(static_cast<uint8_t>(u >> 16));
  }
  return b;
}

// At the programme's own rate each frame passes through unchanged apart from
// the scaling; the last frame waits for its neighbour, so feed one more.
std::vector<int16_t> convertAt44100(const std::vector<uint8_t>& data, MixFormat f) {
  f.rate = 44100;
  const size_t frames = data.size() / static_cast<size_t>(bytesPerFrame(f));
  std::vector<float> pairs(2 * frames);
  toPairs(data.data(), frames, f, pairs.data());
  streamResampler r(f.rate);
  const auto out = r.Process(pairs);
  return {out.begin(), out.end()};
}

TEST(StreamResampler, ReadsEveryMixFormatAndScalesWithTruncation) {
  struct Case {
    const char* name;
    SampleCoding coding;
    std::vector<uint8_t> frameThenNeighbour;  // stereo: the frame under test, then a zero frame
    int16_t left, right;
  };
  const Case cases[] = {
      // 32 767 / 32 768 × 32 767 = 32 766.00003, truncated.
      {"int16 full scale", SampleCoding::Int16, bytesOf<int16_t>({32767, -32768, 0, 0}), 32766, -32767},
      {"int16 small", SampleCoding::Int16, bytesOf<int16_t>({3, -3, 0, 0}), 2, -2},
      {"float full scale", SampleCoding::Float32, bytesOf<float>({1.0f, -1.0f, 0, 0}), 32767, -32767},
      {"float half, truncated", SampleCoding::Float32, bytesOf<float>({0.5f, -0.5f, 0, 0}), 16383, -16383},
      {"float beyond full scale saturates", SampleCoding::Float32, bytesOf<float>({2.0f, -2.0f, 0, 0}), 32767,
       -32768},
      {"float NaN is silence", SampleCoding::Float32, bytesOf<float>({NAN, 0.25f, 0, 0}), 0, 8191},
      {"int24 packed extremes", SampleCoding::Int24, packed24({0x7FFFFF, -0x800000, 0, 0}), 32766, -32767},
      {"int24 packed one step", SampleCoding::Int24, packed24({256, -256, 0, 0}), 0, 0},
      {"int24 in 32 bits extremes", SampleCoding::Int24In32,
       bytesOf<uint32_t>({0x007FFFFFu, 0xFF800000u, 0, 0}), 32766, -32767},
      {"int24 in 32 bits ignores the padding byte", SampleCoding::Int24In32,
       bytesOf<uint32_t>({0x00400000u, 0xAB400000u, 0, 0}), 16383, 16383},
      {"int32 extremes", SampleCoding::Int32, bytesOf<int32_t>({2147483647, -2147483647 - 1, 0, 0}), 32767,
       -32767},
  };
  for (const auto& c : cases) {
    const auto out = convertAt44100(c.frameThenNeighbour, MixFormat{c.coding, 2, 44100});
    ASSERT_EQ(out.size(), 2u) << c.name;
    EXPECT_EQ(out[0], c.left) << c.name;
    EXPECT_EQ(out[1], c.right) << c.name;
  }
}

TEST(StreamResampler, KeepsTheFirstTwoChannelsAndDoublesMono) {
  // 5.1: six distinct channels; only the first two reach the air.
  const auto six = convertAt44100(bytesOf<int16_t>({1000, 2000, 3000, 4000, 5000, 6000, 0, 0, 0, 0, 0, 0}),
                                  MixFormat{SampleCoding::Int16, 6, 44100});
  ASSERT_EQ(six.size(), 2u);
  EXPECT_EQ(six[0], 999);  // 1000 / 32 768 × 32 767 = 999.97
  EXPECT_EQ(six[1], 1999);

  const auto mono =
      convertAt44100(bytesOf<float>({0.25f, -0.75f, 0.0f}), MixFormat{SampleCoding::Float32, 1, 44100});
  ASSERT_EQ(mono.size(), 4u);
  EXPECT_EQ(mono[0], mono[1]);
  EXPECT_EQ(mono[2], mono[3]);
  EXPECT_EQ(mono[2], -24575);  // -0.75 × 32 767 = -24 575.25
}

TEST(StreamResampler, FortyEightKilohertzGivesAbout441FramesPer480) {
  streamResampler r(48000);
  const std::vector<float> fullScale(2 * 480, 1.0f);
  size_t total = 0;
  for (int packet = 0; packet < 100; ++packet) {
    const auto out = r.Process(fullScale);
    EXPECT_NEAR(static_cast<double>(out.size() / 2), 441.0, 1.0) << "packet " << packet;
    for (int16_t s : out) ASSERT_EQ(s, 32767);
    total += out.size() / 2;
  }
  // One second of input gives one second of output, less the frame that
  // waits for its neighbour.
  EXPECT_NEAR(static_cast<double>(total), 44100.0, 1.0);
}

TEST(StreamResampler, PacketBoundariesLeaveNoTrace) {
  // A two-channel signal resampled in one piece and in random packets must
  // come out identical: pending frames and the position carry over.
  for (int rate : {22050, 44100, 48000, 96000}) {
    std::vector<float> signal(2 * 5000);
    for (size_t i = 0; i < signal.size() / 2; ++i) {
      signal[2 * i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
      signal[2 * i + 1] = static_cast<float>(std::cos(0.023 * static_cast<double>(i)));
    }
    streamResampler whole(rate);
    const auto expectedSpan = whole.Process(signal);
    const std::vector<int16_t> expected(expectedSpan.begin(), expectedSpan.end());

    streamResampler pieces(rate);
    std::vector<int16_t> got;
    std::mt19937 rng(static_cast<unsigned>(rate));
    std::uniform_int_distribution<size_t> size(0, 700);
    for (size_t at = 0; at < signal.size() / 2;) {
      const size_t n = std::min(size(rng), signal.size() / 2 - at);
      const auto out = pieces.Process(std::span<const float>(signal).subspan(2 * at, 2 * n));
      got.insert(got.end(), out.begin(), out.end());
      at += n;
    }
    EXPECT_EQ(got, expected) << rate << " Hz";
  }
}

TEST(StreamResampler, SilentPacketsGiveSilenceNotGaps) {
  const MixFormat f{SampleCoding::Float32, 2, 44100};
  streamResampler r(f.rate);
  std::vector<float> loud(2 * 100, 0.5f);
  std::vector<float> pairs(2 * 100, 9.0f);
  toPairs(nullptr, 100, f, pairs.data());  // a packet without data
  std::vector<int16_t> all;
  for (const auto* packet : {&loud, &pairs, &loud}) {
    const auto out = r.Process(*packet);
    all.insert(all.end(), out.begin(), out.end());
  }
  ASSERT_EQ(all.size(), 2u * 299);  // every input frame but the last
  for (size_t i = 0; i < all.size(); ++i) {
    const size_t frame = i / 2;
    const int16_t expected = frame >= 100 && frame < 200 ? 0 : 16383;
    ASSERT_EQ(all[i], expected) << "frame " << frame;
  }
}

}  // namespace
}  // namespace zc
