#include "media/mp3.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "media/resampler.h"
#include "media/test_audio.h"

namespace zc {
namespace {

using test::readAll;
using test::readFile;

// MP3s encoded by lame from generated tones, and what the mpg123 command
// decodes from them (raw 16-bit stereo at the native rate, gapless as the
// library's default), made once for the whole suite.
class Mp3 : public ::testing::Test {
 protected:
  struct Fixture {
    std::string name;
    uint32_t rate;
    uint16_t channels;
    double seconds;
    std::string lameArgs;
  };
  static inline const Fixture kFixtures[] = {
      {"stereo44.mp3", 44100, 2, 3.0, ""},
      {"mono44.mp3", 44100, 1, 2.0, ""},
      {"vbr44_id3.mp3", 44100, 2, 2.0, "-V 4 --add-id3v2 --tt Prueba --ta Zorzal"},
      {"stereo22.mp3", 22050, 2, 2.0, "-b 64"},
      {"stereo48.mp3", 48000, 2, 1.5, ""},
      {"long44.mp3", 44100, 2, 12.0, ""},
  };

  static void SetUpTestSuite() {
    if (!test::haveTool("lame") || !test::haveTool("mpg123")) return;
    dir_ = std::make_unique<test::TempDir>();
    for (const Fixture& f : kFixtures) {
      ASSERT_TRUE(test::encodeMp3(*dir_, f.name, test::toneWav(f.rate, f.channels, f.seconds), f.lameArgs));
      ASSERT_EQ(test::run("mpg123 -q -s --stereo -e s16 '" + dir_->file(f.name) + "' > '" +
                          dir_->file(f.name + ".raw") + "'"),
                0);
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override {
    if (!dir_ && (!test::haveTool("lame") || !test::haveTool("mpg123"))) return;
    ASSERT_TRUE(dir_);
  }

  static std::vector<uint8_t> bytes(const std::string& name) { return readFile(dir_->file(name)); }

  // What the mpg123 command decoded, as host-order 16-bit samples.
  static std::vector<int16_t> reference(const std::string& name) {
    const std::vector<uint8_t> raw = readFile(dir_->file(name + ".raw"));
    std::vector<int16_t> s(raw.size() / 2);
    std::memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
  }

  static std::unique_ptr<Source> open(const std::string& name) {
    auto src = openMP3(bytes(name));
    EXPECT_TRUE(src.ok()) << name << ": " << (src.ok() ? "" : src.error().text);
    return src.ok() ? std::move(src).value() : nullptr;
  }

  static inline std::unique_ptr<test::TempDir> dir_;
};

TEST_F(Mp3, DecodesSampleForSampleLikeTheMpg123Command) {
  if (!dir_) return;
  for (const char* name : {"stereo44.mp3", "mono44.mp3", "vbr44_id3.mp3"}) {
    SCOPED_TRACE(name);
    auto src = open(name);
    ASSERT_TRUE(src);
    const std::vector<int16_t> want = reference(name);
    ASSERT_GT(want.size(), 44100u * 2);
    const std::vector<int16_t> got = readAll(*src);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at sample "
                             << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first -
                                    got.begin();
    // Exact length: gapless decoding with the frame headers walked at open.
    EXPECT_EQ(src->TotalFrames(), static_cast<int64_t>(got.size() / 2));
    EXPECT_EQ(src->Notice(), "");
  }
}

// Garbage or zeros over a stretch of a 12-second file: playing goes on past
// it to the end, as other players do, the length counts the rest, and the
// source says once, at open, where the damage starts.
TEST_F(Mp3, PlaysOnPastDamageInTheMiddle) {
  if (!dir_) return;
  const std::vector<uint8_t> full = bytes("long44.mp3");
  const auto fullFrames = static_cast<int64_t>(reference("long44.mp3").size() / 2);
  struct Case {
    double at;     // where the damage starts, as a fraction of the file
    size_t bytes;  // how much: 16 000 is about a second
    bool zeros;    // zeros, or random bytes
    const char* notice;
  };
  for (const Case& c : {Case{0.55, 1500, false, "MP3 dañado a los 0:06: se salta la parte dañada"},
                        Case{0.55, 16000, false, "MP3 dañado a los 0:06: se salta la parte dañada"},
                        Case{0.2, 48000, false, "MP3 dañado a los 0:02: se salta la parte dañada"},
                        Case{0.3, 100000, true, "MP3 dañado a los 0:03: se salta la parte dañada"}}) {
    SCOPED_TRACE(c.bytes);
    std::vector<uint8_t> damaged = full;
    std::mt19937 rng(static_cast<unsigned>(c.bytes));
    const auto from = static_cast<size_t>(c.at * static_cast<double>(full.size()));
    for (size_t i = from; i < from + c.bytes; ++i) damaged[i] = c.zeros ? 0 : static_cast<uint8_t>(rng());
    auto src = openMP3(damaged);
    ASSERT_TRUE(src.ok());
    const auto got = static_cast<int64_t>(readAll(*src.value()).size() / 2);
    // What the damage covered (128 kbit/s: 16 000 bytes a second), and a
    // frame or two on either side, is all that is lost.
    const auto lost = static_cast<int64_t>(static_cast<double>(c.bytes) / 16000 * 44100) + 4 * 1152;
    EXPECT_GE(got, fullFrames - lost);
    EXPECT_LE(got, fullFrames);
    EXPECT_NEAR(static_cast<double>(src.value()->TotalFrames()), static_cast<double>(got), 2 * 1152);
    EXPECT_EQ(src.value()->Notice(), c.notice);
  }
}

// Two files joined one after the other, the second with its ID3v2 tag: all
// of both plays, and nothing is called damaged.
TEST_F(Mp3, JoinedFilesAreNotDamage) {
  if (!dir_) return;
  std::vector<uint8_t> joined = bytes("stereo44.mp3");
  const std::vector<uint8_t> second = bytes("vbr44_id3.mp3");
  joined.insert(joined.end(), second.begin(), second.end());
  auto src = openMP3(joined);
  ASSERT_TRUE(src.ok());
  EXPECT_EQ(src.value()->Notice(), "");
  const auto want =
      static_cast<int64_t>((reference("stereo44.mp3").size() + reference("vbr44_id3.mp3").size()) / 2);
  EXPECT_NEAR(static_cast<double>(readAll(*src.value()).size() / 2), static_cast<double>(want), 3 * 1152);
}

TEST_F(Mp3, MonoComesOutWithBothChannelsEqual) {
  if (!dir_) return;
  auto src = open("mono44.mp3");
  ASSERT_TRUE(src);
  const std::vector<int16_t> got = readAll(*src);
  ASSERT_FALSE(got.empty());
  size_t loud = 0;
  for (size_t i = 0; i < got.size(); i += 2) {
    ASSERT_EQ(got[i], got[i + 1]) << i;
    loud += got[i] > 1000;
  }
  EXPECT_GT(loud, got.size() / 8);  // the tone is there, not silence
}

TEST_F(Mp3, OddReadSizesKeepTheChannelsInPlace) {
  if (!dir_) return;
  auto src = open("stereo44.mp3");
  ASSERT_TRUE(src);
  std::vector<int16_t> got;
  const size_t sizes[] = {2303, 1, 3, 2304, 4095, 17};
  for (size_t i = 0;; ++i) {
    std::vector<int16_t> buf(sizes[i % std::size(sizes)]);
    const size_t n = src->Read(buf);
    ASSERT_EQ(n % 2, 0u);
    if (n == 0 && buf.size() >= 2) break;
    got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(n));
  }
  EXPECT_TRUE(got == reference("stereo44.mp3"));
}

TEST_F(Mp3, OtherRatesAreResampledFromTheDecodedStream) {
  if (!dir_) return;
  for (const auto& [name, rate] : {std::pair{"stereo22.mp3", 22050}, std::pair{"stereo48.mp3", 48000}}) {
    SCOPED_TRACE(name);
    auto src = open(name);
    ASSERT_TRUE(src);
    const std::vector<int16_t> decoded = reference(name);
    const auto inFrames = static_cast<int64_t>(decoded.size() / 2);
    // (decoded length / 4) × 44 100 / rate, truncated: twice the frames at 22 050 Hz.
    EXPECT_EQ(src->TotalFrames(), inFrames * 44100 / rate);
    if (rate == 22050) {
      EXPECT_EQ(src->TotalFrames(), 2 * inFrames);
    }
    // The same samples as resampling mpg123's own output.
    resampler expected(
        [&decoded, at = size_t{0}](std::span<int16_t> out) mutable {
          const size_t n = std::min(out.size() / 2 * 2, decoded.size() - at);
          std::copy_n(decoded.begin() + static_cast<long>(at), n, out.begin());
          at += n;
          return n;
        },
        rate / 44100.0, 0);
    EXPECT_TRUE(readAll(*src) == readAll(expected));
  }
}

TEST_F(Mp3, ProbeWalksTheHeadersOfAnOpenFile) {
  if (!dir_) return;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(dir_->file("stereo22.mp3").c_str(), "rb"),
                                                    &std::fclose);
  ASSERT_TRUE(f);
  const auto probed = probeMP3(f.get());
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->rate, 22050);
  EXPECT_EQ(probed->frames, static_cast<int64_t>(reference("stereo22.mp3").size() / 2));
}

TEST_F(Mp3, TruncatedOrDamagedFilesNeverCrashOrHang) {
  if (!dir_) return;
  const std::vector<uint8_t> full = bytes("stereo44.mp3");
  const auto fullFrames = static_cast<int64_t>(reference("stereo44.mp3").size() / 2);
  std::vector<size_t> cuts = {1, 2, 3, 4, 10, 100, 417, 418, 1000, full.size() / 2, full.size() - 1};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    auto src = openMP3(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(cut)));
    if (!src.ok()) {
      EXPECT_EQ(src.error().text, "no es un MP3 válido");
      continue;
    }
    // A cut file may lose the gapless trimming of its end: a frame or two more.
    EXPECT_LE(readAll(*src.value()).size() / 2, static_cast<size_t>(fullFrames) + 2 * 1152);
  }
  // Garbage over the middle of the stream: decoding resyncs or ends; it never crashes.
  std::vector<uint8_t> damaged = full;
  std::mt19937 rng(7);
  for (size_t i = full.size() / 3; i < full.size() / 3 + 3000; ++i) damaged[i] = static_cast<uint8_t>(rng());
  auto src = openMP3(damaged);
  ASSERT_TRUE(src.ok());
  EXPECT_LE(readAll(*src.value()).size() / 2, static_cast<size_t>(fullFrames) + 1152 * 8);
}

