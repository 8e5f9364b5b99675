#include "media/source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "common/sample.h"
#include "common/syserror.h"
#include "media/test_audio.h"
#include "media/wav.h"
#include "tests/support/allocations.h"

namespace zc {
namespace {

using test::readAll;
using test::fmtBody;
using test::le16Bytes;
using test::putChunk;
using test::riffStart;
using test::TempDir;
using test::wavBytes;
using test::writeFile;
using ::testing::ElementsAreArray;

// Every allocation this thread made: operator new, and in builds that own
// malloc the C allocations as well, so that those made inside libmpg123
// count too.
long threadAllocations() { return test::threadNews() + test::threadMallocs(); }

const std::vector<uint8_t> kSmallWav = wavBytes(fmtBody(1, 2, 44100, 16), le16Bytes({1, 2, 3, 4}));

TEST(OpenSource, ReturnsTheSystemsTextWhenTheFileCannotBeRead) {
  TempDir dir;
  auto missing = OpenSource(dir.file("no-existe.mp3"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, systemErrorText(ENOENT));  // no path added
  auto folder = OpenSource(dir.path().string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().text, systemErrorText(EISDIR));
}

TEST(OpenSource, PipesAndDevicesNeitherHangNorRunForever) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("tubo.mp3").c_str(), 0600), 0);  // no writer: open would block
  for (const std::string& path : {dir.file("tubo.mp3"), std::string("/dev/zero")}) {
    auto src = OpenSource(path);
    ASSERT_FALSE(src.ok()) << path;
    EXPECT_EQ(src.error().text, std::strerror(EINVAL));
    EXPECT_EQ(ProbeDuration(path), 0);
  }
}

TEST(OpenSource, ChoosesTheDecoderByTheLastExtension) {
  TempDir dir;
  struct Case {
    std::string name;
    bool asWav;
  };
  for (const Case& c : {Case{"a.wav", true}, Case{"B.WAV", true}, Case{"c.Wav", true}, Case{".wav", true},
                        Case{"d.mp3.wav", true}, Case{"e.wav.mp3", false}, Case{"f", false},
                        Case{"g.wave", false}, Case{"h.wav ", false}, Case{"i.wa", false}}) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file(c.name), kSmallWav);
    auto src = OpenSource(dir.file(c.name));
    if (c.asWav) {
      ASSERT_TRUE(src.ok()) << src.error().text;
      EXPECT_THAT(readAll(*src.value()), ElementsAreArray({1, 2, 3, 4}));
    } else {
      ASSERT_FALSE(src.ok());
      EXPECT_EQ(src.error().text, "no es un MP3 válido");
    }
  }
  // The dot must be in the file's own name, after the last slash or backslash.
  std::filesystem::create_directory(dir.file("disco.wav"));
  writeFile(dir.file("disco.wav/pista"), kSmallWav);
  auto src = OpenSource(dir.file("disco.wav/pista"));
  ASSERT_FALSE(src.ok());
  EXPECT_EQ(src.error().text, "no es un MP3 válido");
}

TEST(OpenSource, WavErrorsComeThroughUnchanged) {
  TempDir dir;
  writeFile(dir.file("vacio.wav"), std::vector<uint8_t>{});
  auto src = OpenSource(dir.file("vacio.wav"));
  ASSERT_FALSE(src.ok());
  EXPECT_EQ(src.error().text, "no es un WAV válido");
  writeFile(dir.file("vacio.mp3"), std::vector<uint8_t>{});
  src = OpenSource(dir.file("vacio.mp3"));
  ASSERT_FALSE(src.ok());
  EXPECT_EQ(src.error().text, "no es un MP3 válido");
}

TEST(ProbeDuration, TenSecondWavIsALittleOverTenSeconds) {
  TempDir dir;
  std::vector<uint8_t> wav = wavBytes(fmtBody(1, 2, 44100, 16), std::vector<uint8_t>(10 * 176400));
  ASSERT_EQ(wav.size(), 1764044u);
  writeFile(dir.file("diez.WAV"), wav);
  // The whole file, header included: 1 764 044 / 176 400 s.
  EXPECT_EQ(ProbeDuration(dir.file("diez.WAV")), 10000249433);
  EXPECT_EQ(ProbeDuration(dir.file("diez.WAV")), static_cast<int64_t>(1764044.0 / 176400.0 * 1e9));
}

