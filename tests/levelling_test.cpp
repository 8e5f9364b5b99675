// Levelling and transitions end to end: zorzalcast-cli render over music
// mastered at very different loudness, through the air processor, measured
// as a listener's meter would (ffmpeg's EBU R128 filter).

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "media/test_audio.h"
#include "tests/support/render_cli.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using test::TempDir;

constexpr int kRate = 44100;

// Integrated loudness of interleaved stereo samples, in LUFS.
double lufsOf(const std::vector<int16_t>& s) {
  ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_I);
  ebur128_add_frames_short(st, s.data(), s.size() / 2);
  double l = -70;
  ebur128_loudness_global(st, &l);
  ebur128_destroy(&st);
  return l;
}

// Something like music: chords that change every two seconds over a beat,
// quieter verses and louder choruses, and some noise, saturated the way loud masters are, brought to
// `targetLufs`; with digital silence before and after it.
std::vector<int16_t> music(unsigned seed, double seconds, double targetLufs, double lead = 0, double tail = 0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1, 1);
  const auto frames = static_cast<size_t>(seconds * kRate);
  std::vector<double> x(2 * frames);
  double f[3] = {220, 277, 330};
  for (size_t i = 0; i < frames; ++i) {
    if (i % (2 * kRate) == 0) {
      for (double& hz : f) hz = 110 * std::pow(2.0, static_cast<double>(rng() % 36) / 12);
    }
    const double t = static_cast<double>(i) / kRate;
    // Verses and choruses: the song swells and falls back, as music does.
    const double section = (static_cast<int>(t / 3.5) % 2 == 0) ? 0.3 : 1.0;
    const double beat = section * (0.4 + 0.6 * std::pow(std::cos(std::numbers::pi * 2 * t), 2));
    double v = 0;
    for (double hz : f) v += std::sin(2 * std::numbers::pi * hz * t);
    x[2 * i] = beat * (v / 3 + 0.15 * unit(rng));
    x[2 * i + 1] = beat * (v / 3 + 0.15 * unit(rng));
  }
  const auto render = [&](double gain) {
    std::vector<int16_t> s(x.size());
    for (size_t i = 0; i < x.size(); ++i) s[i] = static_cast<int16_t>(std::lround(30000 * std::tanh(gain * x[i])));
    return s;
  };
  double lo = 1e-4;
  double hi = 50;
  for (int k = 0; k < 28; ++k) {
    const double mid = std::sqrt(lo * hi);
    (lufsOf(render(mid)) < targetLufs ? lo : hi) = mid;
  }
  std::vector<int16_t> body = render(lo);
  std::vector<int16_t> out(static_cast<size_t>(2 * lead * kRate), 0);
  out.insert(out.end(), body.begin(), body.end());
  out.resize(out.size() + static_cast<size_t>(2 * tail * kRate), 0);
  return out;
}

void writeWav(const std::string& path, const std::vector<int16_t>& s) {
  test::writeFile(path, test::wavBytes(test::fmtBody(1, 2, kRate, 16), test::le16Bytes(s)));
}

// ffmpeg's integrated loudness of seconds [from, to) of a raw programme.
double ffmpegLufs(const TempDir& dir, const std::string& raw, double from, double to) {
  const std::string log = dir.file("ebur128.txt");
  const std::string cmd = "ffmpeg -nostdin -hide_banner -f s16le -ar 44100 -ac 2 -i " + test::shellQuote(raw) +
                          " -af atrim=start=" + std::to_string(from) + ":end=" + std::to_string(to) +
                          ",ebur128 -f null - 2>" + test::shellQuote(log);
  if (test::run(cmd) != 0) return 0;
  const auto bytes = test::readFile(log);
  const std::string text(bytes.begin(), bytes.end());
  // The summary at the end: "Integrated loudness:\n    I:         -18.2 LUFS".
  const size_t summary = text.rfind("Integrated loudness:");
  if (summary == std::string::npos) return 0;
  const size_t at = text.find("I:", summary);
  return at == std::string::npos ? 0 : std::stod(text.substr(at + 2));
}

