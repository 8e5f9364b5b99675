#include "dsp/micfx.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/sample.h"
#include "dsp/cascade.h"
#include "dsp/compressor.h"
#include "dsp/fastgain.h"

namespace zc {

namespace {

// Delay lengths in samples. The right channel's lines are each 23 samples
// longer than the left's: that spread is what makes the reverb stereo. These
// are the first four comb and first two all-pass tunings of Freeverb.
constexpr size_t kCombLen[2][4] = {{1116, 1188, 1277, 1356}, {1139, 1211, 1300, 1379}};
constexpr size_t kAllpassLen[2][2] = {{556, 441}, {579, 464}};

// -120 dBFS: a tail below this is gone (a 16-bit sample reads 0 far above it).
constexpr double kTail = 1e-6;

bool below(const std::vector<double>& line) {
  return std::all_of(line.begin(), line.end(), [](double v) { return std::fabs(v) < kTail; });
}

bool stateBelow(const biquad& q) {
  return std::fabs(q.z1[0]) < kTail && std::fabs(q.z2[0]) < kTail;
}

}  // namespace

MicFX::MicFX() : echo(kEchoLen, 0.0) {
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < 4; ++k) combs[c][k].buf.assign(kCombLen[c][k], 0.0);
    for (int a = 0; a < 2; ++a) aps[c][a].buf.assign(kAllpassLen[c][a], 0.0);
  }
}

MicFXSettings MicFX::Settings() const {
  MutexLock lock(mu);
  return s;
}

void MicFX::Set(const MicFXSettings& settings) {
  MutexLock lock(mu);
  s = settings;
  if (s.Ratio < 1) s.Ratio = 1;
  if (s.LPF <= 0) s.LPF = 20000;
  for (biquad& q : hp) q.setPass(true, std::max(20.0, s.HPF));
  for (biquad& q : lp) q.setPass(false, s.LPF);
  constexpr double kQ = 0.9;
  eq[0].set(kLowShelf, 120, s.EQ[0], kQ);
  eq[1].set(kPeaking, 350, s.EQ[1], kQ);
  eq[2].set(kPeaking, 3000, s.EQ[2], kQ);
  eq[3].set(kHighShelf, 10000, s.EQ[3], kQ);
  desH.setPass(true, 5500);
  const double size = std::clamp(s.RevSize, 0.0, 1.0);
  for (auto& row : combs) {
    for (comb& cb : row) {
      cb.fb = 0.7 + 0.27 * size;
      cb.damp = 0.3;
    }
  }
}

namespace {

// The four combs of one side over a chunk: each sample's delayed values are
// summed in comb order into sum. Four independent feedback loops per sample
// keep the processor busy; the state lives in locals for the run.
void runCombs(std::array<comb, 4>& combs, const double* dry, double* sum, size_t m) {
  std::array<double*, 4> buf;
  std::array<size_t, 4> len, pos;
  std::array<double, 4> fb, damp, last;
  for (size_t k = 0; k < 4; ++k) {
    buf[k] = combs[k].buf.data();
    len[k] = combs[k].buf.size();
    pos[k] = combs[k].pos;
    fb[k] = combs[k].fb;
    damp[k] = combs[k].damp;
    last[k] = combs[k].last;
  }
  for (size_t j = 0; j < m; ++j) {
    const double feed = 0.15 * dry[j];
    double acc = 0;
#pragma GCC unroll 4
    for (size_t k = 0; k < 4; ++k) {
      const double t = buf[k][pos[k]];
      last[k] = damp[k] * last[k] + (1 - damp[k]) * t;
      buf[k][pos[k]] = fb[k] * last[k] + feed;
      if (++pos[k] == len[k]) pos[k] = 0;
      acc += t;
    }
    sum[j] = acc;
  }
  for (size_t k = 0; k < 4; ++k) {
    combs[k].pos = pos[k];
    combs[k].last = last[k];
  }
}

// One all-pass over a run of samples, in place.
void runAllpass(allpass& ap, double* x, size_t n) {
  double* const buf = ap.buf.data();
  const size_t len = ap.buf.size();
  size_t pos = ap.pos;
  for (size_t j = 0; j < n; ++j) {
    const double t = buf[pos];
    buf[pos] = x[j] + 0.5 * t;
    if (++pos == len) pos = 0;
    x[j] = t - x[j];
  }
  ap.pos = pos;
}

}  // namespace

