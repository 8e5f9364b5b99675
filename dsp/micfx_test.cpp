// The microphone chain: bypass, the mono fold, the gate's hold and floor,
// the echo's timing, the reverb's stereo, band limits, saturation.

#include "dsp/micfx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "common/sample.h"
#include "dsp/presets.h"

namespace zc {
namespace {

constexpr double kPi = std::numbers::pi;

// Every group off: the chain is only the mono fold.
MicFXSettings bare() {
  MicFXSettings s;
  s.Enabled = true;
  s.Ratio = 1;
  s.LPF = 20000;
  s.GateDB = -80;
  return s;
}

std::vector<int16_t> tone(size_t frames, double freq, double amp, int64_t start = 0) {
  std::vector<int16_t> b(2 * frames);
  for (size_t j = 0; j < frames; ++j) {
    const double t = static_cast<double>(start + static_cast<int64_t>(j)) / 44100;
    b[2 * j] = b[2 * j + 1] = static_cast<int16_t>(amp * 32767 * std::sin(2 * kPi * freq * t));
  }
  return b;
}

// Runs a long signal through in mixer-sized blocks.
void run(MicFX& m, std::vector<int16_t>& x) {
  for (size_t i = 0; i < x.size(); i += kBlockSamples) {
    m.Process(std::span<int16_t>(x).subspan(i, std::min<size_t>(kBlockSamples, x.size() - i)));
  }
}

int peakOf(const std::vector<int16_t>& x, size_t fromFrame, size_t toFrame) {
  int p = 0;
  for (size_t j = fromFrame; j < toFrame; ++j) p = std::max(p, std::abs(static_cast<int>(x[2 * j])));
  return p;
}

// Off, or before any microphone sound, the meters read silence: a level of
// 0 dB would paint full bars, as if the microphone clipped.
TEST(MicFX, DisabledIsBitIdenticalWithSilentMeters) {
  MicFXSettings s = findMicPreset("Estadio")->S;
  auto m = NewMicFX(s);
  EXPECT_EQ(m->Meters().In, -180);
  EXPECT_EQ(m->Meters().Out, -180);
  auto x = tone(kBlockFrames, 440, 0.8);
  m->Process(x);
  EXPECT_GT(m->Meters().In, -10);
  s.Enabled = false;
  m->Set(s);
  x = tone(kBlockFrames, 440, 0.8);
  x[1] = -77;
  const auto in = x;
  m->Process(x);
  EXPECT_EQ(x, in);
  EXPECT_EQ(m->Meters().In, -180);
  EXPECT_EQ(m->Meters().GR, 0);
  EXPECT_EQ(m->Meters().Out, -180);
}

TEST(MicFX, EveryGroupOffGivesTheMonoAverage) {
  auto m = NewMicFX(bare());
  std::vector<int16_t> x = {1000, 3000, -32768, 32767, -3, 0, 7};
  m->Process(x);
  EXPECT_EQ(x, (std::vector<int16_t>{2000, 2000, 0, 0, -1, -1, 7}));  // odd tail untouched
}

TEST(MicFX, SettingsAreNormalised) {
  MicFXSettings s = bare();
  s.Ratio = 0.2;
  s.LPF = -5;
  auto m = NewMicFX(s);
  EXPECT_EQ(m->Settings().Ratio, 1);
  EXPECT_EQ(m->Settings().LPF, 20000);
}

TEST(MicFX, GateHoldsThenFallsToItsFloorAndReopens) {
  MicFXSettings s = bare();
  s.CleanOn = true;
  s.HPF = 20;
  s.GateDB = -20;
  auto m = NewMicFX(s);
  // 0.5 s of speech at -6 dB, then 2 s of a -30 dB tone (below the gate),
  // then speech again.
  const size_t loud = 22050, quiet = 88200;
  std::vector<int16_t> x = tone(loud, 1000, 0.5);
  const auto q = tone(quiet, 1000, 0.0316, loud);
  x.insert(x.end(), q.begin(), q.end());
  const auto again = tone(4410, 1000, 0.5, loud + quiet);
  x.insert(x.end(), again.begin(), again.end());
  const int qIn = peakOf(q, 0, quiet);
  run(*m, x);

  // The detector falls below -20 dB within 50 ms × ln(0.5/0.1) ≈ 80 ms of
  // the switch, and the hold keeps the gain 1 for 150 ms more.
  EXPECT_GE(peakOf(x, loud + 100, loud + 9000), qIn - 1);
  // Closed: about -30 dB of the quiet tone remains, never silence.
  const int floorPeak = peakOf(x, loud + quiet - 4410, loud + quiet);
  EXPECT_NEAR(floorPeak, 0.03 * qIn, 2);  // 2 LSB: truncation of a ~31 LSB tone
  EXPECT_GT(floorPeak, 0);
  // The next syllable reopens it within a few milliseconds (2 ms attack).
  EXPECT_GT(peakOf(x, loud + quiet + 441, loud + quiet + 882), 0.9 * 0.5 * 32767);
}

TEST(MicFX, GateAtMinus79OrBelowNeverCloses) {
  for (double gate : {-79.0, -80.0}) {
    MicFXSettings s = bare();
    s.CleanOn = true;
    s.HPF = 20;
    s.GateDB = gate;
    auto m = NewMicFX(s);
    auto x = tone(44100, 1000, 0.0005);  // -66 dB, 16 LSB
    const auto in = x;
    run(*m, x);
    EXPECT_GE(peakOf(x, 40000, 44100), peakOf(in, 40000, 44100) - 1) << gate;
  }
}

// Only the echo on; a click at frame 0.
std::vector<int16_t> echoOfClick(double echoMs, size_t frames, double echoFb = 0.35) {
  MicFXSettings s = bare();
  s.EchoOn = true;
  s.EchoMs = echoMs;
  s.EchoFb = echoFb;
  s.EchoMix = 0.25;
  auto m = NewMicFX(s);
  std::vector<int16_t> x(2 * frames);
  x[0] = x[1] = 16384;
  run(*m, x);
  return x;
}

TEST(MicFX, EchoRepeatsEvery14112SamplesAtFeedbackLevel) {
  const auto x = echoOfClick(320, 44100);
  const auto at = [](double v) { return clamp16(static_cast<float>(v * 32768)); };
  std::vector<std::pair<size_t, int16_t>> want = {
      {0, 16384}, {14112, at(0.25 * 0.5)}, {28224, at(0.25 * 0.35 * 0.5)}, {42336, at(0.25 * 0.35 * 0.35 * 0.5)}};
  EXPECT_EQ(want[1].second, 4096);
  for (size_t j = 0; j < 44100; ++j) {
    int16_t expect = 0;
    for (auto [pos, v] : want) {
      if (pos == j) expect = v;
    }
    ASSERT_EQ(x[2 * j], expect) << j;
    ASSERT_EQ(x[2 * j + 1], expect) << j;
  }
}

TEST(MicFX, EchoFeedbackIsLimitedOnBothSides) {
  // The second repeat is the first times the feedback, taken as at most 0.9
  // either way; far beyond -1 the line would otherwise grow without bound.
  const auto at = [](double v) { return clamp16(static_cast<float>(v * 32768)); };
  struct Case {
    double fb;
    double used;
  };
  for (const Case c : {Case{0.35, 0.35}, Case{-0.35, -0.35}, Case{5, 0.9}, Case{-1.5, -0.9}, Case{-1e300, -0.9},
                       Case{std::nan(""), 0.9}}) {
    SCOPED_TRACE(c.fb);
    const auto x = echoOfClick(320, 10 * 44100, c.fb);
    EXPECT_EQ(x[2 * 28224], at(0.25 * c.used * 0.5));
    // Ten seconds on, the repeats have died down instead of filling the scale.
    int peak = 0;
    for (size_t j = 9 * 44100; j < 10 * 44100; ++j) peak = std::max(peak, std::abs(int{x[2 * j]}));
    EXPECT_LT(peak, 0.25 * 0.9 * 0.9 * 0.5 * 32768);
  }
}

TEST(MicFX, EchoDelayIsLimited) {
  struct Case {
    double ms;
    size_t delay;
  };
  for (Case c : {Case{5, 882}, {2000, 43659}, {320, 14112}}) {
    const auto x = echoOfClick(c.ms, 44100);
    size_t first = 0;
    for (size_t j = 1; j < 44100 && !first; ++j) {
      if (x[2 * j] != 0) first = j;
    }
    EXPECT_EQ(first, c.delay) << c.ms;
  }
}

TEST(MicFX, ReverbIsStereoAndSkippedAtZeroMix) {
  MicFXSettings s = bare();
  s.RevOn = true;
  s.RevSize = 0.5;
  s.RevMix = 0.3;
  auto m = NewMicFX(s);
  std::vector<int16_t> x(2 * 8820);
  x[0] = x[1] = 20000;
  run(*m, x);
  int differ = 0;
  for (size_t j = 1; j < 8820; ++j) differ += x[2 * j] != x[2 * j + 1];
  EXPECT_GT(differ, 1000);
  EXPECT_EQ(x[2 * 1116 - 2], 0);                // nothing before the shortest comb
  EXPECT_NE(x[2 * 1116], 0);                   // left: the 1116-sample comb
  EXPECT_EQ(x[2 * 1116 + 1], 0);               // right: nothing before 1139
  EXPECT_NE(x[2 * 1139 + 1], 0);

  s.RevMix = 0;  // skipped entirely: same as no reverb
  auto off = NewMicFX(s);
  auto y = tone(4410, 300, 0.5);
  const auto in = y;
  run(*off, y);
  auto plain = NewMicFX(bare());
  auto z = in;
  run(*plain, z);
  EXPECT_EQ(y, z);
}

TEST(MicFX, LowPassBandLimitsOnlyWhenBelow19kHz) {
  auto through = [](double lpf, double freq) {
    MicFXSettings s = bare();
    s.CleanOn = true;
    s.HPF = 20;
    s.LPF = lpf;
    auto m = NewMicFX(s);
    auto x = tone(22050, freq, 0.5);
    run(*m, x);
    return peakOf(x, 11025, 22050) / (0.5 * 32767);
  };
  EXPECT_LT(through(3400, 8000), 0.1);      // 24 dB per octave above 3.4 kHz
  EXPECT_GT(through(3400, 500), 0.99);
  EXPECT_GT(through(20000, 15000), 0.999);  // no low-pass at all
  EXPECT_GT(through(0, 15000), 0.999);      // 0 reads as 20 000
}

TEST(MicFX, DeEsserTurnsDownOnlyTheHighBand) {
  auto through = [](double deEss, double freq) {
    MicFXSettings s = bare();
    s.CleanOn = true;
    s.HPF = 20;
    s.DeEss = deEss;
    auto m = NewMicFX(s);
    auto x = tone(22050, freq, 0.5);
    run(*m, x);
    return 20 * std::log10(peakOf(x, 11025, 22050) / (0.5 * 32767));
  };
  EXPECT_NEAR(through(0, 9000), 0, 0.01);    // off: sibilants untouched
  // Loud sibilance is turned down. Less than the 6 dB asked: the subtracted
  // high band is phase-shifted by its high-pass, so it does not cancel
  // in phase.
  EXPECT_LT(through(6, 9000), -1.5);
  EXPECT_NEAR(through(6, 300), 0, 0.05);     // the body of the voice passes
}

TEST(MicFX, FullScaleWithHighMakeupSaturatesNeverWraps) {
  MicFXSettings s = bare();
  s.CompOn = true;
  s.Thr = 0;
  s.Makeup = 24;
  auto m = NewMicFX(s);
  auto x = tone(8820, 200, 1.0);
  const auto in = x;
  run(*m, x);
  int clipped = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (in[i] > 0) {
      ASSERT_GT(x[i], 0) << i;
    } else if (in[i] < 0) {
      ASSERT_LT(x[i], 0) << i;
    }
    clipped += x[i] == 32767 || x[i] == -32768;
  }
  EXPECT_GT(clipped, 1000);
}

TEST(MicFX, AbsurdSettingsNeverGiveUndefinedSamples) {
  MicFXSettings s = bare();
  s.EQOn = true;
  s.EQ = {1e6, 0, 0, -1e6};  // coefficients overflow to inf and NaN
  auto m = NewMicFX(s);
  auto x = tone(kBlockFrames, 200, 0.5);
  m->Process(x);  // UBSan build: a NaN cast to int16 would abort here
  for (int16_t v : x) EXPECT_EQ(v, 0);
}

TEST(MicFX, MetersRiseAtOnceAndFallSmoothly) {
  auto m = NewMicFX(bare());
  auto x = tone(kBlockFrames, 1000, 1.0);
  m->Process(x);
  EXPECT_NEAR(m->Meters().In, 0, 0.01);  // full scale: 32767/32768
  EXPECT_NEAR(m->Meters().Out, 0, 0.01);
  std::vector<int16_t> silence(kBlockSamples);
  m->Process(silence);
  // Silence reads -180 dB, but the meter falls by 0.15 of the way per block.
  EXPECT_NEAR(m->Meters().In, 0.15 * -180, 0.01);
}

// A spoken phrase, roughly: a voiced tone with a sibilant band, in syllables.
std::vector<int16_t> phrase(size_t frames, int64_t start) {
  auto x = tone(frames, 180, 0.35, start);
  const auto s = tone(frames, 6500, 0.2, start);
  for (size_t j = 0; j < frames; ++j) {
    const bool syllable = (static_cast<int64_t>(j) + start) / 6000 % 2 == 0;
    for (size_t c = 0; c < 2; ++c) {
      const int v = syllable ? x[2 * j + c] + s[2 * j + c] : 0;
      x[2 * j + c] = static_cast<int16_t>(v);
    }
  }
  return x;
}

// Talk, a long silence, talk again: the chain that rests through the silence
// (as the engine drives it: SkipSilence, else Process) gives the second talk
// exactly as a chain put to rest gives it, and within one step of 16 bits of
// a chain that ran through every block of the silence (the rested state is
// where the running chain's detectors settle, to within a millionth). The
// skipped blocks are silence, as the running chain's are: no tail is cut.
TEST(MicFXRest, TalkAfterASilenceSoundsAsAfterARest) {
  for (const char* preset : {"Estadio", "Natural", "Teléfono"}) {
    SCOPED_TRACE(preset);
    MicFXSettings s = findMicPreset(preset)->S;
    auto resting = NewMicFX(s);
    auto running = NewMicFX(s);
    const size_t talkFrames = 20 * kBlockFrames;
    const size_t silentBlocks = 10 * 44100 / kBlockFrames;  // 10 s: the reverb of "Estadio" dies in 7
    auto first = phrase(talkFrames, 0);
    auto copy = first;
    run(*resting, first);
    run(*running, copy);
    std::vector<int16_t> gotSilence, wantSilence;
    int skipped = 0;
    for (size_t b = 0; b < silentBlocks; ++b) {
      std::vector<int16_t> x(kBlockSamples), y(kBlockSamples);
      if (resting->SkipSilence()) {
        ++skipped;
      } else {
        resting->Process(x);
      }
      running->Process(y);
      gotSilence.insert(gotSilence.end(), x.begin(), x.end());
      wantSilence.insert(wantSilence.end(), y.begin(), y.end());
    }
    EXPECT_GT(skipped, 0);
    EXPECT_EQ(gotSilence, wantSilence);
    EXPECT_NEAR(resting->Meters().In, running->Meters().In, 1e-9);
    EXPECT_NEAR(resting->Meters().GR, running->Meters().GR, 1e-9);

    auto again = phrase(talkFrames, 0);
    auto afterRun = again, afterRest = again;
    run(*resting, again);
    run(*running, afterRun);
    auto rested = NewMicFX(s);
    rested->Rest();
    run(*rested, afterRest);
    EXPECT_EQ(again, afterRest);
    int worst = 0;
    for (size_t i = 0; i < again.size(); ++i) worst = std::max(worst, std::abs(again[i] - afterRun[i]));
    EXPECT_LE(worst, 1);
  }
}

// The chain does not rest while its output still sounds, nor when it is off
// (then Process is the cheap path and keeps the meters at 0).
TEST(MicFXRest, NoRestWhileATailSoundsOrWhenOff) {
  MicFXSettings s = findMicPreset("Estadio")->S;
  auto m = NewMicFX(s);
  auto x = phrase(4 * kBlockFrames, 0);
  run(*m, x);
  std::vector<int16_t> silence(kBlockSamples);
  for (int b = 0; b < MicFX::kRestBlocks; ++b) {
    ASSERT_FALSE(m->SkipSilence()) << b;
    m->Process(silence);
  }
  s.Enabled = false;
  auto off = NewMicFX(s);
  EXPECT_FALSE(off->SkipSilence());
}

}  // namespace
}  // namespace zc
