// The air processor: equaliser design and measured response, bypass, the
// limiter's ceiling, the AGC's pace and settling, the spectrum scale.

#include "dsp/processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/eq.h"
#include "dsp/presets.h"

namespace zc {
namespace {


// Everything off but what a test switches on.
ProcSettings bareProc() {
  ProcSettings s;
  s.Enabled = true;
  s.Bands = 15;
  s.Ratio = 1;
  return s;
}

// A stereo sine on the 16-bit scale (amplitude in full-scale units), the
// same on both channels, continuing from frame `start`.
void sine(std::vector<float>& block, double freq, double amp, int64_t start) {
  for (size_t j = 0; j < block.size() / 2; ++j) {
    const double t = static_cast<double>(start + static_cast<int64_t>(j)) / 44100;
    block[2 * j] = block[2 * j + 1] = static_cast<float>(amp * 32768 * std::sin(2 * std::numbers::pi * freq * t));
  }
}

// The processor's gain in dB at `freq`, measured with a sine: 1 s to settle,
// then the left channel's amplitude at that frequency over 2 s. Every band
// centre has a whole number of cycles in 2 s, so the correlation has no
// leakage.
double measuredDB(Processor& p, double freq) {
  std::vector<float> block(kBlockSamples);
  const double amp = 0.1;
  int64_t frame = 0;
  std::complex<double> acc = 0;
  const int64_t settle = 44100, window = 88200;
  while (frame < settle + window) {
    sine(block, freq, amp, frame);
    p.Process(block);
    for (size_t j = 0; j < block.size() / 2; ++j, ++frame) {
      if (frame < settle || frame >= settle + window) continue;
      const double ph = 2 * std::numbers::pi * freq * static_cast<double>(frame) / 44100;
      acc += static_cast<double>(block[2 * j]) * std::complex<double>(std::cos(ph), -std::sin(ph));
    }
  }
  const double outAmp = 2 * std::abs(acc) / static_cast<double>(window) / 32768;
  return 20 * std::log10(outAmp / amp);
}

TEST(ProcessorSet, Normalises) {
  ProcSettings s = bareProc();
  s.Bands = 20;
  s.Ratio = 0.5;
  auto p = NewProcessor(s);
  EXPECT_EQ(p->Settings().Bands, 15);
  EXPECT_EQ(p->Settings().Ratio, 1.0);
  EXPECT_EQ(p->SectionGains().size(), 15u);
  s.Bands = 31;
  p->Set(s);
  EXPECT_EQ(p->SectionGains().size(), 31u);
  EXPECT_EQ(s.Ratio, 0.5);  // the caller's record is not changed
}

TEST(ProcessorEq, OneBandAtSixDecibels) {
  ProcSettings s = bareProc();
  s.EQOn = true;
  s.EQ15[8] = 6;  // 1000 Hz
  auto p = NewProcessor(s);
  const auto g = p->SectionGains();
  // The section overshoots its target and its neighbours dip to make room
  // for the overlap; the figures are the correction's, to a tenth of a dB.
  EXPECT_NEAR(g[8], 6.5, 0.1);
  EXPECT_NEAR(g[7], -1.2, 0.1);
  EXPECT_NEAR(g[9], -1.2, 0.1);
  const auto r = p->Response(bands15);
  for (size_t i = 0; i < bands15.size(); ++i) {
    // 0.01 dB: what eight correction rounds guarantee at the centres.
    EXPECT_NEAR(r[i], s.EQ15[i], 0.01) << bands15[i];
    EXPECT_NEAR(measuredDB(*p, bands15[i]), s.EQ15[i], 0.01) << bands15[i];
  }
}

TEST(ProcessorEq, EveryBandAtSixDecibelsReadsSixEverywhere) {
  for (int bands : {15, 31}) {
    ProcSettings s = bareProc();
    s.EQOn = true;
    s.Bands = bands;
    s.EQ15.fill(6);
    s.EQ31.fill(6);
    auto p = NewProcessor(s);
    const auto freqs = bands == 31 ? std::span<const double>(bands31) : std::span<const double>(bands15);
    // The last 31-band section is designed and corrected at 19 845 Hz,
    // so that is where its centre is met (at 20 kHz it reads about 4.2 dB).
    std::vector<double> centres(freqs.begin(), freqs.end());
    for (double& f : centres) f = std::min(f, 19845.0);
    const auto r = p->Response(centres);
    for (size_t i = 0; i < centres.size(); ++i) EXPECT_NEAR(r[i], 6, 0.01) << bands << " " << centres[i];
    for (double f : {25.0, 1000.0, 16000.0}) EXPECT_NEAR(measuredDB(*p, f), 6, 0.01) << bands << " " << f;
  }
}

TEST(ProcessorEq, ResponseIncludesOverallGainAndIgnoresSwitches) {
  ProcSettings s = bareProc();
  s.EQOn = false;
  s.EQGain = -3;
  s.EQ15[0] = 4;
  auto p = NewProcessor(s);
  EXPECT_NEAR(p->Response(std::vector<double>{25})[0], 1, 0.01);
  EXPECT_NEAR(p->Response(std::vector<double>{1000})[0], -3, 0.01);
}

TEST(ProcessorEq, FlatEqualiserIsSkippedAndHalfADecibelIsNot) {
  ProcSettings s = bareProc();
  s.EQOn = true;
  auto p = NewProcessor(s);
  std::vector<float> in(kBlockSamples);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-30000, 30000);
  for (float& v : in) v = u(rng);
  auto out = in;
  p->Process(out);
  EXPECT_EQ(out, in);  // skipped: only /32768 and ×32768, both exact
  s.EQ15[4] = 0.5;
  p->Set(s);
  out = in;
  p->Process(out);
  EXPECT_NE(out, in);
}

TEST(ProcessorBypass, BitIdenticalMetersZeroSpectrumFed) {
  ProcSettings s = procPresets()[3].S;  // everything on
  auto p = NewProcessor(s);
  std::vector<float> block(kBlockSamples);
  sine(block, 1000, 1.0, 0);
  p->Process(block);  // some state and meters
  s.Enabled = false;
  p->Set(s);
  int64_t frame = 0;
  for (int b = 0; b < 4; ++b, frame += kBlockFrames) {
    sine(block, 1000, 1.0, frame);
    block[0] = 123.456f;  // not on any grid: the samples must come back bit for bit
    const auto in = block;
    p->Process(block);
    EXPECT_EQ(block, in);
  }
  EXPECT_EQ(p->Meters().GR, 0);
  EXPECT_EQ(p->Meters().AGC, 0);
  const auto spec = p->Spectrum(160);
  ASSERT_EQ(spec.size(), 160u);
  // Bins 90…93 hold 1000 Hz. Hann scalloping 0.12 bin off the peak and
  // the window's sum (2047.5, not 2048) leave it a little under 0 dB.
  EXPECT_NEAR(spec[90], -0.05, 0.1);
  EXPECT_LT(spec[40], -40);  // far from the tone: window sidelobes only
}

TEST(ProcessorSpectrum, SilenceAndEdges) {
  auto p = NewProcessor(bareProc());
  const auto spec = p->Spectrum(160);
  for (double v : spec) EXPECT_NEAR(v, -140 - 20 * std::log10(1024.0), 1e-9);  // 10·log10(1e-14)
  EXPECT_TRUE(p->Spectrum(0).empty());
  EXPECT_EQ(p->Spectrum(3000).size(), 3000u);  // narrow bands repeat bins
}

TEST(ProcessorLimiter, NeverExceedsCeiling) {
  for (double ceilingDB : {-1.0, -6.0, 2.0}) {
    ProcSettings s = procPresets()[3].S;  // EQ, AGC, compressor with 8 dB make-up
    s.Ceiling = ceilingDB;
    auto p = NewProcessor(s);
    // The write-back to float32 rounds to nearest: allow one float step.
    const float limit = std::nextafter(static_cast<float>(std::pow(10.0, std::min(ceilingDB, 0.0) / 20) * 32768),
                                       1e9f);
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<float> block(kBlockSamples);
    float peak = 0;
    for (int b = 0; b < 400; ++b) {
      // Alternating silence, bursts up to 40 dB over full scale, sines and
      // single spikes: the recovering gain must never lift a sample past
      // the ceiling.
      const double level = std::pow(10.0, (b % 7) * 8 / 20.0 - 0.5) * ((b % 5) == 0 ? 0 : 1);
      for (size_t i = 0; i < block.size(); ++i) {
        double v = level * 32768 * ((b % 3) ? u(rng) : std::sin(0.05 * static_cast<double>(i)));
        if (b % 11 == 0 && i % 500 == 0) v = 3e6;
        block[i] = static_cast<float>(v);
      }
      p->Process(block);
      for (float v : block) peak = std::max(peak, std::fabs(v));
    }
    EXPECT_LE(peak, limit) << ceilingDB;
    EXPECT_GT(peak, limit * 0.9f) << ceilingDB;  // and it did limit
  }
}

TEST(ProcessorLimiter, RecoversWithAnEightyMillisecondTimeConstant) {
  ProcSettings s = bareProc();
  s.LimitOn = true;
  s.Ceiling = -1;
  auto p = NewProcessor(s);
  std::vector<float> block(kBlockSamples, 10 * 32768.0f);  // 20 dB over the ceiling
  p->Process(block);
  // Then a steady quarter-scale signal: the output over the input is the
  // limiter's gain, sample by sample.
  std::vector<float> quiet(4 * kBlockSamples, 8192.0f);
  p->Process(quiet);
  const double g0 = quiet[0] / 8192.0, g1 = quiet[2 * 3528] / 8192.0;
  // 1 - g falls by e after 3528 samples; float32 output limits the match.
  EXPECT_NEAR((1 - g1) / (1 - g0), std::exp(-1.0), 1e-5);
}

TEST(ProcessorAgc, ClimbsAtItsPaceAndSettlesFourteenDecibelsUp) {
  ProcSettings s = bareProc();
  s.AGCOn = true;
  s.AGCTarget = -16;
  auto p = NewProcessor(s);
  // 26 whole cycles per block: every block has the same mean square.
  const double freq = 44100.0 / kBlockFrames * 26;
  const double amp = std::pow(10.0, -30 / 20.0) * std::sqrt(2.0);  // -30 dB RMS
  std::vector<float> block(kBlockSamples);
  const double step = 4.0 * kBlockFrames / 44100;
  double prev = 0, peak = 0;
  int climbing = 0;
  for (int b = 0; b < 2300; ++b) {  // 60 s
    sine(block, freq, amp, static_cast<int64_t>(b) * kBlockFrames);
    p->Process(block);
    const double g = p->Meters().AGC;
    if (b < 100 && g > prev) {
      EXPECT_NEAR(g - prev, step, 1e-12) << b;  // 0.104 dB per block up
      ++climbing;
    }
    peak = std::max(peak, g);
    prev = g;
  }
  EXPECT_GE(climbing, 95);  // only the first block or two wait for the average
  EXPECT_GT(peak, 14.5);    // overshoots while the 3 s average catches up…
  EXPECT_LE(peak, 15.0);    // …never past the limit
  // Settled: the 3 s average has long converged, so the remaining error is
  // the float32 round trip of the samples.
  EXPECT_NEAR(prev, 14.0, 1e-3);
}

TEST(ProcessorAgc, HoldsOnQuietInputAndResetsWhenOff) {
  ProcSettings s = bareProc();
  s.AGCOn = true;
  s.AGCTarget = -16;
  auto p = NewProcessor(s);
  std::vector<float> block(kBlockSamples);
  const double amp = std::pow(10.0, -70 / 20.0) * std::sqrt(2.0);
  for (int b = 0; b < 400; ++b) {
    sine(block, 1000, amp, static_cast<int64_t>(b) * kBlockFrames);
    p->Process(block);
  }
  EXPECT_EQ(p->Meters().AGC, 0);

  const double loud = std::pow(10.0, -6 / 20.0) * std::sqrt(2.0);
  for (int b = 0; b < 100; ++b) {
    sine(block, 1000, loud, static_cast<int64_t>(b) * kBlockFrames);
    p->Process(block);
  }
  EXPECT_LT(p->Meters().AGC, -5);  // falls at 8 dB per second
  s.AGCOn = false;
  p->Set(s);
  p->Process(block);
  EXPECT_EQ(p->Meters().AGC, 0);
}

TEST(ProcessorCompressor, SteadyToneSettlesAtTheRatio) {
  ProcSettings s = bareProc();
  s.CompOn = true;
  s.Threshold = -20;
  s.Ratio = 4;
  s.AttackMs = 1;
  s.ReleaseMs = 1000;
  s.Makeup = 0;
  auto p = NewProcessor(s);
  std::vector<float> block;
  for (int b = 0; b < 40; ++b) {
    block.assign(kBlockSamples, static_cast<float>(0.5 * 32768));  // -6 dB, 14 over
    p->Process(block);
  }
  // Half scale is 13.98 dB over; 4:1 keeps a quarter of that. The detector
  // has converged after 40 blocks; the meter's 0.7-per-block smoothing
  // still holds 0.7^40 ≈ 6e-7 of its start (7e-6 dB), and the output check
  // is limited by the float32 sample (1e-5 dB).
  const double gr = 0.75 * (20 + 20 * std::log10(0.5));
  EXPECT_NEAR(p->Meters().GR, gr, 1e-5);
  EXPECT_NEAR(20 * std::log10(block[0] / (0.5 * 32768)), -gr, 1e-5);
}

TEST(ProcessorRobustness, NonFiniteSamplesReadAsSilence) {
  ProcSettings s = procPresets()[3].S;
  s.Bands = 31;
  s.EQ31.fill(3);
  auto a = NewProcessor(s), b = NewProcessor(s);
  std::vector<float> x(kBlockSamples), y;
  for (int blk = 0; blk < 20; ++blk) {
    sine(x, 440, 0.5, static_cast<int64_t>(blk) * kBlockFrames);
    y = x;
    if (blk == 3) {
      x[10] = 0;
      y[10] = std::nanf("");
      x[11] = 0;
      y[11] = INFINITY;
      x[12] = 0;
      y[12] = -INFINITY;
    }
    a->Process(x);
    b->Process(y);
    ASSERT_EQ(x, y) << blk;
  }
  for (double v : b->Spectrum(160)) EXPECT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(b->Meters().GR) && std::isfinite(b->Meters().AGC));
}

TEST(ProcessorRobustness, TinyAndLargeBlocks) {
  ProcSettings s = procPresets()[1].S;
  auto a = NewProcessor(s), b = NewProcessor(s);
  std::vector<float> one(1, 5.0f);
  a->Process(one);  // no whole frame: left as it is
  EXPECT_EQ(one[0], 5.0f);
  // A block larger than the work buffer goes through in pieces with the
  // per-block figures of one block.
  std::vector<float> big(3 * kBlockSamples + 6);
  sine(big, 300, 0.7, 0);
  auto copy = big;
  a->Process(big);
  b->Process(copy);
  EXPECT_EQ(big, copy);
  EXPECT_EQ(a->Meters().AGC, b->Meters().AGC);
}

}  // namespace
}  // namespace zc