// Ten songs mastered from -30 to -8 LUFS, one after the other through
// "Suave": levelled, the loudness of each on air is within 2 LU of every
// other; without levelling, the processor's AGC leaves them far apart.
TEST(Levelling, TenSongsFromMinus30ToMinus8LufsComeOutOfSuaveWithin2LU) {
  if (!test::haveTool("ffmpeg")) return;
  TempDir dir;
  constexpr double kSong = 14;
  std::string files;
  for (int k = 0; k < 10; ++k) {
    const double target = -30 + 22.0 * k / 9;
    const std::string path = dir.file("cancion" + std::to_string(k) + ".wav");
    writeWav(path, music(static_cast<unsigned>(k + 1), kSong, target));
    files += " " + test::shellQuote(path);
  }
  // Each song's loudness in the programme of one render.
  const auto onAir = [&](const std::string& name, const std::string& args) {
    const std::string raw = dir.file(name + ".raw");
    const test::Rendered r = test::renderCli(dir, args + " --program " + test::shellQuote(raw) + files);
    EXPECT_EQ(r.status, 0);
    std::vector<double> each;
    if (r.status != 0 || r.out["tracks"].size() != 10u) return each;
    // Each song lasts kSong plus the block or two the change takes: all of
    // it but its edges, as a listener hears it, the processor's catching
    // up with it included.
    const double step = static_cast<double>(r.out["blocks"].get<int>()) * 1152 / kRate / 10;
    std::string text;
    for (int k = 0; k < 10; ++k) {
      each.push_back(ffmpegLufs(dir, raw, k * step + 0.2, k * step + kSong - 0.2));
      text += " " + std::to_string(each.back()).substr(0, 6);
    }
    const auto [lo, hi] = std::minmax_element(each.begin(), each.end());
    std::printf("[ loudness ] %s:%s LUFS, spread %.1f LU\n", name.c_str(), text.c_str(), *hi - *lo);
    return each;
  };
  const auto spread = [](const std::vector<double>& v) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return v.empty() ? 100.0 : *hi - *lo;
  };

  // Levelled alone, the music and master knobs at 100: every song at the
  // target, as it reaches the processor.
  const auto levelled = onAir("nivelado", "--set Level.On=true --set MusicVol=100 --set Master=100");
  ASSERT_EQ(levelled.size(), 10u);
  for (double l : levelled) EXPECT_NEAR(l, -18, 0.5);
  // Through "Suave": within 2 LU of each other, closer than the processor
  // alone brings them.
  const auto suave = onAir("suave", "--proc Suave");
  const auto both = onAir("suave-nivelado", "--proc Suave --set Level.On=true");
  EXPECT_LE(spread(both), 2.0);
  EXPECT_LT(spread(both), spread(suave));
}

// Songs with silence at both ends, each fading into the next with the
// silence left out: from the first song's music to the last one's end the
// programme never stays below -40 dBFS for more than 100 ms.
TEST(Levelling, TransitionsLeaveNoHoleInTheProgramme) {
  TempDir dir;
  std::string files;
  for (int k = 0; k < 4; ++k) {
    const std::string path = dir.file("tema" + std::to_string(k) + ".wav");
    writeWav(path, music(static_cast<unsigned>(k + 20), 8, -16 - 2 * k, 1.5, 2.5));
    files += " " + test::shellQuote(path);
  }
  // The deepest hole: the longest run of 10 ms steps whose 100 ms window
  // stays under -40 dBFS, in ms, between the first and the last sound.
  const auto longestHole = [](const std::vector<int16_t>& p) {
    constexpr size_t kHop = kRate / 100;
    constexpr size_t kWindow = kRate / 10;
    const double floor = 32768 * std::pow(10.0, -40 / 20.0);
    const size_t frames = p.size() / 2;
    std::vector<bool> quiet;
    for (size_t at = 0; at + kWindow <= frames; at += kHop) {
      int peak = 0;
      for (size_t i = 2 * at; i < 2 * (at + kWindow); ++i) peak = std::max(peak, std::abs(static_cast<int>(p[i])));
      quiet.push_back(peak < floor);
    }
    const auto first = std::find(quiet.begin(), quiet.end(), false);
    const auto last = std::find(quiet.rbegin(), quiet.rend(), false).base();
    int run = 0;
    int longest = 0;
    for (auto it = first; it < last; ++it) {
      run = *it ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return longest * 10 + (longest > 0 ? 90 : 0);
  };
  const std::string withFades = dir.file("fundidos.raw");
  const test::Rendered r = test::renderCli(dir, "--proc Suave --set Crossfade=3 --set SkipSilence=true --program " +
                                     test::shellQuote(withFades) + files);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out["tracks"].size(), 4u);
  const auto faded = test::rawSamples(withFades);
  const int hole = longestHole(faded);
  std::printf("[ transitions ] longest stretch under -40 dBFS: %d ms\n", hole);
  EXPECT_LE(hole, 100);
  // Four songs of 8 s overlapping by 3 s: about 4 × 8 − 3 × 3 = 23 s.
  EXPECT_NEAR(static_cast<double>(faded.size()) / 2 / kRate, 23.0, 1.0);

  const std::string plain = dir.file("seguidos.raw");
  ASSERT_EQ(test::renderCli(dir, "--proc Suave --program " + test::shellQuote(plain) + files).status, 0);
  EXPECT_GT(longestHole(test::rawSamples(plain)), 3000) << "without them the silences are there to be found";
}

}  // namespace
}  // namespace zc
