/*
 * Samples named curves at the band centres and copies the resulting gains, or a style's dynamics
 * values, into ProcSettings, whose gains the band views expose in place.
 */
#include "dsp/eq.h"

#include <cmath>

namespace zc {

double eqCurve::at(double x) const {
  if (Pts.empty()) return 0;
  // Stands when the loop finds no point at or above x.
  double g = Pts.back().second;
  if (x <= Pts.front().first) {
    g = Pts.front().second;
  } else {
    for (size_t k = 1; k < Pts.size(); ++k) {
      const auto [fk, gk] = Pts[k];
      if (fk >= x) {
        const auto [fp, gp] = Pts[k - 1];
        // Between (100 Hz, 0 dB) and (400 Hz, 6 dB), x = 200 gives log 2 / log 4 = 0.5, so 3 dB.
        g = gp + (gk - gp) * std::log(x / fp) / std::log(fk / fp);
        break;
      }
    }
  }
  // std::round takes halves away from zero: 2.25 dB reads 2.5, -2.25 dB -2.5.
  return std::round(2 * g) / 2;
}

// The gains span points into s, so the view must not outlive it.
BandView EQBands(ProcSettings& s) {
  if (s.Bands == 31) return {bands31, s.EQ31};
  return {bands15, s.EQ15};
}

ConstBandView EQBands(const ProcSettings& s) {
  if (s.Bands == 31) return {bands31, s.EQ31};
  return {bands15, s.EQ15};
}

void ApplyCurve(ProcSettings& s, const eqCurve& curve) {
  // Each layout samples the curve itself, so neither inherits the other's rounding.
  for (size_t i = 0; i < bands15.size(); ++i) s.EQ15[i] = curve.at(bands15[i]);
  for (size_t i = 0; i < bands31.size(); ++i) s.EQ31[i] = curve.at(bands31[i]);
  s.EQPreset = curve.Name;
}

void ApplyCompStyle(ProcSettings& s, const compStyle& style) {
  s.Threshold = style.Thr;
  s.Ratio = style.Ratio;
  s.AttackMs = style.Atk;
  s.ReleaseMs = style.Rel;
  s.Makeup = style.Makeup;
  s.Ceiling = style.Cei;
  s.CompStyle = style.Name;
}

}  // namespace zc
