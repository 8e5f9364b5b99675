/*
 * Checks the WAV reader against bytes built in memory: small packers turn values into sample
 * bytes, the test_audio helpers wrap them in chunks, and the result goes to openWav or
 * parseWavHeader. Two tables carry the bulk, one of playable layouts with the exact stereo samples
 * they must give, one of refused files with the exact error text. Both also go through ProbeFile
 * by way of a temporary file, which holds the probe and the open to the same answers. Separate
 * tests cover the chunk walk, cut files, odd read buffers and the lengths after resampling.
 */
#include "media/wav.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/test_audio.h"

namespace zc {
namespace {

using test::readAll;
using test::fmtBody;
using test::le16Bytes;
using test::putChunk;
using test::putLE;
using test::riffStart;
using test::wavBytes;
using ::testing::ElementsAreArray;

// Stores the bit pattern, not a rounded number: 1.0f is 0x3F800000 and goes out as 00 00 80 3F,
// which Float32::get casts back.
std::vector<uint8_t> floatBytes(std::initializer_list<float> values) {
  std::vector<uint8_t> out;
  for (float v : values) putLE(out, std::bit_cast<uint32_t>(v), 4);
  return out;
}

// The mask keeps the low 24 bits of the two's complement: -0x123456 becomes 0xEDCBAA, stored AA CB
// ED. Values must lie in -0x800000..0x7FFFFF, or the sign is lost.
std::vector<uint8_t> pcm24Bytes(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out;
  for (int32_t v : values) putLE(out, static_cast<uint32_t>(v) & 0xFFFFFF, 3);
  return out;
}

std::vector<uint8_t> pcm32Bytes(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> out;
  for (int32_t v : values) putLE(out, static_cast<uint32_t>(v), 4);
  return out;
}

// fmt and data are chunk bodies, not whole files. want holds two samples per frame even for mono,
// so half its size is the frame count. The cases stay at 44100 Hz because resampling would break
// the exact comparison.
struct LayoutCase {
  std::string name;
  std::vector<uint8_t> fmt;
  std::vector<uint8_t> data;
  std::vector<int16_t> want;  // interleaved stereo
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Within this unnamed namespace the name hides zc::WavLayout, the struct that walkWavChunks
// returns; that one needs its qualified name here.
class WavLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WavLayout, ConvertsEverySampleExactly) {
  const LayoutCase& c = GetParam();
  auto src = openWav(wavBytes(c.fmt, c.data));
  ASSERT_TRUE(src.ok()) << src.error().text;
  EXPECT_EQ(src.value()->TotalFrames(), static_cast<int64_t>(c.want.size() / 2));
  EXPECT_THAT(readAll(*src.value()), ElementsAreArray(c.want));
}

// The playlist's probe, from the file's head alone, lists what plays with a
// length and no reason against it.
TEST_P(WavLayout, TheProbeAgreesWithTheOpen) {
  test::TempDir dir;
  const std::string path = dir.file("pista.wav");
  test::writeFile(path, wavBytes(GetParam().fmt, GetParam().data));
  const FileProbe probe = ProbeFile(path);
  EXPECT_EQ(probe.refusal, "");
  // Some cases hold a single frame, about 23 microseconds, so a length truncated to whole
  // milliseconds would fail here.
  EXPECT_GT(probe.dur, 0);
}

// Each name becomes part of a test name, so it must be unique and made of letters, digits or
// underscores. The expected values follow from the conversions: -0x123456 has the upper bytes
// 0xEDCB, which is -0x1235, and -0.25f × 32767 is -8191.75, cut to -8191. At the float limits,
// -1.0f gives -32767 while -1.5f saturates at -32768.
INSTANTIATE_TEST_SUITE_P(
    Layouts, WavLayout,
    ::testing::Values(
        LayoutCase{"Pcm16Stereo",
                   fmtBody(1, 2, 44100, 16),
                   le16Bytes({1, -2, 32767, -32768, 300, 0}),
                   {1, -2, 32767, -32768, 300, 0}},
        LayoutCase{
            "Pcm16Mono", fmtBody(1, 1, 44100, 16), le16Bytes({5, -7, 32767}), {5, 5, -7, -7, 32767, 32767}},
        // (byte - 128) × 256: 0x80 is silence, 0x00 the most negative value.
        LayoutCase{"Pcm8Mono",
                   fmtBody(1, 1, 44100, 8),
                   {0x80, 0x00, 0xFF, 0x81},
                   {0, 0, -32768, -32768, 32512, 32512, 256, 256}},
        LayoutCase{"Pcm8Stereo", fmtBody(1, 2, 44100, 8), {0x00, 0xFF, 0x7F, 0x80}, {-32768, 32512, -256, 0}},
        // The upper two bytes; the lowest is dropped (toward minus infinity).
        LayoutCase{"Pcm24Stereo",
                   fmtBody(1, 2, 44100, 24),
                   pcm24Bytes({0x123456, -0x123456, 0x7FFFFF, -0x800000, 0xFF, -1}),
                   {0x1234, -0x1235, 32767, -32768, 0, -1}},
        LayoutCase{"Pcm24Mono", fmtBody(1, 1, 44100, 24), pcm24Bytes({0x010203}), {0x0102, 0x0102}},
        // The upper two bytes again, as for 24 bits.
        LayoutCase{"Pcm32Stereo",
                   fmtBody(1, 2, 44100, 32),
                   pcm32Bytes({0x12345678, -0x12345678, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0xFFFF, -1}),
                   {0x1234, -0x1235, 32767, -32768, 0, -1}},
        // sox's and most editors' 24 valid bits in 32, left-justified.
        LayoutCase{"ExtensiblePcm32Mono",
                   fmtBody(0xFFFE, 1, 44100, 32, 1),
                   pcm32Bytes({0x7FFFFF00, -0x100}),
                   {32767, 32767, -1, -1}},
        // × 32 767 in single precision, saturated, truncated toward zero.
        LayoutCase{"Float32Stereo",
                   fmtBody(3, 2, 44100, 32),
                   floatBytes({1.0f, -1.5f, 0.5f, -0.25f, 2.0f, -1.0f, 0.0f, 1e-9f}),
                   {32767, -32768, 16383, -8191, 32767, -32767, 0, 0}},
        LayoutCase{"Float32Mono", fmtBody(3, 1, 44100, 32), floatBytes({-0.5f}), {-16383, -16383}},
        LayoutCase{"ExtensiblePcm16",
                   fmtBody(0xFFFE, 2, 44100, 16, 1),
                   le16Bytes({10, -10, 20, -20}),
                   {10, -10, 20, -20}},
        LayoutCase{
            "ExtensibleFloat32Mono", fmtBody(0xFFFE, 1, 44100, 32, 3), floatBytes({0.25f}), {8191, 8191}},
        // A partial last frame is ignored.
        LayoutCase{"PartialLastFrame", fmtBody(1, 2, 44100, 16), {1, 0, 2, 0, 3, 0}, {1, 2}}),
    [](const auto& param) { return param.param.name; });

// Unlike LayoutCase, bytes is a whole file, so a case can break the RIFF header or the chunk order
// too. The error is compared in full: rewording a message in wav.cpp means changing it here.
struct RefusalCase {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string error;
};

// GoogleTest finds this overload through the argument's type, so it must stay in the same
// namespace as RefusalCase.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class WavRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WavRefusal, FailsWithTheExactText) {
  auto src = openWav(GetParam().bytes);
  ASSERT_FALSE(src.ok());
  EXPECT_EQ(src.error().text, GetParam().error);
}

// ...and refuses what the open refuses, with the same words and no length.
TEST_P(WavRefusal, TheProbeAgreesWithTheOpen) {
  test::TempDir dir;
  const std::string path = dir.file("pista.wav");
  test::writeFile(path, GetParam().bytes);
  const FileProbe probe = ProbeFile(path);
  EXPECT_EQ(probe.refusal, GetParam().error);
  EXPECT_EQ(probe.dur, 0);
}

// The walk ends at the first "data" chunk, so the valid "fmt " after it is never reached.
std::vector<uint8_t> dataBeforeFmt() {
  std::vector<uint8_t> out = riffStart();
  putChunk(out, "data", 4, {0, 0, 0, 0});
  putChunk(out, "fmt ", 16, fmtBody(1, 2, 44100, 16));
  return out;
}

// Both the body and the declared size are 14, which leaves out the bits field at offset 14; the
// parser needs 16 bytes.
std::vector<uint8_t> shortFmt() {
  std::vector<uint8_t> fmt = fmtBody(1, 2, 44100, 16);
  fmt.resize(14);
  std::vector<uint8_t> out = riffStart();
  putChunk(out, "fmt ", 14, fmt);
  putChunk(out, "data", 4, {0, 0, 0, 0});
  return out;
}

// Here the declared size is right but the file ends early: the body starts at 20, the walk cuts
// its size from 16 to the 11 bytes left, and the same minimum of 16 refuses it.
std::vector<uint8_t> fmtCutByTheFileEnd() {
  std::vector<uint8_t> out = riffStart();
  putChunk(out, "fmt ", 16, {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2});  // 11 of 16 bytes
  return out;
}

// The unknown "LIST" chunk is skipped, which brings the walk to offset 48, exactly the end of the
// file, with no room for another chunk header.
std::vector<uint8_t> noData() {
  std::vector<uint8_t> out = riffStart();
  putChunk(out, "fmt ", 16, fmtBody(1, 2, 44100, 16));
  putChunk(out, "LIST", 4, {'I', 'N', 'F', 'O'});
  return out;
}

// A chunk size near 2^32 must not wrap the walk back into the file.
std::vector<uint8_t> hugeChunkBeforeFmt(uint32_t size) {
  // The junk body starts at 20. In 32 bits, 20 + 0xFFFFFFF0 would wrap to 4, and 20 + 0xFFFFFFFF
  // plus its padding byte to 20, both back inside the file. In 64 bits both land past the end and
  // the walk stops.
  std::vector<uint8_t> out = riffStart();
  putChunk(out, "junk", size, {1, 2, 3, 4});
  putChunk(out, "fmt ", 16, fmtBody(1, 2, 44100, 16));
  putChunk(out, "data", 4, {0, 0, 0, 0});
  return out;
}

// Needs 12 readable bytes at head.data(), whatever head.size() says: a view made from a literal
// such as "RIFX\0\0\0\0WAVE" stops at the first zero and has length 4, though the literal's
// remaining bytes still follow.
std::vector<uint8_t> withHeader(std::string_view head) {
  std::vector<uint8_t> out = wavBytes(fmtBody(1, 2, 44100, 16), {0, 0, 0, 0});
  std::memcpy(out.data(), head.data(), 12);
  return out;
}

// The sub-format code occupies bytes 24 and 25 of the body, so at least 26 bytes are needed to
// replace 0xFFFE with the real code.
std::vector<uint8_t> extensibleCutTo(size_t size) {
  std::vector<uint8_t> fmt = fmtBody(0xFFFE, 2, 44100, 16, 1);
  fmt.resize(size);
  return fmt;
}

// Spelled out again because wav.cpp keeps its constant in an unnamed namespace; the copy also pins
// the wording.
const std::string kUnsupported = "WAV: formato no soportado (usa PCM 16/24 bits)";

// The rates 999 and 768001 sit one step outside the accepted range; the limits themselves, 1000
// and 768000, are opened in OtherRatesAreResampledWithTheirFrameCount. LessThanAFrame has 5 bytes
// where a 24-bit stereo frame takes 6.
INSTANTIATE_TEST_SUITE_P(
    Refusals, WavRefusal,
    ::testing::Values(
        RefusalCase{"Float64", wavBytes(fmtBody(3, 2, 44100, 64), std::vector<uint8_t>(16)), kUnsupported},
        RefusalCase{"Pcm12", wavBytes(fmtBody(1, 1, 44100, 12), {0, 0}), kUnsupported},
        RefusalCase{"ALaw", wavBytes(fmtBody(6, 1, 44100, 8), {0, 0}), kUnsupported},
        RefusalCase{"ExtensibleFloat64", wavBytes(fmtBody(0xFFFE, 2, 44100, 64, 3), std::vector<uint8_t>(16)),
                    kUnsupported},
        // An extensible "fmt " too short to carry its sub-format keeps the code 0xFFFE.
        RefusalCase{"ExtensibleWithoutSubFormat", wavBytes(extensibleCutTo(24), {0, 0, 0, 0}), kUnsupported},
        RefusalCase{"SixChannels", wavBytes(fmtBody(1, 6, 44100, 16), std::vector<uint8_t>(12)),
                    "WAV: solo mono o estéreo"},
        RefusalCase{"ZeroChannels", wavBytes(fmtBody(1, 0, 44100, 16), {0, 0}), "WAV: solo mono o estéreo"},
        // The rate is what is wrong, not the channels nor the samples.
        RefusalCase{"RateZero", wavBytes(fmtBody(1, 2, 0, 16), {0, 0, 0, 0}),
                    "WAV: frecuencia de muestreo no soportada (0 Hz)"},
        // No real file has such rates: 1 Hz would resample 40 KB into hours.
        RefusalCase{"Rate1", wavBytes(fmtBody(1, 2, 1, 16), std::vector<uint8_t>(40000)),
                    "WAV: frecuencia de muestreo no soportada (1 Hz)"},
        RefusalCase{"Rate999", wavBytes(fmtBody(1, 2, 999, 16), {0, 0, 0, 0}),
                    "WAV: frecuencia de muestreo no soportada (999 Hz)"},
        RefusalCase{"Rate768001", wavBytes(fmtBody(3, 1, 768001, 32), {0, 0, 0, 0}),
                    "WAV: frecuencia de muestreo no soportada (768001 Hz)"},
        RefusalCase{"RateFFFFFFFF", wavBytes(fmtBody(1, 2, 0xFFFFFFFF, 16), {0, 0, 0, 0}),
                    "WAV: frecuencia de muestreo no soportada (4294967295 Hz)"},
        // An unsupported layout is named before an impossible rate.
        RefusalCase{"ALawAtRate1", wavBytes(fmtBody(6, 1, 1, 8), {0, 0}), kUnsupported},
        // A "data" chunk without one whole frame plays nothing.
        RefusalCase{"EmptyData", wavBytes(fmtBody(1, 2, 44100, 16), {}), "WAV sin datos de audio"},
        RefusalCase{"LessThanAFrame", wavBytes(fmtBody(1, 2, 44100, 24), {1, 2, 3, 4, 5}),
                    "WAV sin datos de audio"},
        RefusalCase{"DataBeforeFmt", dataBeforeFmt(), "WAV sin formato"},
        RefusalCase{"Empty", {}, "no es un WAV válido"},
        RefusalCase{"ElevenBytes", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, "no es un WAV válido"},
        RefusalCase{"Rifx", withHeader("RIFX\0\0\0\0WAVE"), "no es un WAV válido"},
        RefusalCase{"NotWave", withHeader("RIFF\0\0\0\0AVI "), "no es un WAV válido"},
        RefusalCase{"HeaderOnly", riffStart(), "WAV sin datos de audio"},
        RefusalCase{"NoDataChunk", noData(), "WAV sin datos de audio"},
        RefusalCase{"FmtTooShort", shortFmt(), "WAV dañado"},
        RefusalCase{"FmtCutByTheFileEnd", fmtCutByTheFileEnd(), "WAV dañado"},
        RefusalCase{"ChunkSizeFFFFFFF0", hugeChunkBeforeFmt(0xFFFFFFF0), "WAV sin datos de audio"},
        RefusalCase{"ChunkSizeFFFFFFFF", hugeChunkBeforeFmt(0xFFFFFFFF), "WAV sin datos de audio"}),
    [](const auto& param) { return param.param.name; });

// What most tools write today, a 440 Hz sine at 32 bits, integer or float,
// plain or in the extensible format: the 16-bit samples of the same sine,
// each within 2 of it (the dropped low bits, the ×32 767 scale against
// 2^15); a float beyond ±1.0 is clamped to the 16-bit range.
TEST(OpenWav, ThirtyTwoBitSinesComeOutAsTheSixteenBitSine) {
  struct Case {
    const char* name;
    uint16_t format;
    // Read by the parser only when format is 0xFFFE; the plain formats leave it 0.
    uint16_t subFormat;
    bool isFloat;
    double amplitude;
  };
  // A tenth of a second, 44 whole periods of the sine, at the output rate so that input and output
  // frames match one to one.
  constexpr size_t kFrames = 4410;
  for (const Case& c : {Case{"Pcm32", 1, 0, false, 0.8}, Case{"ExtensiblePcm32", 0xFFFE, 1, false, 0.8},
                        Case{"Float32", 3, 0, true, 0.8}, Case{"ExtensibleFloat32", 0xFFFE, 3, true, 0.8},
                        Case{"Float32Beyond1", 3, 0, true, 1.5}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data;
    std::vector<double> want;  // on the 16-bit scale, clamped
    for (size_t i = 0; i < kFrames; ++i) {
      const double x = c.amplitude * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 44100);
      if (c.isFloat) {
        putLE(data, std::bit_cast<uint32_t>(static_cast<float>(x)), 4);
      } else {
        // The scale is 2^31 - 1, and an amplitude of 0.8 keeps the rounded value inside int32_t.
        putLE(data, static_cast<uint32_t>(static_cast<int32_t>(std::lround(x * 2147483647.0))), 4);
      }
      want.push_back(std::clamp(x * 32767, -32768.0, 32767.0));
    }
    auto src = openWav(wavBytes(fmtBody(c.format, 1, 44100, 32, c.subFormat), data));
    ASSERT_TRUE(src.ok()) << src.error().text;
    EXPECT_EQ(src.value()->TotalFrames(), static_cast<int64_t>(kFrames));
    const std::vector<int16_t> got = readAll(*src.value());
    ASSERT_EQ(got.size(), 2 * kFrames);
    int clamped = 0;
    for (size_t i = 0; i < kFrames; ++i) {
      // For the integer cases, dropping the low 16 bits costs up to 1 and the 32768 against 32767
      // scale up to 0.8, which together stay under 2.
      ASSERT_NEAR(got[2 * i], want[i], 2.0) << i;
      ASSERT_EQ(got[2 * i + 1], got[2 * i]) << i;
      clamped += got[2 * i] == 32767 || got[2 * i] == -32768;
    }
    if (c.amplitude > 1) {
      // The expected values are clamped as well, so this count shows that the limits were really
      // reached. At amplitude 1.5 the sine passes ±1.0 for a little over half of the samples, well
      // above the quarter asked for.
      EXPECT_GT(clamped, static_cast<int>(kFrames) / 4);
    }
  }
}

TEST(ParseWavHeader, GivesTheFormatAndTheDataInPlace) {
  std::vector<uint8_t> bytes = wavBytes(fmtBody(1, 2, 48000, 24), pcm24Bytes({1, 2}));
  auto h = parseWavHeader(bytes);
  ASSERT_TRUE(h.ok()) << h.error().text;
  EXPECT_EQ(h->fmt.format, 1);
  EXPECT_EQ(h->fmt.channels, 2);
  EXPECT_EQ(h->fmt.rate, 48000u);
  EXPECT_EQ(h->fmt.bits, 24);
  EXPECT_EQ(h->fmt.byteRate, 48000u * 6);
  // Equal pointers prove that the data is a view, not a copy, so bytes must outlive h. The offset
  // is 12 for the RIFF header, 8 + 16 for "fmt " and 8 for the "data" header.
  EXPECT_EQ(h->data.data(), bytes.data() + 44);
  EXPECT_EQ(h->data.size(), 6u);
}

TEST(ParseWavHeader, SkipsAnOddChunkWithItsPaddingByte) {
  std::vector<uint8_t> out = riffStart();
  // The body starts at 20 and is 3 bytes long, so the next chunk is at 24. Without the padding
  // step the walk would read its tag from 23 and miss "fmt ".
  putChunk(out, "junk", 3, {'a', 'b', 'c'}, /*pad=*/true);
  putChunk(out, "fmt ", 16, fmtBody(1, 1, 44100, 16));
  putChunk(out, "data", 2, le16Bytes({1234}));
  auto src = openWav(out);
  ASSERT_TRUE(src.ok()) << src.error().text;
  EXPECT_THAT(readAll(*src.value()), ElementsAreArray({1234, 1234}));
}

TEST(ParseWavHeader, ALaterFmtReplacesAnEarlierOne) {
  std::vector<uint8_t> out = riffStart();
  putChunk(out, "fmt ", 16, fmtBody(1, 2, 8000, 8));
  putChunk(out, "fmt ", 16, fmtBody(3, 1, 22050, 32));
  // An empty "data" chunk is enough for parseWavHeader, which only locates it; openWav would
  // refuse this file for lacking a whole frame.
  putChunk(out, "data", 0, {});
  auto h = parseWavHeader(out);
  ASSERT_TRUE(h.ok()) << h.error().text;
  EXPECT_EQ(h->fmt.format, 3);
  EXPECT_EQ(h->fmt.channels, 1);
  EXPECT_EQ(h->fmt.rate, 22050u);
  EXPECT_EQ(h->data.size(), 0u);
}

TEST(ParseWavHeader, DataLargerThanTheFilePlaysWhatIsThere) {
  for (uint32_t claimed : {100u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> out = riffStart();
    putChunk(out, "fmt ", 16, fmtBody(1, 2, 44100, 16));
    putChunk(out, "data", claimed, le16Bytes({7, 8, 9, 10, 11}));  // 2.5 frames
    auto h = parseWavHeader(out);
    ASSERT_TRUE(h.ok()) << claimed;
    // The claimed size is cut to the 10 bytes present. At 4 bytes a frame that makes 2 whole
    // frames, and the trailing 11 is left out.
    EXPECT_EQ(h->data.size(), 10u);
    auto src = openWav(out);
    ASSERT_TRUE(src.ok()) << claimed;
    EXPECT_EQ(src.value()->TotalFrames(), 2);
    EXPECT_THAT(readAll(*src.value()), ElementsAreArray({7, 8, 9, 10}));
  }
}

TEST(ParseWavHeader, EveryTruncationOfAValidFileFailsCleanlyOrPlaysLess) {
  const std::vector<uint8_t> full = wavBytes(fmtBody(0xFFFE, 2, 44100, 16, 1), le16Bytes({1, 2, 3, 4}));
  for (size_t len = 0; len <= full.size(); ++len) {
    // Each prefix gets a vector of its own size, so a memory checker can notice a read beyond the
    // cut.
    auto src = openWav(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(len)));
    if (src.ok()) {
      EXPECT_LE(readAll(*src.value()).size(), 4u) << len;
    }
  }
}

TEST(OpenWav, ReadsWholeFramesIntoAnyBufferSize) {
  auto src = openWav(wavBytes(fmtBody(1, 2, 44100, 16), le16Bytes({1, 2, 3, 4, 5, 6})));
  ASSERT_TRUE(src.ok());
  // One slot cannot hold a stereo pair, so a result of 0 here does not mean the end of the stream.
  std::vector<int16_t> one(1, -1);
  EXPECT_EQ(src.value()->Read(one), 0u);  // no whole frame fits; nothing consumed
  std::vector<int16_t> three(3, -1);
  EXPECT_EQ(src.value()->Read(three), 2u);
  // The third slot keeps its -1: a read leaves the part of the buffer beyond the returned count
  // alone.
  EXPECT_THAT(three, ElementsAreArray({1, 2, -1}));
  std::vector<int16_t> big(100);
  EXPECT_EQ(src.value()->Read(big), 4u);
  EXPECT_EQ(big[0], 3);
  EXPECT_EQ(big[3], 6);
  EXPECT_EQ(src.value()->Read(big), 0u);
  EXPECT_EQ(src.value()->Read(big), 0u);
}

TEST(OpenWav, OtherRatesAreResampledWithTheirFrameCount) {
  // 22 050 Hz: twice the frames; 48 000 Hz: × 44 100 / 48 000, truncated.
  struct Case {
    uint32_t rate;
    size_t frames;
    int64_t total;
  };
  // Totals are frames × 44100 / rate, truncated: 1000 at 48000 Hz gives 918.75, so 918, and 3 at
  // 8000 Hz gives 16.5, so 16.
  for (const Case c : {Case{22050, 1000, 2000}, Case{48000, 1000, 918}, Case{48000, 4801, 4410},
                       Case{8000, 3, 16}, Case{1000, 3, 132}, Case{768000, 1000, 57}}) {
    auto src =
        openWav(wavBytes(fmtBody(1, 2, c.rate, 16), le16Bytes(std::vector<int16_t>(2 * c.frames, 100))));
    ASSERT_TRUE(src.ok()) << c.rate;
    EXPECT_EQ(src.value()->TotalFrames(), c.total) << c.rate;
    // TotalFrames is not corrected: the last input frame is only a right-hand
    // neighbour, and the count of output positions rounds up where the total
    // rounds down.
    const auto delivered = static_cast<int64_t>(readAll(*src.value()).size() / 2);
    EXPECT_LE(delivered, c.total + 1) << c.rate;
    // The lower bound allows for one input frame's worth of output. At 1000 Hz that is 44 frames,
    // so 87 or more must arrive out of 132; at 48000 Hz the quotient is 0 and only one may be
    // lacking.
    EXPECT_GE(delivered, c.total - static_cast<int64_t>(44100 / c.rate) - 1) << c.rate;
  }
}

}  // namespace
}  // namespace zc
