#include "dsp/micfx.h"

#include <algorithm>
#include <cmath>

#include "common/sample.h"

namespace zc {

namespace {

// Delay lengths in samples. The right channel's lines are each 23 samples
// longer than the left's: that spread is what makes the reverb stereo. These
// are the first four comb and first two all-pass tunings of Freeverb.
constexpr size_t kCombLen[2][4] = {{1116, 1188, 1277, 1356}, {1139, 1211, 1300, 1379}};
constexpr size_t kAllpassLen[2][2] = {{556, 441}, {579, 464}};

}  // namespace

MicFX::MicFX() : echo(kEchoLen, 0.0) {
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < 4; ++k) combs[c][k].buf.assign(kCombLen[c][k], 0.0);
    for (int a = 0; a < 2; ++a) aps[c][a].buf.assign(kAllpassLen[c][a], 0.0);
  }
}

MicFXSettings MicFX::Settings() const {
  std::lock_guard lock(mu);
  return s;
}

void MicFX::Set(const MicFXSettings& settings) {
  std::lock_guard lock(mu);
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

void MicFX::Process(std::span<int16_t> block) {
  std::lock_guard lock(mu);
  if (!s.Enabled) {
    In = GR = Out = 0;
    return;
  }
  const size_t n = block.size() / 2;
  int16_t* const io = block.data();

  const double gAtt = std::exp(-1 / 88.2);    // gate opens in 2 ms
  const double gRel = std::exp(-1 / 5292.0);  // and closes in 120 ms
  const double r50 = std::exp(-1 / 2205.0);   // detector release, 50 ms
  const double cAtt = std::exp(-1 / 220.5);   // compressor attack, 5 ms
  const double cRel = std::exp(-1 / 5292.0);  // compressor release, 120 ms
  const double gateThr = std::pow(10.0, s.GateDB / 20);
  const double desThr = std::pow(10.0, -1.6);  // -32 dB
  const double makeup = std::pow(10.0, s.Makeup / 20);
  const auto delay = static_cast<size_t>(std::floor(44100 * std::clamp(s.EchoMs, 20.0, 990.0) / 1000));
  const double echoFb = std::min(0.9, s.EchoFb);
  const double echoMix = s.EchoMix;
  const double revMix = s.RevMix;
  const double thr = s.Thr, slope = 1 - 1 / s.Ratio, deEss = s.DeEss;
  const bool cleanOn = s.CleanOn, lowPass = s.LPF < 19000, gateOff = s.GateDB <= -79;
  const bool eqOn = s.EQOn, deEssOn = s.CleanOn && s.DeEss > 0, compOn = s.CompOn;
  const bool echoOn = s.EchoOn, revOn = s.RevOn && s.RevMix > 0;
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
      for (size_t j = 0; j < m; ++j) w[j] = hp[1].step(0, hp[0].step(0, w[j]));
      if (lowPass) {
        for (size_t j = 0; j < m; ++j) w[j] = lp[1].step(0, lp[0].step(0, w[j]));
      }
      for (size_t j = 0; j < m; ++j) {
        const double ax = std::fabs(w[j]);
        gateEnv = ax > gateEnv ? ax : gateEnv * r50 + ax * (1 - r50);
        double target = 1;
        if (!gateOff) {
          if (gateEnv > gateThr) {
            gateHold = 6615;  // 150 ms
          } else if (gateHold >= 1) {
            --gateHold;
          } else {
            target = 0.03;  // about -30 dB: the gate never mutes completely
          }
        }
        if (target > gateGain) {
          gateGain = gateGain * gAtt + (1 - gAtt) * target;
        } else {
          gateGain = gateGain * gRel + (1 - gRel) * target;
        }
        w[j] *= gateGain;
      }
    }
    if (eqOn) {
      for (size_t j = 0; j < m; ++j) w[j] = eq[3].step(0, eq[2].step(0, eq[1].step(0, eq[0].step(0, w[j]))));
    }
    for (size_t j = 0; j < m; ++j) {
      double x = w[j];

      if (deEssOn) {
        // Only the band above 5.5 kHz is turned down; the rest of the voice
        // passes untouched.
        const double h = desH.step(0, x);
        const double ah = std::fabs(h);
        desEnv = ah > desEnv ? 0.6 * desEnv + 0.4 * ah : desEnv * r50 + ah * (1 - r50);
        if (desEnv > desThr) {
          const double red = std::min(deEss, 0.8 * 20 * std::log10(desEnv / desThr));
          x = x - (1 - std::pow(10.0, -red / 20)) * h;
        }
      }

      if (compOn) {
        const double level = lin2db(std::fabs(x));
        if (level > compEnv) {
          compEnv = (1 - cAtt) * level + compEnv * cAtt;
        } else {
          compEnv = (1 - cRel) * level + compEnv * cRel;
        }
        const double over = compEnv - thr;
        const double gr = over > 0 ? slope * over : 0;
        maxGR = std::max(maxGR, gr);
        // Below the threshold the gain is the make-up alone (10^0 is exactly 1).
        x *= gr > 0 ? std::pow(10.0, -gr / 20) * makeup : makeup;
      }

      const double dry = x;
      double y = x;
      if (echoOn) {
        const size_t rd = echoPos >= delay ? echoPos - delay : echoPos + kEchoLen - delay;
        const double e = echo[rd];
        echo[echoPos] = echoFb * e + x;
        if (++echoPos == kEchoLen) echoPos = 0;
        y = x + echoMix * e;
      }

      double ch[2] = {y, y};
      if (revOn) {
        // Fed with the voice before the echo, so the repeats stay dry.
        const double feed = 0.15 * dry;
        for (int c = 0; c < 2; ++c) {
          double sum = 0;
          for (comb& cb : combs[c]) {
            const double t = cb.buf[cb.pos];
            cb.last = cb.damp * cb.last + (1 - cb.damp) * t;
            cb.buf[cb.pos] = cb.fb * cb.last + feed;
            if (++cb.pos == cb.buf.size()) cb.pos = 0;
            sum += t;
          }
          for (allpass& ap : aps[c]) {
            const double t = ap.buf[ap.pos];
            ap.buf[ap.pos] = sum + 0.5 * t;
            if (++ap.pos == ap.buf.size()) ap.pos = 0;
            sum = t - sum;
          }
          ch[c] = y + revMix * sum;
        }
      }

      outPeak = std::max({outPeak, std::fabs(ch[0]), std::fabs(ch[1])});
      // clamp16 saturates and truncates toward zero; a NaN from absurd
      // settings becomes silence instead of an undefined conversion.
      chunk[2 * j] = clamp16(static_cast<float>(ch[0] * 32768));
      chunk[2 * j + 1] = clamp16(static_cast<float>(ch[1] * 32768));
    }
  }

  // Instant rise, smoothed fall, once per block.
  const double pin = lin2db(inPeak);
  In = pin > In ? pin : 0.15 * pin + 0.85 * In;
  const double pout = lin2db(outPeak);
  Out = pout > Out ? pout : 0.15 * pout + 0.85 * Out;
  GR = 0.7 * GR + 0.3 * maxGR;
}

MicMeters MicFX::Meters() const {
  std::lock_guard lock(mu);
  return {In, GR, Out};
}

std::unique_ptr<MicFX> NewMicFX(const MicFXSettings& settings) {
  auto m = std::make_unique<MicFX>();
  m->Set(settings);
  return m;
}

}  // namespace zc