void MicFX::Rest() {
  MutexLock lock(mu);
  restLocked();
}

void MicFX::restLocked() {
  gateEnv = 0;
  // A gate that is on has closed to its floor by now; one that is off has
  // opened fully.
  gateGain = s.GateDB <= -79 ? 1 : 0.03;
  gateHold = 0;
  desEnv = 0;
  compEnv = lin2db(0);  // what the detector falls to on silence
  auto clear = [](biquad& q) { q.z1[0] = q.z1[1] = q.z2[0] = q.z2[1] = 0; };
  for (biquad& q : hp) clear(q);
  for (biquad& q : lp) clear(q);
  for (biquad& q : eq) clear(q);
  clear(desH);
  // The lines too, also those of an echo or reverb switched off: a stale
  // tail from before the silence must not sound when it is switched on.
  std::fill(echo.begin(), echo.end(), 0.0);
  for (auto& row : combs) {
    for (comb& cb : row) {
      std::fill(cb.buf.begin(), cb.buf.end(), 0.0);
      cb.last = 0;
    }
  }
  for (auto& row : aps) {
    for (allpass& ap : row) std::fill(ap.buf.begin(), ap.buf.end(), 0.0);
  }
  silentBlocks = 0;
  resting = false;
}

// What still sounds in a silence: the filters and the lines of the stages
// in use (an unused line stays silent and Rest clears it).
bool MicFX::tailsDiedLocked() const {
  const auto filtersQuiet = [](const auto& sections) {
    return std::all_of(sections.begin(), sections.end(), stateBelow);
  };
  if (!filtersQuiet(hp) || !filtersQuiet(lp) || !filtersQuiet(eq) || !stateBelow(desH)) return false;
  if (s.EchoOn && !below(echo)) return false;
  if (s.RevOn && s.RevMix > 0) {
    for (const auto& row : combs) {
      for (const comb& cb : row) {
        if (std::fabs(cb.last) >= kTail || !below(cb.buf)) return false;
      }
    }
    for (const auto& row : aps) {
      for (const allpass& ap : row) {
        if (!below(ap.buf)) return false;
      }
    }
  }
  return true;
}

// The meters' fall over one block of silent output.
void MicFX::silentMetersLocked() {
  const double floor = lin2db(0);
  In = floor > In ? floor : 0.15 * floor + 0.85 * In;
  Out = floor > Out ? floor : 0.15 * floor + 0.85 * Out;
  GR = 0.7 * GR;
}

bool MicFX::SkipSilence() {
  MutexLock lock(mu);
  if (!s.Enabled) return false;
  if (!resting) {
    // The lines are scanned only once the output has been silent long
    // enough; from then on nothing changes them until Process runs again.
    if (silentBlocks < kRestBlocks || !tailsDiedLocked()) return false;
    resting = true;
  }
  silentMetersLocked();
  return true;
}