TEST(Mp3Refusal, DataThatIsNotMpegAudio) {
  const std::vector<uint8_t> text(std::begin("esto no es audio, es texto\n"),
                                  std::end("esto no es audio, es texto\n"));
  for (const std::vector<uint8_t>& data : {std::vector<uint8_t>{}, std::vector<uint8_t>(65536, 0), text,
                                           std::vector<uint8_t>(3, 0xFF), test::toneWav(44100, 2, 0.5)}) {
    auto src = openMP3(data);
    ASSERT_FALSE(src.ok()) << data.size();
    EXPECT_EQ(src.error().text, "no es un MP3 válido");
  }
}

TEST(Mp3Refusal, RandomBytesNeverCrash) {
  std::mt19937 rng(12345);
  for (int k = 0; k < 50; ++k) {
    std::vector<uint8_t> data(static_cast<size_t>(rng() % 20000));
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // Sprinkle sync words, so that the decoder gets past its first look.
    for (size_t i = 0; i + 1 < data.size(); i += 1 + rng() % 400) {
      data[i] = 0xFF;
      data[i + 1] = 0xFB;
    }
    auto src = openMP3(data);
    if (!src.ok()) {
      EXPECT_EQ(src.error().text, "no es un MP3 válido");
      continue;
    }
    readAll(*src.value());
  }
}

}  // namespace
}  // namespace zc
