#include "dsp/processor.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "dsp/cascade.h"
#include "dsp/compressor.h"
#include "dsp/eq.h"
#include "dsp/fastgain.h"
#include "dsp/fft.h"

namespace zc {

namespace {

// Sum of the sections' responses in dB at one frequency.
double cascadeDB(std::span<const biquad> sections, const biquad::Phase& p) {
  double r = 0;
  for (const biquad& q : sections) r += q.responseDB(p);
  return r;
}

}  // namespace

ProcSettings Processor::Settings() const {
  MutexLock lock(mu);
  return s;
}

void Processor::Set(const ProcSettings& settings) {
  ProcSettings ns = settings;
  if (ns.Ratio < 1) ns.Ratio = 1;
  if (ns.Bands != 31) ns.Bands = 15;

  // Design on copies: only coefficients are installed below, under the lock.
  const ConstBandView layout = EQBands(std::as_const(ns));
  const size_t nb = layout.freqs.size();
  std::vector<biquad> design(nb);
  std::vector<double> f(nb), g(nb);
  std::vector<biquad::Phase> ph(nb);
  bool flat = ns.EQGain == 0;
  for (size_t i = 0; i < nb; ++i) {
    f[i] = std::min(layout.freqs[i], kMaxPassFreq);
    g[i] = layout.gains[i];
    ph[i] = biquad::phaseAt(f[i]);
    flat = flat && layout.gains[i] == 0;
  }
  const double Q = nb == 31 ? 4.32 : 2.15;
  // Neighbouring peaking sections overlap: a band's own section alone would
  // overshoot where its neighbours add to it. Eight rounds of correcting each
  // section by 0.7 of the remaining error at its centre bring the cascade
  // within a hundredth of a decibel of the sliders.
  for (int round = 0; round < 8; ++round) {
    for (size_t i = 0; i < nb; ++i) design[i].set(kPeaking, f[i], g[i], Q);
    for (size_t j = 0; j < nb; ++j) {
      const double r = cascadeDB(design, ph[j]);
      g[j] = std::clamp(g[j] + 0.7 * (layout.gains[j] - r), -18.0, 18.0);
    }
  }
  for (size_t i = 0; i < nb; ++i) design[i].set(kPeaking, f[i], g[i], Q);
  const double gain = std::pow(10.0, ns.EQGain / 20);

  std::vector<biquad> old;  // freed after the lock is released
  std::vector<double> oldDB;
  {
    MutexLock lock(mu);
    s = std::move(ns);
    if (eq.size() != nb) {
      old.swap(eq);
      eq.swap(design);  // new sections: coefficients designed, state zero
    } else {
      for (size_t i = 0; i < nb; ++i) {
        eq[i].b0 = design[i].b0;
        eq[i].b1 = design[i].b1;
        eq[i].b2 = design[i].b2;
        eq[i].a1 = design[i].a1;
        eq[i].a2 = design[i].a2;
      }
    }
    oldDB.swap(eqDB);
    eqDB.swap(g);
    eqFlat = flat;
    eqGain = gain;
  }
}

void Processor::Process(std::span<float> block) {
  MutexLock lock(mu);
  const size_t n = block.size() / 2;
  // A block without a whole frame would divide the mean square by zero.
  if (n == 0) return;
  float* const io = block.data();

  if (!s.Enabled) {
    GR = 0;
    AGC = 0;
    for (size_t j = 0; j < n; ++j) {
      spec[specPos] = static_cast<float>((static_cast<double>(io[2 * j]) + io[2 * j + 1]) * 0.5 / 32768);
      specPos = (specPos + 1) & (kSpecSize - 1);
    }
    return;
  }

  const double atk = std::exp(-1 / (std::max(s.AttackMs, 0.5) * 44.1));
  const double rel = std::exp(-1 / (std::max(s.ReleaseMs, 5.0) * 44.1));
  const double limRel = std::exp(-1.0 / 3528);  // 80 ms recovery
  const double ceil = std::pow(10.0, std::min(s.Ceiling, 0.0) / 20);
  const double makeup = std::pow(10.0, s.Makeup / 20);
  const double agcLin = std::pow(10.0, agcGain / 20);  // held for the block
  const CompressorStage comp{atk, rel, s.Threshold, 1 - 1 / s.Ratio, makeup};
  const bool runEQ = s.EQOn && !eqFlat;
  const bool agcOn = s.AGCOn, compOn = s.CompOn, limOn = s.LimitOn;
  const bool exact = exactGain;
  double maxGR = 0, sum = 0;

  double* const w = work.data();
  for (size_t start = 0; start < n; start += kChunkFrames) {
    const size_t m = std::min(kChunkFrames, n - start);
    float* const out = io + 2 * start;
    for (size_t i = 0; i < 2 * m; ++i) {
      const double v = out[i];
      w[i] = std::isfinite(v) ? v / 32768 : 0.0;
    }

    if (runEQ) {
      // Over the chunk four sections per pass, left and right side by side
      // in one register: the state stays in registers and the processor
      // overlaps four section recurrences instead of waiting on one at a time.
      runStereoCascade(eq.data(), eq.size(), w, m);
      for (size_t i = 0; i < 2 * m; ++i) w[i] *= eqGain;
    }

    if (agcOn) {
      for (size_t i = 0; i < 2 * m; ++i) w[i] *= agcLin;
    }
    double* const gain = gains.data();
    if (compOn) {
      // The louder channel decides; both get the same gain, so the stereo
      // image stays put. Smoothing in the decibel domain.
      for (size_t j = 0; j < m; ++j) gain[j] = std::max(std::fabs(w[2 * j]), std::fabs(w[2 * j + 1]));
      comp.gains(gain, m, env, maxGR, exact);
    }

    for (size_t j = 0; j < m; ++j) {
      double L = w[2 * j], R = w[2 * j + 1];
      if (compOn) {
        L *= gain[j];
        R *= gain[j];
      }
      sum += L * L + R * R;  // AGC measures before the limiter
      if (limOn) {
        // Instant attack, no look-ahead. The recovery is capped as well as
        // the attack, so a gain on its way back to 1 never lifts the sample
        // past the ceiling.
        const double p = std::max(std::fabs(L), std::fabs(R));
        double next = std::min(1.0, (1 - limRel) + limGain * limRel);
        if (p * next > ceil) next = ceil / p;  // also covers p × limGain > ceil
        limGain = next;
        L *= limGain;
        R *= limGain;
      }
      out[2 * j] = static_cast<float>(L * 32768);
      out[2 * j + 1] = static_cast<float>(R * 32768);
      spec[specPos] = static_cast<float>((L + R) * 0.5);
      specPos = (specPos + 1) & (kSpecSize - 1);
    }
  }

  const double frames = static_cast<double>(n);
  // One-pole average of the mean square, time constant about 3 s.
  agcRMS += (sum / (2 * frames) - agcRMS) * frames / 132300;
  if (agcOn) {
    const double d = 10 * std::log10(agcRMS + 1e-12);
    // Below -50 dB before the AGC (silence, a pause) the gain holds, so it
    // does not pump up the noise floor.
    if (d - agcGain > -50) {
      const double wanted = std::clamp(s.AGCTarget - d + agcGain, -15.0, 15.0);
      double step = 4 * frames / 44100;  // 4 dB per second up…
      if (agcGain > wanted) step *= 2;   // …and twice that down
      if (wanted > agcGain) {
        agcGain = std::min(wanted, agcGain + step);
      } else {
        agcGain = std::max(wanted, agcGain - step);
      }
    }
  } else {
    agcGain = 0;
  }
  GR = 0.7 * GR + 0.3 * (maxGR - lin2db(limGain));
  AGC = agcGain;
}

void Processor::UseExactGain(bool on) {
  MutexLock lock(mu);
  exactGain = on;
}

ProcMeters Processor::Meters() const {
  MutexLock lock(mu);
  return {GR, AGC};
}

std::vector<double> Processor::Spectrum(int n) const {
  if (n <= 0) return {};
  std::vector<double> re(kSpecSize), im(kSpecSize, 0.0);
  {
    MutexLock lock(mu);
    for (int i = 0; i < kSpecSize; ++i) re[i] = spec[(specPos + i) & (kSpecSize - 1)];
  }
  for (int i = 0; i < kSpecSize; ++i) {
    re[i] *= 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (kSpecSize - 1));  // Hann
  }
  fft(re, im);

