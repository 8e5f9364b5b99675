#pragma once

// Graphic-equaliser band layouts, named equaliser curves and compressor
// styles, and how they are copied into the processor's settings.

#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dsp/settings.h"

namespace zc {

// ISO preferred centres in 2/3-octave and 1/3-octave steps. Band i of a
// layout is index i of ProcSettings::EQ15 / EQ31.
inline constexpr std::array<double, 15> bands15 = {25,   40,   63,   100,  160,  250,   400,  630,
                                                   1000, 1600, 2500, 4000, 6300, 10000, 16000};
inline constexpr std::array<double, 31> bands31 = {
    20,   25,   31.5, 40,   50,   63,   80,   100,  125,  160,   200,   250,   315,   400,   500,  630,
    800,  1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500, 16000, 20000};

// A named equaliser shape: break points (Hz, dB) in ascending frequency.
struct eqCurve {
  std::string Name;
  std::vector<std::pair<double, double>> Pts;

  // The gain in dB at frequency x: the first gain below the first point, the
  // last above the last, linear in log-frequency between, rounded to the
  // nearest half decibel (halves away from zero). Two points at the same
  // frequency cannot divide by zero: the search stops at the first point at
  // or above x, and the point before it always lies below x.
  double at(double x) const;
};

// A named set of compressor and limiter values.
struct compStyle {
  std::string Name;
  double Thr;     // dB
  double Ratio;   // x:1
  double Atk;     // ms
  double Rel;     // ms
  double Makeup;  // dB
  double Cei;     // dB
};

// The band layout selected by Bands (31, else 15) and a view of its gains:
// writing through gains changes the settings.
struct BandView {
  std::span<const double> freqs;
  std::span<double> gains;
};
struct ConstBandView {
  std::span<const double> freqs;
  std::span<const double> gains;
};
BandView EQBands(ProcSettings& s);
ConstBandView EQBands(const ProcSettings& s);

// Fills both layouts' gains from the curve (so switching layouts later shows
// the same curve) and names it in EQPreset. Nothing else changes.
void ApplyCurve(ProcSettings& s, const eqCurve& curve);

// Copies the style's dynamics values and names it in CompStyle. Switches,
// the AGC target and the equaliser are untouched.
void ApplyCompStyle(ProcSettings& s, const compStyle& style);

}  // namespace zc
