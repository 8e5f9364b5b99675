#include "media/loudness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "common/sample.h"
#include "common/syserror.h"
#include "media/test_audio.h"

namespace zc {
namespace {

using test::TempDir;

// Stereo samples: `leadS` of digital silence, `toneS` of a sine at `dbfs`
// (the same on both channels, starting at its peak), `tailS` of silence.
std::vector<int16_t> paddedTone(double leadS, double toneS, double tailS, double dbfs, double hz = 1000) {
  const auto lead = static_cast<size_t>(leadS * kSampleRate);
  const auto tone = static_cast<size_t>(toneS * kSampleRate);
  const auto tail = static_cast<size_t>(tailS * kSampleRate);
  const double amp = 32767.0 * std::pow(10.0, dbfs / 20.0);
  std::vector<int16_t> s(2 * (lead + tone + tail), 0);
  for (size_t i = 0; i < tone; ++i) {
    const auto v = static_cast<int16_t>(std::lround(amp * std::cos(2 * M_PI * hz * static_cast<double>(i) / kSampleRate)));
    s[2 * (lead + i)] = v;
    s[2 * (lead + i) + 1] = v;
  }
  return s;
}

std::vector<uint8_t> stereoWav(const std::vector<int16_t>& s) {
  return test::wavBytes(test::fmtBody(1, 2, kSampleRate, 16), test::le16Bytes(s));
}

// ffmpeg's EBU R128 meter on the same file: the integrated loudness it
// prints in its summary ("I: -20.0 LUFS").
double ffmpegLufs(const TempDir& dir, const std::string& file) {
  const std::string log = dir.file("ebur128.log");
  const int rc = test::run("ffmpeg -hide_banner -nostats -i " + test::shellQuote(file) +
                           " -af ebur128 -f null - 2> " + test::shellQuote(log));
  EXPECT_EQ(rc, 0);
  const std::vector<uint8_t> bytes = test::readFile(log);
  const std::string text(bytes.begin(), bytes.end());
  std::smatch m;
  // The summary comes last; its "I:" line is the last one in the log.
  static const std::regex kIntegrated(R"(I:\s+(-?[0-9.]+) LUFS)");
  double lufs = NAN;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kIntegrated); it != std::sregex_iterator(); ++it) {
    lufs = std::stod((*it)[1]);
  }
  return lufs;
}

// ---- ID3 bytes for the ReplayGain cases ------------------------------------------------------

void be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// An ID3v2.3 TXXX frame in ISO-8859-1: description, zero byte, value.
std::vector<uint8_t> txxx(const std::string& description, const std::string& value) {
  std::vector<uint8_t> data{0};
  data.insert(data.end(), description.begin(), description.end());
  data.push_back(0);
  data.insert(data.end(), value.begin(), value.end());
  std::vector<uint8_t> f{'T', 'X', 'X', 'X'};
  be32(f, static_cast<uint32_t>(data.size()));
  f.insert(f.end(), {0, 0});
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// An ID3v2.3 tag holding `frames`, put in front of `audio`.
std::vector<uint8_t> withTag(const std::vector<std::vector<uint8_t>>& frames, const std::vector<uint8_t>& audio) {
  std::vector<uint8_t> body;
  for (const auto& f : frames) body.insert(body.end(), f.begin(), f.end());
  const auto n = static_cast<uint32_t>(body.size());
  std::vector<uint8_t> out{'I', 'D', '3', 3, 0, 0, static_cast<uint8_t>((n >> 21) & 0x7F),
                           static_cast<uint8_t>((n >> 14) & 0x7F), static_cast<uint8_t>((n >> 7) & 0x7F),
                           static_cast<uint8_t>(n & 0x7F)};
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), audio.begin(), audio.end());
  return out;
}

// ---- The measure -----------------------------------------------------------------------------