  std::vector<double> out(static_cast<size_t>(n));
  // A full-scale sine under the Hann window peaks at 4096/4 = 1024.
  const double ref = 20 * std::log10(1024.0);
  for (int i = 0; i < n; ++i) {
    auto bin = [&](int k) {
      return static_cast<int>(
          std::floor(20 * std::pow(1000.0, static_cast<double>(k) / n) * kSpecSize / kSampleRate));
    };
    const int lo = bin(i);
    int hi = bin(i + 1);
    if (lo >= hi) hi = lo + 1;
    double p = 0;
    for (int k = lo; k < hi && k < kSpecSize / 2; ++k) p = std::max(p, re[k] * re[k] + im[k] * im[k]);
    out[static_cast<size_t>(i)] = 10 * std::log10(p + 1e-14) - ref;
  }
  return out;
}

std::vector<double> Processor::Response(std::span<const double> freqs) const {
  std::vector<double> out;
  out.reserve(freqs.size());
  MutexLock lock(mu);
  for (double f : freqs) out.push_back(cascadeDB(eq, biquad::phaseAt(f)) + s.EQGain);
  return out;
}

std::vector<double> Processor::SectionGains() const {
  MutexLock lock(mu);
  return eqDB;
}

std::unique_ptr<Processor> NewProcessor(const ProcSettings& settings) {
  auto p = std::make_unique<Processor>();
  p->Set(settings);
  return p;
}

}  // namespace zc