TEST(ProbeDuration, WavCornerCases) {
  TempDir dir;
  // The stored byte rate counts, not the one the format implies.
  std::vector<uint8_t> fmt = fmtBody(1, 2, 44100, 16);
  const uint8_t byteRate100[4] = {100, 0, 0, 0};
  std::memcpy(&fmt[8], byteRate100, 4);
  writeFile(dir.file("lento.wav"), wavBytes(fmt, std::vector<uint8_t>(956)));
  EXPECT_EQ(ProbeDuration(dir.file("lento.wav")), 10000000000);

  // A tool that wrote a block alignment of 0 wrote a byte rate of 0 with it.
  // The samples play all the same, so the length is over the rate the
  // format implies rather than unknown.
  fmt[8] = 0;
  fmt[12] = 0;
  const std::vector<uint8_t> zeroRate = wavBytes(fmt, std::vector<uint8_t>(956));
  writeFile(dir.file("cero.wav"), zeroRate);
  EXPECT_EQ(ProbeDuration(dir.file("cero.wav")), static_cast<int64_t>(1000.0 / 176400 * 1e9));
  EXPECT_TRUE(openWav(zeroRate).ok());

  // A "data" chunk whose header ends within the first 64 KiB is found; one
  // that starts 2 bytes further is not (the junk chunk starts at 36).
  for (const auto& [junk, found] : {std::pair{65484u, true}, std::pair{65486u, false}}) {
    std::vector<uint8_t> out = riffStart();
    putChunk(out, "fmt ", 16, fmtBody(1, 2, 44100, 16));
    putChunk(out, "junk", junk, std::vector<uint8_t>(junk));
    putChunk(out, "data", 176400, std::vector<uint8_t>(176400));
    ASSERT_EQ(out.size() - 176400 - 8, 44 + junk);
    writeFile(dir.file("lejos.wav"), out);
    EXPECT_EQ(ProbeDuration(dir.file("lejos.wav")),
              found ? static_cast<int64_t>(static_cast<double>(out.size()) / 176400 * 1e9) : 0)
        << junk;
  }

  writeFile(dir.file("roto.wav"), std::vector<uint8_t>(kSmallWav.begin(), kSmallWav.begin() + 30));
  EXPECT_EQ(ProbeDuration(dir.file("roto.wav")), 0);
  writeFile(dir.file("vacio.wav"), std::vector<uint8_t>{});
  EXPECT_EQ(ProbeDuration(dir.file("vacio.wav")), 0);
}

TEST(ProbeDuration, ZeroWhenNothingCanBeFound) {
  TempDir dir;
  EXPECT_EQ(ProbeDuration(dir.file("no-existe.mp3")), 0);
  EXPECT_EQ(ProbeDuration(dir.file("no-existe.wav")), 0);
  EXPECT_EQ(ProbeDuration(dir.path().string()), 0);
  writeFile(dir.file("texto.mp3"), std::string(5000, 'x'));
  EXPECT_EQ(ProbeDuration(dir.file("texto.mp3")), 0);
  writeFile(dir.file("vacio.mp3"), std::vector<uint8_t>{});
  EXPECT_EQ(ProbeDuration(dir.file("vacio.mp3")), 0);
  writeFile(dir.file("onda.mp3"), kSmallWav);  // a WAV by its bytes, an MP3 by its name
  EXPECT_EQ(ProbeDuration(dir.file("onda.mp3")), 0);
}

// What the playlist's probe refuses, opening refuses in the same words;
// what it lets through opens.
TEST(ProbeFile, RefusesWhatTheOpenRefusesInItsWords) {
  TempDir dir;
  writeFile(dir.file("texto.mp3"), std::string(5000, 'x'));
  writeFile(dir.file("onda.mp3"), kSmallWav);
  writeFile(dir.file("onda.wav"), kSmallWav);
  writeFile(dir.file("vacio.wav"), std::vector<uint8_t>{});
  std::filesystem::create_directory(dir.file("carpeta.mp3"));
  ASSERT_EQ(::mkfifo(dir.file("tubo.wav").c_str(), 0600), 0);
  std::vector<std::string> names = {"texto.mp3",   "onda.mp3", "onda.wav",     "vacio.wav",
                                    "carpeta.mp3", "tubo.wav", "no-existe.mp3"};
  if (test::haveTool("lame")) {
    ASSERT_TRUE(test::encodeMp3(dir, "tono.mp3", test::toneWav(44100, 2, 0.5)));
    names.push_back("tono.mp3");
  }
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const FileProbe probe = ProbeFile(dir.file(name));
    auto opened = OpenSource(dir.file(name));
    EXPECT_EQ(probe.refusal, opened.ok() ? "" : opened.error().text);
    EXPECT_EQ(probe.dur > 0, opened.ok());
  }
}

