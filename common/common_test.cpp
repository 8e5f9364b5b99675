/*
 * Table-driven checks of the small shared helpers: bitrate rules, sample clamping, text trimming
 * and UTF-8 repair, and the log line format. The tests are independent of each other, but the last
 * one changes the time zone of the whole process and has to put it back before it ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/bitrate.h"
#include "common/logline.h"
#include "common/sample.h"
#include "common/text.h"

namespace zc {
namespace {

TEST(Bitrate, TableRules) {
  struct Case {
    int in, valid, index, rate;
    const char* text;
  };
  // The last four rows are outside the table. 32 and -64 are below the 64 kbit/s limit, yet expect
  // 44100, because the rate follows the corrected bitrate.
  const Case cases[] = {
      {48, 48, 0, 22050, "22 kHz"},      {64, 64, 1, 22050, "22 kHz"},
      {96, 96, 2, 44100, "44.1 kHz"},    {128, 128, 3, 44100, "44.1 kHz"},
      {192, 192, 4, 44100, "44.1 kHz"},  {320, 320, 5, 44100, "44.1 kHz"},
      {100, 128, 3, 44100, "44.1 kHz"},  {0, 128, 3, 44100, "44.1 kHz"},
      {-64, 128, 3, 44100, "44.1 kHz"},  {32, 128, 3, 44100, "44.1 kHz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(validBitrate(c.in), c.valid);
    EXPECT_EQ(bitrateIndex(c.in), c.index);
    EXPECT_EQ(EncoderRate(c.in), c.rate);
    EXPECT_EQ(RateText(c.in), c.text);
  }
}

TEST(Bitrate, DisplayNames) {
  const std::vector<std::string> want = {
      "48 kbps  (22 kHz)",     "64 kbps  (22 kHz)",
      "96 kbps  (44.1 kHz)",   "128 kbps  (44.1 kHz)  \u2014 recomendado",
      "192 kbps  (44.1 kHz)",  "320 kbps  (44.1 kHz)",
  };
  EXPECT_EQ(bitrateNames(), want);
}

// Each format keeps to its own list; an unknown format is MP3, and a bitrate
// another format offers falls back to the format's default.
TEST(Bitrate, EachFormatHasItsOwnList) {
  // The "flac" row keeps 320 because validFormat turns the name into "mp3" first, and 320 is an
  // MP3 rate. The 256 under "mp3" and the 48 under "vorbis" are offered by other formats, so they
  // fall back.
  struct Case {
    std::string format;
    int in, valid;
  } cases[] = {
      {"mp3", 320, 320},    {"mp3", 256, 128},    {"vorbis", 64, 64},  {"vorbis", 48, 128},
      {"vorbis", 320, 320}, {"opus", 32, 32},     {"opus", 256, 256},  {"opus", 320, 96},
      {"opus", 0, 96},      {"flac", 320, 320},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validBitrateFor(validFormat(c.format), c.in), c.valid) << c.format << " " << c.in;
  }
  // Format names are matched with their case.
  EXPECT_EQ(validFormat("OPUS"), "mp3");
  EXPECT_EQ(formatName("opus"), "Ogg Opus");
  EXPECT_EQ(formatBitrateNames("mp3"), bitrateNames());
  EXPECT_EQ(formatBitrateNames("vorbis").front(), "64 kbps");
  EXPECT_EQ(formatBitrates("opus").back(), 256);
}

TEST(Clamp16, SaturatesAndTruncatesTowardZero) {
  struct Case {
    float in;
    int16_t out;
  };
  // 32766.99f checks that the fraction is cut, not rounded up to the limit. Infinities saturate
  // like any large value, while NaN, which has no order against the limits, must come out as
  // silence.
  const Case cases[] = {
      {0.0f, 0},          {1.9f, 1},           {-1.9f, -1},         {32766.99f, 32766},
      {32767.0f, 32767},  {32767.5f, 32767},   {1e9f, 32767},       {-32768.0f, -32768},
      {-32768.5f, -32768}, {-1e9f, -32768},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clamp16(c.in), c.out);
  }
}

TEST(Text, TrimSpaceIsUnicodeAware) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Besides the ASCII blanks, the rows cover the no-break, ideographic, em and narrow no-break
  // spaces and the line and paragraph separators.
  const Case cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u00a0Canci\u00f3n\u3000", "Canci\u00f3n"},
      {"\u2003\u2028x\u2029\u202f", "x"},
      {"\u00e9", "\u00e9"},
      {" \xff ", "\xff"},  // a stray byte is kept, not trimmed away
      {"   ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
  }
}

TEST(Text, TrimCutset) {
  // The set holds code points, not bytes, so the dashes and the middle dot are matched as whole
  // characters. Trimming stops at the first character outside the set on each side, which is why
  // the dash inside "a - b" stays.
  const std::u32string_view set = U" -\u2013\u2014\u00b7.,";
  EXPECT_EQ(trimCutset("- \u2014Canci\u00f3n\u00b7.,", set), "Canci\u00f3n");
  EXPECT_EQ(trimCutset("...", set), "");
  EXPECT_EQ(trimCutset("a - b", set), "a - b");
  // Bytes that are not valid UTF-8 are never part of the set.
  EXPECT_EQ(trimCutset("\x80-", set), "\x80");
}

TEST(Text, Utf8EncodingAndRepair) {
  std::string s;
  // One character for each UTF-8 length, from one byte to four.
  for (char32_t r : {U'A', U'\u00f1', U'\u20ac', U'\U0001F3B5'}) appendUtf8(s, r);
  EXPECT_EQ(s, "A\u00f1\u20ac\U0001F3B5");
  std::string bad;
  // 0xD800 is a surrogate, which UTF-8 can't carry, so the replacement character is written
  // instead.
  appendUtf8(bad, 0xD800);
  EXPECT_EQ(bad, "\ufffd");

  EXPECT_EQ(toValidUtf8("ok \u00f1"), "ok \u00f1");
  // Each bad byte gets a replacement of its own: the encoded surrogate below has three bytes and
  // gives three, the over-long pair gives two.
  EXPECT_EQ(toValidUtf8("a\xffz"), "a\ufffdz");
  EXPECT_EQ(toValidUtf8("\xc3"), "\ufffd");            // cut short
  EXPECT_EQ(toValidUtf8("\xed\xa0\x80"), "\ufffd\ufffd\ufffd");  // encoded surrogate
  EXPECT_EQ(toValidUtf8("\xc0\xaf"), "\ufffd\ufffd");  // over-long
}

}  // namespace
}  // namespace zc

TEST(LogLine, LocalTimeTwoBlanksMessage) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, since changing the environment may invalidate the pointer from getenv.
  // Afterwards `old` only tells whether TZ was set at all.
  const std::string saved = old ? old : "";
  // POSIX counts hours west of Greenwich as positive, hence the 3 for UTC-3.
  setenv("TZ", "<-03>3", 1);  // UTC-3 all year, as a POSIX rule: no zone files needed
  tzset();
  // The time is 13:05:09 UTC, three hours later than the local clock expected here.
  EXPECT_EQ(zc::logLine("Fin de la lista de reproducción.", 13 * 3600 + 5 * 60 + 9),
            "10:05:09  Fin de la lista de reproducción.");
  // Time 0 is midnight UTC, so local time is still the evening before; an empty message keeps the
  // two blanks.
  EXPECT_EQ(zc::logLine("", 0), "21:00:00  ");  // 24-hour clock
  // A TZ that was unset must be removed again, as an empty one is a different setting. The closing
  // tzset makes the C library take up the restored value.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
