#include "encoder/mp3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numeric>

#include "tests/support/stream_helpers.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using test::mp3Frames;
using test::ToneBlocks;

std::unique_ptr<mp3Encoder> encoder(int bitrate) {
  auto e = newMP3Encoder(bitrate);
  EXPECT_TRUE(e.ok());
  return std::move(e.value());
}

std::vector<uint8_t> encodeTone(mp3Encoder& enc, int blocks, double hz = 1000) {
  ToneBlocks tone(hz);
  std::vector<uint8_t> out;
  for (int i = 0; i < blocks; ++i) {
    const auto b = enc.Encode(tone.Next());
    out.insert(out.end(), b.begin(), b.end());
  }
  const auto tail = enc.Flush();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

struct FormatCase {
  int asked;
  int mpeg, rate, kbps;
};

TEST(Mp3Encoder, StreamFormatFollowsTheBitrate) {
  const FormatCase cases[] = {{48, 2, 22050, 48},   {64, 2, 22050, 64},   {96, 1, 44100, 96},
                              {128, 1, 44100, 128}, {320, 1, 44100, 320}, {100, 1, 44100, 128},
                              {0, 1, 44100, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    auto enc = encoder(c.asked);
    EXPECT_EQ(enc->Bitrate(), c.kbps);
    const auto bytes = encodeTone(*enc, 40);
    // Bare frames from the first byte: no tag, and every frame parses.
    const auto frames = mp3Frames(bytes);
    ASSERT_TRUE(frames.has_value());
    ASSERT_GE(frames->size(), 40u);  // one frame per block at either rate
    for (const auto& f : *frames) {
      ASSERT_EQ(f.mpeg, c.mpeg);
      ASSERT_EQ(f.rate, c.rate);
      ASSERT_EQ(f.kbps, c.kbps);  // CBR
      ASSERT_NE(f.mode, 3);       // two channels
    }
    // No Xing/Info frame in front: its marker would sit after the side info.
    const size_t sideInfo = c.mpeg == 1 ? 32 : 17;
    const std::string marker(bytes.begin() + 4 + static_cast<long>(sideInfo),
                             bytes.begin() + 8 + static_cast<long>(sideInfo));
    EXPECT_NE(marker, "Xing");
    EXPECT_NE(marker, "Info");
  }
}

// The stage must sound like the reference encoder at its default quality:
// the same PCM through the lame command (no Xing frame: -t) gives the same
// bytes. At half rate the decimated PCM is what both encoders see.
TEST(Mp3Encoder, SameBytesAsTheLameCommandAtItsDefaultQuality) {
  if (!test::haveTool("lame")) return;
  test::TempDir dir;
  for (const int kbps : {64, 128}) {
    SCOPED_TRACE(kbps);
    auto enc = encoder(kbps);
    ToneBlocks tone(440);
    std::vector<uint8_t> ours, pcm;
    for (int i = 0; i < 60; ++i) {
      const auto& block = tone.Next();
      const auto b = enc->Encode(block);
      ours.insert(ours.end(), b.begin(), b.end());
      const auto in = kbps <= 64 ? enc->Decimated() : std::span<const int16_t>(block);
      const auto* raw = reinterpret_cast<const uint8_t*>(in.data());
      pcm.insert(pcm.end(), raw, raw + in.size() * 2);
    }
    const auto tail = enc->Flush();
    ours.insert(ours.end(), tail.begin(), tail.end());
    test::writeFile(dir.file("in.raw"), pcm);
    const std::string rate = kbps <= 64 ? "22.05" : "44.1";
    ASSERT_EQ(test::run("lame --quiet -r -s " + rate + " --bitwidth 16 --signed --little-endian -m j -b " +
                        std::to_string(kbps) + " -t '" + dir.file("in.raw") + "' '" + dir.file("ref.mp3") +
                        "' 2>/dev/null"),
              0);
    EXPECT_TRUE(ours == test::readFile(dir.file("ref.mp3")));
  }
}

TEST(Mp3Encoder, LowpassTapsAreASymmetricUnityGainLowpass) {
  const auto taps = lowpassTaps(31, 10000.0 / 44100.0);
  ASSERT_EQ(taps.size(), 31u);
  for (size_t i = 0; i < 15; ++i) EXPECT_FLOAT_EQ(taps[i], taps[30 - i]);
  EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-6);
  auto gainDb = [&](double hz) {
    std::complex<double> h = 0;
    for (size_t k = 0; k < taps.size(); ++k)
      h += double(taps[k]) * std::polar(1.0, -2 * M_PI * hz / 44100 * double(k));
    return 20 * std::log10(std::abs(h));
  };
  // Flat through the voice and music band, half power at the cut-off, and
  // everything that would fold back below 11 025 Hz far down.
  for (double hz : {100.0, 1000.0, 5000.0}) EXPECT_NEAR(gainDb(hz), 0.0, 0.05) << hz;
  EXPECT_NEAR(gainDb(10000), -6.0, 0.5);
  for (double hz : {14000.0, 16000.0, 20000.0}) EXPECT_LT(gainDb(hz), -70) << hz;
}

std::vector<int16_t> block(std::function<int16_t(int frame, int ch)> f) {
  std::vector<int16_t> b(kBlockSamples);
  for (int i = 0; i < kBlockFrames; ++i)
    for (int c = 0; c < 2; ++c) b[2 * i + c] = f(i, c);
  return b;
}

TEST(Mp3Encoder, DecimatorDelaysByFifteenFramesAndKeepsChannelsApart) {
  auto enc = encoder(64);
  // An impulse on the left at input frame 101 lands on output frame
  // (101 + 15) / 2 = 58 with the centre tap's weight; the right stays silent.
  (void)enc->Encode(block([](int i, int c) { return static_cast<int16_t>(i == 101 && c == 0 ? 10000 : 0); }));
  const auto out = enc->Decimated();
  ASSERT_EQ(out.size(), static_cast<size_t>(kBlockSamples / 2));
  const float centre = lowpassTaps(31, 10000.0 / 44100.0)[15];
  int peak = 0;
  for (int i = 0; i < kBlockFrames / 2; ++i) {
    EXPECT_EQ(out[2 * i + 1], 0);
    if (std::abs(out[2 * i]) > std::abs(out[2 * peak])) peak = i;
  }
  EXPECT_EQ(peak, 58);
  EXPECT_EQ(out[2 * 58], clamp16(centre * 10000.0f));
}

TEST(Mp3Encoder, DecimatorPassesDCAndStartsFromSilence) {
  auto enc = encoder(48);
  const auto dc = block([](int, int c) { return static_cast<int16_t>(c == 0 ? 20000 : -7000); });
  (void)enc->Encode(dc);
  auto out = enc->Decimated();
  // Output frame 0 sees 30 frames of the initial silence and one of the block.
  EXPECT_LT(std::abs(out[0]), 100);
  // From frame 15 on only the block is under the window.
  for (int i = 15; i < kBlockFrames / 2; ++i) {
    // The taps sum to one up to float error; the result truncates toward zero.
    ASSERT_NEAR(out[2 * i], 20000, 1) << i;
    ASSERT_NEAR(out[2 * i + 1], -7000, 1) << i;
  }
  (void)enc->Encode(dc);
  out = enc->Decimated();
  for (int i = 0; i < kBlockFrames / 2; ++i) ASSERT_NEAR(out[2 * i], 20000, 1) << i;
}

TEST(Mp3Encoder, DecimatorClipsInsteadOfWrapping) {
  auto enc = encoder(64);
  // A full-scale square wave overshoots at its edges (the filter's ripple).
  // 36-frame half periods: 1152 frames hold 16 whole periods, so the wave
  // runs on seamlessly from one block into the next.
  const auto square = block([](int i, int) { return static_cast<int16_t>((i / 36) % 2 ? -32768 : 32767); });
  (void)enc->Encode(square);
  (void)enc->Encode(square);
  const auto out = enc->Decimated();
  bool sawTop = false, sawBottom = false;
  for (int i = 0; i < kBlockFrames / 2; ++i) {
    // Output frame i is centred on input frame 2i - 15 of this block.
    const int centre = 2 * i - 15;
    const int phase = (centre + kBlockFrames) % 72;
    const bool high = phase < 36;
    const int v = out[2 * i];
    if (phase % 36 >= 8 && phase % 36 < 28) {  // away from the edges
      ASSERT_EQ(high, v > 0) << "frame " << i << " wrapped to " << v;
    }
    sawTop |= v == 32767;
    sawBottom |= v == -32768;
  }
  EXPECT_TRUE(sawTop);
  EXPECT_TRUE(sawBottom);
}

TEST(Mp3Encoder, StagesShareNothing) {
  for (const int kbps : {64, 192}) {
    auto alone = encoder(kbps);
    const auto reference = encodeTone(*alone, 30);
    auto a = encoder(kbps), b = encoder(kbps);
    ToneBlocks ta(1000), tb(3000);
    std::vector<uint8_t> outA;
    for (int i = 0; i < 30; ++i) {
      const auto x = a->Encode(ta.Next());
      outA.insert(outA.end(), x.begin(), x.end());
      (void)b->Encode(tb.Next());
    }
    const auto tail = a->Flush();
    outA.insert(outA.end(), tail.begin(), tail.end());
    EXPECT_TRUE(outA == reference) << kbps;
  }
}

}  // namespace
}  // namespace zc