TEST(ProbeDuration, Mp3IsItsDecodedLengthOverItsRate) {
  if (!test::haveTool("lame") || !test::haveTool("mpg123")) return;
  TempDir dir;
  for (const uint32_t rate : {44100u, 22050u}) {
    SCOPED_TRACE(rate);
    const std::string name = "tono" + std::to_string(rate) + ".mp3";
    ASSERT_TRUE(test::encodeMp3(dir, name, test::toneWav(rate, 2, 2.5), rate == 22050 ? "-b 64" : ""));
    ASSERT_EQ(
        test::run("mpg123 -q -s --stereo -e s16 '" + dir.file(name) + "' > '" + dir.file("out.raw") + "'"),
        0);
    const auto frames = static_cast<int64_t>(std::filesystem::file_size(dir.file("out.raw")) / 4);
    EXPECT_EQ(frames, static_cast<int64_t>(2.5 * rate));  // gapless: exactly the encoded length
    EXPECT_EQ(ProbeDuration(dir.file(name)), static_cast<int64_t>(static_cast<double>(frames) / rate * 1e9));
  }
}

// After opening, reading whole 2304-sample blocks allocates nothing: not the
// source, not the resampler, not the MP3 decoder (which run on the reading
// thread), not the ring, whether a read may wait or not.
TEST(RealTime, ReadAllocatesNothing) {
  TempDir dir;
  std::vector<std::string> files;
  writeFile(dir.file("a44.wav"), test::toneWav(44100, 2, 1.0));
  writeFile(dir.file("b48.wav"), test::toneWav(48000, 2, 1.0));
  writeFile(dir.file("c22mono.wav"), test::toneWav(22050, 1, 1.0));
  files = {"a44.wav", "b48.wav", "c22mono.wav"};
  if (test::haveTool("lame")) {
    ASSERT_TRUE(test::encodeMp3(dir, "d44.mp3", test::toneWav(44100, 2, 1.0)));
    ASSERT_TRUE(test::encodeMp3(dir, "e22.mp3", test::toneWav(22050, 1, 1.0), "-b 64"));
    ASSERT_TRUE(test::encodeMp3(dir, "f48.mp3", test::toneWav(48000, 2, 1.0), "--add-id3v2 --tt Prueba"));
    files.insert(files.end(), {"d44.mp3", "e22.mp3", "f48.mp3"});
  }
  for (const Pacing pacing : {Pacing::RealTime, Pacing::Offline}) {
    for (const std::string& name : files) {
      SCOPED_TRACE(name + (pacing == Pacing::RealTime ? " in real time" : " offline"));
      auto src = OpenSource(dir.file(name), pacing);
      ASSERT_TRUE(src.ok()) << src.error().text;
      Source& s = *src.value();
      std::vector<int16_t> block(kBlockSamples);
      long frames = 0;
      const long before = threadAllocations();
      for (size_t n; (n = s.Read(block)) > 0;) frames += static_cast<long>(n / 2);
      s.Read(block);  // reads after the end too
      const long allocations = threadAllocations() - before;
      EXPECT_EQ(allocations, 0);
      EXPECT_GT(frames, 40000);
    }
  }
}

TEST(RealTime, TheCounterSeesAllocations) {
  [[maybe_unused]] long before = threadAllocations();
  int* volatile p = new int(1);  // volatile: the pair must not be optimised away
  delete p;
#if ZC_COUNTS_NEW  // under TSan nothing is counted
  EXPECT_GE(threadAllocations() - before, 1);
#endif
#if ZC_COUNTS_MALLOC
  before = threadAllocations();
  void* volatile m = std::malloc(10);
  std::free(m);
  EXPECT_EQ(threadAllocations() - before, 1);
#endif
}

}  // namespace
}  // namespace zc
