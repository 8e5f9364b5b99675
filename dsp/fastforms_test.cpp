// The faster forms of the chains' arithmetic against the forms written out:
// the level and gain conversions over their whole range, the equaliser
// cascade with fused multiply-adds against the SSE2 one (itself bit for bit
// the sample-by-sample cascade), and what each does to the processor's
// programme and the microphone chain's output over every preset and a set of
// test signals.

#include "dsp/fastgain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "common/sample.h"
#include "dsp/cascade.h"
#include "dsp/eq.h"
#include "dsp/micfx.h"
#include "dsp/presets.h"
#include "dsp/processor.h"

namespace zc {
namespace {

TEST(FastGain, ConversionsStayWithinTheirBounds) {
  // Magnitudes from the detector's floor to far above full scale, densely
  // and with every mantissa region visited; 1e-6 dB is four orders below
  // the 0.01 dB a compressor's curve may move.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> exponent(-9, 4);
  double worstDB = 0;
  for (int i = 0; i < 200000; ++i) {
    const double x = std::pow(10.0, exponent(rng));
    worstDB = std::max(worstDB, std::fabs(fastLin2db(x) - lin2db(x)));
  }
  for (double x : {1e-9, 0.5, 1.0, 1.4142135623730951, 2.0, 32768.0}) {
    worstDB = std::max(worstDB, std::fabs(fastLin2db(x) - lin2db(x)));
  }
  EXPECT_LT(worstDB, 1e-6);
  EXPECT_EQ(fastLin2db(0), -180);
  EXPECT_EQ(fastLin2db(9.9e-10), -180);
  EXPECT_EQ(fastLin2db(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());

  // Gains from -200 dB to +60 dB: a relative 2e-7 is 2e-6 dB.
  double worstRel = 0;
  for (double dB = -200; dB <= 60; dB += 0.0137) {
    const double exact = std::pow(10.0, dB / 20);
    worstRel = std::max(worstRel, std::fabs(fastDb2lin(dB) / exact - 1));
  }
  EXPECT_LT(worstRel, 2e-7);
  EXPECT_EQ(fastDb2lin(0), 1.0);
  EXPECT_TRUE(std::isnan(fastDb2lin(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(fastDb2lin(-1e6), 0.0);
}

// Test programmes, 2 s each, full scale 1.0 per channel: a loud sine sweep,
// noise in bursts (attacks and releases for every detector), and a quiet
// passage that climbs into a loud one (the AGC and the compressor's knee).
// The runs give exactly the single forms' bits, whatever the processor
// runs them with: in place or not, any length (the vector loops' leftovers),
// and a tile holding values outside the fast range (NaN, huge gains), which
// goes through the library only there.
TEST(FastGain, RunsMatchTheSingleFormsBitForBit) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> mag(-11, 5), dB(-250, 80);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (size_t n : {size_t{1}, size_t{3}, size_t{64}, size_t{67}, size_t{1152}}) {
    SCOPED_TRACE(n);
    std::vector<double> levels(n), gains(n);
    for (size_t i = 0; i < n; ++i) {
      levels[i] = std::pow(10.0, mag(rng));
      gains[i] = dB(rng);
    }
    levels[0] = 0;
    if (n > 2) {
      levels[n - 1] = inf;
      levels[n / 2] = nan;
      gains[n - 1] = -1e6;
      gains[n / 2] = nan;
      gains[1] = 7000;
    }
    std::vector<double> got(n);
    fastLin2dbRun(levels.data(), got.data(), n);
    for (size_t i = 0; i < n; ++i) {
      const double want = fastLin2db(levels[i]);
      EXPECT_TRUE(std::bit_cast<uint64_t>(got[i]) == std::bit_cast<uint64_t>(want) || (std::isnan(got[i]) && std::isnan(want)))
          << levels[i] << ": " << got[i] << " instead of " << want;
    }
    std::vector<double> inPlace = gains;
    fastDb2linRun(inPlace.data(), inPlace.data(), n);
    for (size_t i = 0; i < n; ++i) {
      const double want = fastDb2lin(gains[i]);
      EXPECT_TRUE(std::bit_cast<uint64_t>(inPlace[i]) == std::bit_cast<uint64_t>(want) ||
                  (std::isnan(inPlace[i]) && std::isnan(want)))
          << gains[i] << " dB: " << inPlace[i] << " instead of " << want;
    }
  }
}

std::vector<std::vector<double>> signals() {
  constexpr size_t kFrames = 2 * 44100;
  std::vector<std::vector<double>> out(3, std::vector<double>(2 * kFrames));
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0, 0.25);
  for (size_t j = 0; j < kFrames; ++j) {
    const double t = static_cast<double>(j) / 44100;
    const double sweep = 0.9 * std::sin(2 * std::numbers::pi * (40 * t + 1500 * t * t));
    out[0][2 * j] = sweep;
    out[0][2 * j + 1] = 0.7 * sweep;
    const double burst = (j / 6000) % 3 == 0 ? 1.0 : 0.02;
    out[1][2 * j] = std::clamp(burst * noise(rng), -1.0, 1.0);
    out[1][2 * j + 1] = std::clamp(burst * noise(rng), -1.0, 1.0);
    const double level = std::pow(10.0, (-50 + 25 * t) / 20);
    const double v = level * (0.75 * std::sin(2 * std::numbers::pi * 220 * t) +
                              0.25 * std::sin(2 * std::numbers::pi * 7000 * t));
    out[2][2 * j] = v;
    out[2][2 * j + 1] = -v;
  }
  return out;
}

// Every processor preset, in both layouts, over every signal: the programme
// of the fast form stays within -100 dBFS of the exact form's, sample by
// sample.
TEST(FastGain, ProcessorProgrammeWithinMinus100dBFSOfTheExactForm) {
  const double bound = 32768 * std::pow(10.0, -100.0 / 20);
  for (const ProcPreset& preset : procPresets()) {
    for (int bands : {15, 31}) {
      for (const auto& sig : signals()) {
        SCOPED_TRACE(preset.Name + " " + std::to_string(bands));
        ProcSettings s = preset.S;
        s.Enabled = true;
        s.Bands = bands;
        s.CompOn = true;
        auto fast = NewProcessor(s);
        auto exact = NewProcessor(s);
        exact->UseExactGain(true);
        std::vector<float> a(kBlockSamples), b(kBlockSamples);
        double worst = 0;
        for (size_t at = 0; at + kBlockSamples <= sig.size(); at += kBlockSamples) {
          for (size_t i = 0; i < kBlockSamples; ++i) a[i] = b[i] = static_cast<float>(sig[at + i] * 32767);
          fast->Process(a);
          exact->Process(b);
          for (size_t i = 0; i < kBlockSamples; ++i) worst = std::max(worst, std::fabs(double{a[i]} - b[i]));
        }
        EXPECT_LE(worst, bound);
        EXPECT_NEAR(fast->Meters().GR, exact->Meters().GR, 0.01);
      }
    }
  }
}

// Every microphone preset over every signal. The chain's output is 16-bit:
// where the exact value lies within a hair of a step, the truncation takes
// the other side, so single samples differ by one step (-90 dBFS). The
// difference is bounded by that step and its power stays below -100 dBFS.
TEST(FastGain, MicrophoneChainWithinOneStepAndMinus100dBFSOfTheExactForm) {
  for (const MicPreset& preset : micPresets()) {
    for (const auto& sig : signals()) {
      SCOPED_TRACE(preset.Name);
      auto fast = NewMicFX(preset.S);
      auto exact = NewMicFX(preset.S);
      exact->UseExactGain(true);
      std::vector<int16_t> a(kBlockSamples), b(kBlockSamples);
      int worst = 0;
      double power = 0;
      size_t count = 0;
      for (size_t at = 0; at + kBlockSamples <= sig.size(); at += kBlockSamples) {
        for (size_t i = 0; i < kBlockSamples; ++i) a[i] = b[i] = static_cast<int16_t>(sig[at + i] * 32767);
        fast->Process(a);
        exact->Process(b);
        for (size_t i = 0; i < kBlockSamples; ++i, ++count) {
          const int d = a[i] - b[i];
          worst = std::max(worst, std::abs(d));
          power += static_cast<double>(d) * d;
        }
      }
      EXPECT_LE(worst, 1);
      const double rmsDB = 10 * std::log10(power / static_cast<double>(count) + 1e-30) - 20 * std::log10(32768.0);
      EXPECT_LT(rmsDB, -100);
    }
  }
}

// The 31 sections of the "Potente" curve and a second of stereo noise.
struct CascadeFixture {
  std::vector<biquad> sections = std::vector<biquad>(31);
  std::vector<double> input = std::vector<double>(2 * 44100);
  CascadeFixture() {
    ProcSettings s = findProcPreset("Potente")->S;
    s.Bands = 31;
    const auto layout = EQBands(s);
    for (size_t i = 0; i < sections.size(); ++i) {
      sections[i].set(kPeaking, std::min(layout.freqs[i], kMaxPassFreq), layout.gains[i], 4.32);
    }
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    for (double& v : input) v = u(rng);
  }
  // Through runStereoCascade in mixer-sized chunks.
  std::vector<double> run() {
    std::vector<biquad> q = sections;
    std::vector<double> w = input;
    for (size_t at = 0; at < w.size(); at += kBlockSamples) {
      runStereoCascade(q.data(), q.size(), w.data() + at, std::min<size_t>(kBlockFrames, (w.size() - at) / 2));
    }
    return w;
  }
};

TEST(Cascade, SSE2FormIsTheSampleBySampleCascade) {
  CascadeFixture f;
  std::vector<biquad> q = f.sections;
  std::vector<double> want = f.input;
  for (size_t j = 0; j < want.size() / 2; ++j) {
    for (biquad& s : q) {
      want[2 * j] = s.step(0, want[2 * j]);
      want[2 * j + 1] = s.step(1, want[2 * j + 1]);
    }
  }
  forceSSE2Cascade(true);
  EXPECT_EQ(cascadeForm(), CascadeForm::SSE2);
  const auto got = f.run();
  forceSSE2Cascade(false);
  EXPECT_EQ(got, want);
}

// Fused multiply-adds round once where the SSE2 form rounds twice: over 31
// sections of up to 7 dB of gain the difference stays below -100 dBFS, and
// on the whole processor's programme, over the preset table and the test
// signals, too.
TEST(Cascade, FMAFormWithinMinus100dBFSOfTheSSE2Form) {
  if (cascadeForm() != CascadeForm::FMA) GTEST_SKIP() << "this processor has no AVX2 and FMA";
  CascadeFixture f;
  const auto fma = f.run();
  forceSSE2Cascade(true);
  const auto sse2 = f.run();
  forceSSE2Cascade(false);
  double worst = 0;
  for (size_t i = 0; i < fma.size(); ++i) worst = std::max(worst, std::fabs(fma[i] - sse2[i]));
  EXPECT_LT(worst, 1e-5);  // -100 dBFS
  EXPECT_NE(fma, sse2);    // the form did run

  const double bound = 32768 * std::pow(10.0, -100.0 / 20);
  for (const ProcPreset& preset : procPresets()) {
    for (const auto& sig : signals()) {
      SCOPED_TRACE(preset.Name);
      ProcSettings s = preset.S;
      s.Enabled = s.EQOn = true;
      s.Bands = 31;
      auto a = NewProcessor(s);
      auto b = NewProcessor(s);
      std::vector<float> x(kBlockSamples), y(kBlockSamples);
      double worstProg = 0;
      for (size_t at = 0; at + kBlockSamples <= sig.size(); at += kBlockSamples) {
        for (size_t i = 0; i < kBlockSamples; ++i) x[i] = y[i] = static_cast<float>(sig[at + i] * 32767);
        a->Process(x);
        forceSSE2Cascade(true);
        b->Process(y);
        forceSSE2Cascade(false);
        for (size_t i = 0; i < kBlockSamples; ++i) worstProg = std::max(worstProg, std::fabs(double{x[i]} - y[i]));
      }
      EXPECT_LE(worstProg, bound);
    }
  }
}

// The skewed pairs must give exactly the 128-bit form's bits, output and
// state: over section counts around the eight a pass (none skewed, a short
// skewed pass with its last register half empty or full, skewed passes plus
// 128-bit ones), chunks shorter than the skew (the pass
// fills and drains within one call), longer ones, and chunk lengths mixed so
// that each call starts on the state the previous one left.
TEST(Cascade, SkewedFMAFormIsThe128BitFMAFormBitForBit) {
  if (cascadeForm() != CascadeForm::FMA) GTEST_SKIP() << "this processor has no AVX2 and FMA";
  CascadeFixture f;
  const std::vector<double> input(f.input.begin(), f.input.begin() + 2 * 3000);
  const std::vector<std::vector<size_t>> chunkings = {{1}, {2}, {7}, {8}, {9}, {1152}, {1, 2, 7, 1152, 5, 15, 16, 17, 1152, 3}};
  for (size_t count : {1, 2, 4, 5, 6, 7, 8, 9, 13, 15, 16, 17, 31}) {
    for (const auto& chunks : chunkings) {
      SCOPED_TRACE(std::to_string(count) + " secciones, trozos de " +
                   (chunks.size() == 1 ? std::to_string(chunks.front()) : std::string("largos mezclados")));
      auto run = [&](bool unskewed) {
        std::vector<biquad> q(f.sections.begin(), f.sections.begin() + static_cast<std::ptrdiff_t>(count));
        std::vector<double> w = input;
        forceUnskewedCascade(unskewed);
        for (size_t at = 0, c = 0; at < w.size() / 2; ++c) {
          const size_t m = std::min(chunks[c % chunks.size()], w.size() / 2 - at);
          runStereoCascade(q.data(), q.size(), w.data() + 2 * at, m);
          at += m;
        }
        forceUnskewedCascade(false);
        for (const biquad& s : q) w.insert(w.end(), {s.z1[0], s.z1[1], s.z2[0], s.z2[1]});
        return w;
      };
      const auto want = run(true);
      const auto got = run(false);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(double)));
    }
  }
}

}  // namespace
}  // namespace zc