void MicFX::Process(std::span<int16_t> block) {
  MutexLock lock(mu);
  if (!s.Enabled) {
    In = Out = kSilentDb;
    GR = 0;
    return;
  }
  if (resting) restLocked();
  const size_t n = block.size() / 2;
  int16_t* const io = block.data();

  const double gAtt = std::exp(-1 / 88.2);    // gate opens in 2 ms
  const double gRel = std::exp(-1 / 5292.0);  // and closes in 120 ms
  const double r50 = std::exp(-1 / 2205.0);   // detector release, 50 ms
  const double gateThr = std::pow(10.0, s.GateDB / 20);
  const double desThr = std::pow(10.0, -1.6);  // -32 dB
  const auto delay = static_cast<size_t>(std::floor(44100 * std::clamp(s.EchoMs, 20.0, 990.0) / 1000));
  // Limited on both sides: below -1 (a hand-edited file) the line would grow
  // without bound and never recover. NaN takes the top, as it always did.
  const double echoFb = std::max(-0.9, std::min(0.9, s.EchoFb));
  const double echoMix = s.EchoMix;
  const double revMix = s.RevMix;
  const double deEss = s.DeEss;
  // Attack 5 ms, release 120 ms.
  const CompressorStage comp{std::exp(-1 / 220.5), std::exp(-1 / 5292.0), s.Thr, 1 - 1 / s.Ratio,
                             std::pow(10.0, s.Makeup / 20)};
  const bool cleanOn = s.CleanOn, lowPass = s.LPF < 19000, gateOff = s.GateDB <= -79;
  const bool eqOn = s.EQOn, deEssOn = s.CleanOn && s.DeEss > 0, compOn = s.CompOn;
  const bool echoOn = s.EchoOn, revOn = s.RevOn && s.RevMix > 0;
  const bool exact = exactGain;
  double inPeak = 0, outPeak = 0, maxGR = 0;

  // The chain runs stage by stage over chunks of the block. Every stage sees
  // exactly the per-sample sequence it would see frame by frame, but the
  // filter cascades get tight loops of their own, where the processor can
  // overlap one section's recurrence with the next section's.
  double* const w = work.data();
  for (size_t start = 0; start < n; start += kChunkFrames) {
    const size_t m = std::min(kChunkFrames, n - start);
    int16_t* const chunk = io + 2 * start;
    for (size_t j = 0; j < m; ++j) {
      double x = (static_cast<double>(chunk[2 * j]) + chunk[2 * j + 1]) / 2 / 32768;
      inPeak = std::max(inPeak, std::fabs(x));
      w[j] = x;
    }
    if (cleanOn) {
      if (lowPass) {
        runCascade<double, 4>({&hp[0], &hp[1], &lp[0], &lp[1]}, w, m);
      } else {
        runCascade<double, 2>({&hp[0], &hp[1]}, w, m);
      }
      double gEnv = gateEnv, gGain = gateGain;
      int hold = gateHold;
      for (size_t j = 0; j < m; ++j) {
        const double ax = std::fabs(w[j]);
        gEnv = ax > gEnv ? ax : gEnv * r50 + ax * (1 - r50);
        double target = 1;
        if (!gateOff) {
          if (gEnv > gateThr) {
            hold = 6615;  // 150 ms
          } else if (hold >= 1) {
            --hold;
          } else {
            target = 0.03;  // about -30 dB: the gate never mutes completely
          }
        }
        if (target > gGain) {
          gGain = gGain * gAtt + (1 - gAtt) * target;
        } else {
          gGain = gGain * gRel + (1 - gRel) * target;
        }
        w[j] *= gGain;
      }
      gateEnv = gEnv;
      gateGain = gGain;
      gateHold = hold;
    }
    if (eqOn) {
      runCascade<double, 4>({&eq[0], &eq[1], &eq[2], &eq[3]}, w, m);
    }
    // The de-esser and the compressor in passes over the chunk: the
    // detectors go sample by sample, but the level and gain conversions
    // between them run over the whole chunk as vector code. wet and rev,
    // filled only further down, hold the passes' intermediate values.
    if (deEssOn) {
      // Only the band above 5.5 kHz is turned down; the rest of the voice
      // passes untouched.
      double* const band = rev[0].data();
      double* const envs = rev[1].data();
      double* const red = wet.data();
      SectionPass<double> des(desH);
      double dEnv = desEnv;
      const double r50n = 1 - r50;
      for (size_t j = 0; j < m; ++j) {
        const double h = des.step(w[j]);
        const double ah = std::fabs(h);
        const bool rising = ah > dEnv;
        dEnv = rising ? 0.6 * dEnv + 0.4 * ah : dEnv * r50 + ah * r50n;
        band[j] = h;
        envs[j] = dEnv;
      }
      for (size_t j = 0; j < m; ++j) red[j] = envs[j] / desThr;
      des.store(desH);
      desEnv = dEnv;
      if (exact) {
        for (size_t j = 0; j < m; ++j) red[j] = -std::min(deEss, 0.8 * 20 * std::log10(red[j]));
        for (size_t j = 0; j < m; ++j) red[j] = std::pow(10.0, red[j] / 20);
      } else {
        fastLin2dbRun(red, red, m);
        for (size_t j = 0; j < m; ++j) red[j] = -std::min(deEss, 0.8 * red[j]);
        fastDb2linRun(red, red, m);
      }
      for (size_t j = 0; j < m; ++j) {
        if (envs[j] > desThr) w[j] = w[j] - (1 - red[j]) * band[j];
      }
    }
    if (compOn) {
      double* const gain = wet.data();
      for (size_t j = 0; j < m; ++j) gain[j] = std::fabs(w[j]);
      comp.gains(gain, m, compEnv, maxGR, exact);
      for (size_t j = 0; j < m; ++j) w[j] *= gain[j];
    }

    // w now holds the dry voice; wet gets the voice with its echo.
    double* const y = wet.data();
    if (echoOn) {
      double* const line = echo.data();
      size_t pos = echoPos;
      for (size_t j = 0; j < m; ++j) {
        const size_t rd = pos >= delay ? pos - delay : pos + kEchoLen - delay;
        const double e = line[rd];
        line[pos] = echoFb * e + w[j];
        if (++pos == kEchoLen) pos = 0;
        y[j] = w[j] + echoMix * e;
      }
      echoPos = pos;
    } else {
      std::copy_n(w, m, y);
    }

    if (revOn) {
      // Fed with the voice before the echo, so the repeats stay dry.
      for (int c = 0; c < 2; ++c) {
        double* const sum = rev[c].data();
        runCombs(combs[c], w, sum, m);
        for (allpass& ap : aps[c]) runAllpass(ap, sum, m);
      }
      for (size_t j = 0; j < m; ++j) {
        const double l = y[j] + revMix * rev[0][j];
        const double r = y[j] + revMix * rev[1][j];
        outPeak = std::max({outPeak, std::fabs(l), std::fabs(r)});
        // clamp16 saturates and truncates toward zero; a NaN from absurd
        // settings becomes silence instead of an undefined conversion.
        chunk[2 * j] = clamp16(static_cast<float>(l * 32768));
        chunk[2 * j + 1] = clamp16(static_cast<float>(r * 32768));
      }
    } else {
      for (size_t j = 0; j < m; ++j) {
        outPeak = std::max(outPeak, std::fabs(y[j]));
        const int16_t v = clamp16(static_cast<float>(y[j] * 32768));
        chunk[2 * j] = v;
        chunk[2 * j + 1] = v;
      }
    }
  }

  silentBlocks = inPeak == 0 && outPeak < kTail ? std::min(silentBlocks + 1, kRestBlocks) : 0;

  // Instant rise, smoothed fall, once per block.
  const double pin = lin2db(inPeak);
  In = pin > In ? pin : 0.15 * pin + 0.85 * In;
  const double pout = lin2db(outPeak);
  Out = pout > Out ? pout : 0.15 * pout + 0.85 * Out;
  GR = 0.7 * GR + 0.3 * maxGR;
}

void MicFX::UseExactGain(bool on) {
  MutexLock lock(mu);
  exactGain = on;
}

MicMeters MicFX::Meters() const {
  MutexLock lock(mu);
  return {In, GR, Out};
}

std::unique_ptr<MicFX> NewMicFX(const MicFXSettings& settings) {
  auto m = std::make_unique<MicFX>();
  m->Set(settings);
  return m;
}

}  // namespace zc