TEST(MeasureLoudness, AgreesWithFfmpegAndFindsTheMusicBetweenSilences) {
  if (!test::haveTool("ffmpeg") || !test::haveTool("lame")) return;
  struct Case {
    const char* name;
    double lead, tone, tail, dbfs, hz;
    bool mp3;
  };
  const Case cases[] = {
      {"quiet.wav", 2, 10, 3, -20, 1000, false},
      {"loud.wav", 0, 8, 0, -3, 440, false},
      {"quieter.wav", 1, 6, 1, -26, 997, false},
      // Encoded and decoded: the meter sees what the decoder gives, ffmpeg
      // decodes on its own.
      {"tone.mp3", 0, 8, 0, -12, 1000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file(c.name);
    const auto wav = stereoWav(paddedTone(c.lead, c.tone, c.tail, c.dbfs, c.hz));
    if (c.mp3) {
      ASSERT_TRUE(test::encodeMp3(dir, c.name, wav, "-b 192"));
    } else {
      test::writeFile(path, wav);
    }
    const auto l = MeasureLoudness(path);
    ASSERT_TRUE(l.ok()) << l.error().text;
    // ffmpeg prints one decimal: 0.05 of rounding on top of the meters' own
    // 0.1 LU of agreement.
    EXPECT_NEAR(l->Lufs, ffmpegLufs(dir, path), 0.15);
    EXPECT_FALSE(l->FromReplayGain);
    if (c.mp3) {
      // The encoder's filter moves the peak a little.
      EXPECT_NEAR(l->PeakDb, c.dbfs, 0.5);
      continue;
    }
    EXPECT_NEAR(l->PeakDb, c.dbfs, 0.01);
    // A sine sampled at 44.1 kHz has at most one sample under -50 dBFS at a
    // zero crossing, so each edge is exact to a frame.
    const auto start = static_cast<int64_t>(c.lead * kSampleRate);
    const auto end = start + static_cast<int64_t>(c.tone * kSampleRate);
    EXPECT_NEAR(static_cast<double>(l->LeadFrames), static_cast<double>(start), 1);
    EXPECT_NEAR(static_cast<double>(l->EndFrame), static_cast<double>(end), 1);
  }
}

TEST(MeasureLoudness, EdgeThresholdIsMinusFiftyDbfs) {
  // A file of nothing but one stretch just under the threshold (103 of
  // 32768 is -50.04 dBFS) and one just over it (104 is -49.96).
  std::vector<int16_t> s(2 * 4000, 0);
  for (size_t i = 1000; i < 2000; ++i) s[2 * i] = 103;
  for (size_t i = 2500; i < 2600; ++i) s[2 * i + 1] = -104;
  TempDir dir;
  const std::string path = dir.file("edge.wav");
  test::writeFile(path, stereoWav(s));
  const auto l = MeasureLoudness(path);
  ASSERT_TRUE(l.ok()) << l.error().text;
  EXPECT_EQ(l->LeadFrames, 2500);
  EXPECT_EQ(l->EndFrame, 2600);
}

TEST(MeasureLoudness, DigitalSilenceReadsAtTheFloor) {
  TempDir dir;
  const std::string path = dir.file("silence.WAV");
  test::writeFile(path, stereoWav(std::vector<int16_t>(2 * 3 * kSampleRate, 0)));
  const auto l = MeasureLoudness(path);
  ASSERT_TRUE(l.ok()) << l.error().text;
  EXPECT_EQ(l.value(), (TrackLoudness{-70.0, -70.0, 0, 0, false}));
  EXPECT_FLOAT_EQ(levelGain(l.value(), -18), 1.0f);
}

TEST(MeasureLoudness, ReplayGainTagsReplaceTheMeasure) {
  if (!test::haveTool("lame")) return;
  TempDir dir;
  ASSERT_TRUE(test::encodeMp3(dir, "plain.mp3", stereoWav(paddedTone(1, 5, 1, -12)), "-b 128"));
  const std::vector<uint8_t> audio = test::readFile(dir.file("plain.mp3"));
  const auto plain = MeasureLoudness(dir.file("plain.mp3"));
  ASSERT_TRUE(plain.ok()) << plain.error().text;

  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> frames;
    bool fromTags;
    double lufs, peakDb;
  };
  const Case cases[] = {
      {"both", {txxx("REPLAYGAIN_TRACK_GAIN", "-6.20 dB"), txxx("REPLAYGAIN_TRACK_PEAK", "0.500000")}, true,
       -11.8, -6.0206},
      // Lower-case description, a '+' and no unit; the peak stays measured.
      {"gain only", {txxx("replaygain_track_gain", "+3.5")}, true, -21.5, plain->PeakDb},
      {"garbage gain", {txxx("REPLAYGAIN_TRACK_GAIN", "loud"), txxx("REPLAYGAIN_TRACK_PEAK", "0.5")}, false,
       plain->Lufs, plain->PeakDb},
      {"absurd gain", {txxx("REPLAYGAIN_TRACK_GAIN", "-900 dB")}, false, plain->Lufs, plain->PeakDb},
      {"album only", {txxx("REPLAYGAIN_ALBUM_GAIN", "-6.20 dB")}, false, plain->Lufs, plain->PeakDb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".mp3");
    test::writeFile(path, withTag(c.frames, audio));
    const auto l = MeasureLoudness(path);
    ASSERT_TRUE(l.ok()) << l.error().text;
    EXPECT_EQ(l->FromReplayGain, c.fromTags);
    EXPECT_NEAR(l->Lufs, c.lufs, 1e-3);
    EXPECT_NEAR(l->PeakDb, c.peakDb, 1e-3);
    // The edges come from the decoded audio whatever the tags say.
    EXPECT_EQ(l->LeadFrames, plain->LeadFrames);
    EXPECT_EQ(l->EndFrame, plain->EndFrame);
  }
}

TEST(MeasureLoudness, Errors) {
  TempDir dir;
  const auto missing = MeasureLoudness(dir.file("nada.mp3"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, systemErrorText(ENOENT));

  const std::string path = dir.file("long.wav");
  test::writeFile(path, stereoWav(paddedTone(0, 5, 0, -20)));
  const std::atomic<bool> stop{true};
  const auto stopped = MeasureLoudness(path, &stop);
  ASSERT_FALSE(stopped.ok());
  EXPECT_FALSE(stopped.error().text.empty());
}

// ---- The levelling gain ----------------------------------------------------------------------

TEST(LevelGain, ReachesTheTargetUnderThePeakCeiling) {
  struct Case {
    double lufs, peakDb, target, gainDb;
  };
  const Case cases[] = {
      {-28, -12, -18, 10},    // quiet with headroom: all the way up
      {-8, -0.1, -18, -10},   // loud: down, the peak far from the ceiling
      {-30, -4, -18, 3},      // would need 12 dB, the peak allows 3
      {-18, 0, -18, -1},      // at the target, but its peak is over the ceiling
      {-23, -30, -14, 9},     // the top of the target range
      {-69.9, -60, -18, 51.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lufs);
    const float g = levelGain(TrackLoudness{c.lufs, c.peakDb, 0, 0, false}, c.target);
    EXPECT_NEAR(20 * std::log10(g), c.gainDb, 1e-4);
    EXPECT_LE(c.peakDb + 20 * std::log10(g), kLevelPeakCeiling + 1e-4);
  }
  // Silence, or a file of which nothing is known, plays as it is.
  EXPECT_EQ(levelGain(TrackLoudness{}, -18), 1.0f);
}

}  // namespace
}  // namespace zc
