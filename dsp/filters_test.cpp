// Filter sections, curves, compressor styles, level conversion and the
// preset tables: the arithmetic here is fixed, so most checks are exact.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/eq.h"
#include "dsp/presets.h"

namespace zc {
namespace {

TEST(Biquad, ZeroGainSectionIsTransparentForEveryKind) {
  for (int kind : {kPeaking, kLowShelf, kHighShelf, 7}) {
    for (double f : {25.0, 1000.0, 16000.0}) {
      biquad q;
      q.set(kind, f, 0, 0.9);
      EXPECT_EQ(q.b0, 1.0) << kind << " " << f;
      EXPECT_EQ(q.b1, q.a1) << kind << " " << f;
      EXPECT_EQ(q.b2, q.a2) << kind << " " << f;
    }
  }
}

TEST(Biquad, DesignKeepsStateAndStepIsTransposedDirectForm) {
  biquad q;
  q.setPass(false, 1000);
  q.step(0, 0.5);
  q.step(1, -0.25);
  const double z1l = q.z1[0], z2r = q.z2[1];
  q.set(kPeaking, 500, 3, 2);
  EXPECT_EQ(q.z1[0], z1l);
  EXPECT_EQ(q.z2[1], z2r);

  biquad r;
  r.b0 = 2, r.b1 = 3, r.b2 = 5, r.a1 = 7, r.a2 = 11;
  // y = 2, z1 = 3 - 14 = -11, z2 = 5 - 22 = -17; then y = 2·0 - 11.
  EXPECT_EQ(r.step(0, 1), 2);
  EXPECT_EQ(r.step(0, 0), -11);
  EXPECT_EQ(r.step(1, 0), 0);  // the other channel has its own state
}

TEST(Biquad, PassCornerIsLimitedTo19845Hz) {
  auto coeffs = [](bool hp, double f) {
    biquad q;
    q.setPass(hp, f);
    return std::vector<double>{q.b0, q.b1, q.b2, q.a1, q.a2};
  };
  for (bool hp : {true, false}) {
    EXPECT_EQ(coeffs(hp, 20000), coeffs(hp, 19845));
    EXPECT_EQ(coeffs(hp, 1e9), coeffs(hp, 19845));
    EXPECT_NE(coeffs(hp, 19000), coeffs(hp, 19845));
  }
}

TEST(Biquad, PassSectionsAtDC) {
  for (double f : {20.0, 80.0, 3400.0, 19845.0}) {
    biquad hp, lp;
    hp.setPass(true, f);
    lp.setPass(false, f);
    // Halving and doubling are exact, so the high-pass numerator cancels to 0.
    EXPECT_EQ(hp.b0 + hp.b1 + hp.b2, 0.0) << f;
    // The low-pass numerator and denominator are rounded separately; at a
    // 20 Hz corner both are about 1.6e-5, so a few ulps become ~1e-11.
    EXPECT_NEAR((lp.b0 + lp.b1 + lp.b2) / (1 + lp.a1 + lp.a2), 1.0, 1e-9) << f;
  }
}

TEST(Biquad, PeakingSectionReachesItsGainAtTheCentre) {
  biquad q;
  q.set(kPeaking, 1000, 6, 2.15);
  // Cookbook peaking: |H| at the centre is exactly A² = 10^(G/20) in exact
  // arithmetic; rounding leaves ~1e-13 dB.
  EXPECT_NEAR(q.responseDB(1000), 6.0, 1e-9);
  biquad ls, hs;
  ls.set(kLowShelf, 120, 4, 0.9);
  hs.set(kHighShelf, 10000, -12, 0.9);
  EXPECT_NEAR(ls.responseDB(0.001), 4.0, 1e-6);  // shelf plateau at DC
  EXPECT_NEAR(hs.responseDB(22050), -12.0, 1e-6);  // and at Nyquist
}

TEST(Lin2db, Values) {
  EXPECT_EQ(lin2db(1), 0.0);
  EXPECT_EQ(lin2db(0), -180.0);
  EXPECT_EQ(lin2db(5e-10), -180.0);
  EXPECT_NEAR(lin2db(0.5), -6.0206, 1e-4);
  EXPECT_NEAR(lin2db(1e-9), -180.0, 1e-9);
  EXPECT_NEAR(lin2db(10), 20.0, 1e-12);
}

TEST(EqCurve, AtRoundsToHalfDecibelsAwayFromZero) {
  struct Case {
    double g, want;
  };
  // A flat curve interpolates to exactly its own gain, so only the rounding
  // is under test.
  for (Case c : {Case{2.25, 2.5}, {-2.25, -2.5}, {0.25, 0.5}, {-0.25, -0.5}, {2.24, 2.0}, {2.26, 2.5},
                 {0.74, 0.5}, {-0.76, -1.0}}) {
    const eqCurve flat{"x", {{100, c.g}, {1000, c.g}}};
    EXPECT_EQ(flat.at(50), c.want) << c.g;   // below the first point
    EXPECT_EQ(flat.at(300), c.want) << c.g;  // between
    EXPECT_EQ(flat.at(5000), c.want) << c.g; // above the last
  }
}

TEST(EqCurve, EmptyOnePointAndBreakPoints) {
  const eqCurve empty{"Plano", {}};
  const eqCurve one{"uno", {{1000, 3}}};
  const eqCurve two{"dos", {{100, -4}, {10000, 4}}};
  for (double f : {1.0, 20.0, 1000.0, 20000.0}) {
    EXPECT_EQ(empty.at(f), 0.0);
    EXPECT_EQ(one.at(f), 3.0);
  }
  EXPECT_EQ(two.at(100), -4.0);
  EXPECT_EQ(two.at(10000), 4.0);
  EXPECT_EQ(two.at(1000), 0.0);  // the log-frequency midpoint
  const eqCurve same{"igual", {{100, 1}, {100, 5}, {1000, 5}}};
  EXPECT_EQ(same.at(100), 1.0);  // at the first point: its own gain
  EXPECT_EQ(same.at(200), 5.0);  // a repeated frequency never divides by zero
}

TEST(EqCurve, ApplyCurveFillsBothLayouts) {
  ProcSettings s;
  s.EQOn = true;
  s.EQGain = 2;
  ApplyCurve(s, *findCurve("Suave"));
  EXPECT_EQ(s.EQ15, (std::array<double, 15>{2, 1.5, 1.5, 1, 0.5, 0, 0, 0, 0, 0, 0, 0.5, 1, 1.5, 1.5}));
  EXPECT_EQ(s.EQ31[0], 2.0);
  EXPECT_EQ(s.EQ31[30], 1.0);
  EXPECT_EQ(s.EQPreset, "Suave");
  EXPECT_TRUE(s.EQOn);  // untouched
  EXPECT_EQ(s.EQGain, 2.0);

  ApplyCurve(s, *findCurve("Voz"));
  EXPECT_EQ(s.EQ15,
            (std::array<double, 15>{-7.5, -6, -5, -2.5, -0.5, 0.5, 1, 1, 1.5, 2.5, 3, 3.5, 2.5, 1, -0.5}));

  ApplyCurve(s, eqCurves()[0]);
  EXPECT_EQ(s.EQ15, (std::array<double, 15>{}));
  EXPECT_EQ(s.EQ31, (std::array<double, 31>{}));
  EXPECT_EQ(s.EQPreset, "Plano");
}

TEST(EqBands, ViewFollowsBandsAndWritesThrough) {
  ProcSettings s;
  s.Bands = 31;
  auto v = EQBands(s);
  ASSERT_EQ(v.freqs.size(), 31u);
  EXPECT_EQ(v.freqs[30], 20000.0);
  v.gains[3] = 4.5;
  EXPECT_EQ(s.EQ31[3], 4.5);
  for (int bands : {15, 20, 0, -31}) {
    s.Bands = bands;
    EXPECT_EQ(EQBands(s).freqs.size(), 15u) << bands;
    EXPECT_EQ(EQBands(s).gains.data(), s.EQ15.data());
  }
}

TEST(CompStyle, ApplyCopiesDynamicsOnly) {
  ProcSettings s;
  s.CompOn = false;
  s.AGCTarget = -16;
  s.EQ15[0] = 3;
  ApplyCompStyle(s, *findCompStyle("Potente"));
  EXPECT_EQ(s.Threshold, -24);
  EXPECT_EQ(s.Ratio, 5);
  EXPECT_EQ(s.AttackMs, 5);
  EXPECT_EQ(s.ReleaseMs, 180);
  EXPECT_EQ(s.Makeup, 8);
  EXPECT_EQ(s.Ceiling, -0.5);
  EXPECT_EQ(s.CompStyle, "Potente");
  EXPECT_FALSE(s.CompOn);
  EXPECT_EQ(s.AGCTarget, -16);
  EXPECT_EQ(s.EQ15[0], 3);
}

TEST(Presets, TablesAndLookups) {
  EXPECT_EQ(eqCurves().size(), 7u);
  EXPECT_EQ(compStyles().size(), 4u);
  ASSERT_EQ(procPresets().size(), 5u);
  ASSERT_EQ(micPresets().size(), 6u);
  EXPECT_EQ(findCurve("suave"), nullptr);  // exact, byte for byte
  EXPECT_EQ(findProcPreset("Radio FM (sonrisa)"), nullptr);
  EXPECT_EQ(findMicPreset("Teléfono"), &micPresets()[5]);
  EXPECT_EQ(findCurve("Más graves"), &eqCurves()[5]);
  for (const auto& p : procPresets()) {
    EXPECT_EQ(p.S.Preset, p.Name);
    EXPECT_TRUE(p.S.Enabled && p.S.LimitOn);
    EXPECT_EQ(p.S.Bands, 15);
    EXPECT_EQ(p.S.EQGain, 0);
  }
  for (const auto& p : micPresets()) {
    EXPECT_EQ(p.S.Preset, p.Name);
    EXPECT_TRUE(p.S.Enabled && p.S.CleanOn && p.S.EQOn && p.S.CompOn);
    // Only the telephone voice is band-limited and has no de-esser.
    EXPECT_EQ(p.S.LPF < 19000, p.Name == "Teléfono") << p.Name;
    EXPECT_EQ(p.S.DeEss == 0, p.Name == "Teléfono") << p.Name;
  }
}

TEST(Presets, ProcessorPresetsCarryCurveAndStyle) {
  const ProcSettings& suave = procPresets()[1].S;
  EXPECT_EQ(suave.Threshold, -18);
  EXPECT_EQ(suave.Ratio, 2.5);
  EXPECT_EQ(suave.AttackMs, 20);
  EXPECT_EQ(suave.ReleaseMs, 300);
  EXPECT_EQ(suave.Makeup, 3);
  EXPECT_EQ(suave.Ceiling, -1);
  EXPECT_EQ(suave.CompStyle, "Suave");
  EXPECT_EQ(suave.EQPreset, "Suave");
  EXPECT_EQ(suave.EQ31[0], 2);
  EXPECT_EQ(suave.EQ31[30], 1);
  EXPECT_TRUE(suave.EQOn && suave.AGCOn && suave.CompOn);
  EXPECT_EQ(suave.AGCTarget, -16);

  const ProcSettings& plano = procPresets()[0].S;
  EXPECT_FALSE(plano.EQOn || plano.AGCOn || plano.CompOn);
  EXPECT_EQ(plano.Ceiling, -1);
  EXPECT_EQ(plano.CompStyle, "Suave");
  EXPECT_EQ(plano.EQPreset, "Plano");

  EXPECT_EQ(procPresets()[2].S.EQPreset, "Radio FM (sonrisa)");
  EXPECT_EQ(procPresets()[2].S.AGCTarget, -14);
  EXPECT_EQ(procPresets()[4].S.CompStyle, "Voz");
}

TEST(Presets, MicrophonePresetValues) {
  const MicFXSettings& est = findMicPreset("Estadio")->S;
  EXPECT_TRUE(est.RevOn && est.EchoOn);
  EXPECT_EQ(est.RevSize, 0.85);
  EXPECT_EQ(est.EchoMs, 320);
  EXPECT_EQ(est.EQ, (std::array<double, 4>{2, 0, 3, 2}));
  const MicFXSettings& tel = findMicPreset("Teléfono")->S;
  EXPECT_EQ(tel.HPF, 300);
  EXPECT_EQ(tel.EQ, (std::array<double, 4>{-12, -4, 6, -12}));
  const MicFXSettings& pod = findMicPreset("Podcast")->S;
  EXPECT_EQ(pod.GateDB, -50);
  EXPECT_EQ(pod.Ratio, 3.5);
  EXPECT_FALSE(pod.RevOn || pod.EchoOn);
}

TEST(Presets, Defaults) {
  ProcSettings p = procPresets()[1].S;
  p.Enabled = false;
  EXPECT_EQ(DefaultProc(), p);
  MicFXSettings m = micPresets()[0].S;
  m.Enabled = false;
  EXPECT_EQ(DefaultMicFX(), m);
  EXPECT_EQ(DefaultMicFX().Preset, "Natural");
}

}  // namespace
}  // namespace zc
