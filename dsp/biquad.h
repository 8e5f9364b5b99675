#pragma once

// The second-order filter section of both processing chains, its two design
// routines, and the level conversion every detector uses. All arithmetic is
// 64-bit; every design assumes the programme rate of 44 100 Hz.

namespace zc {

// One transposed-direct-form-II section that can filter two channels with the
// same coefficients (state index 0: left or mono, 1: right). Created all zero.
// Designing rewrites the five coefficients only, never the state, so a section
// can be redesigned while audio runs through it without a click from cleared
// history.
struct biquad {
  double b0 = 0, b1 = 0, b2 = 0;  // feed-forward, already divided by a0
  double a1 = 0, a2 = 0;          // feedback, already divided by a0
  double z1[2] = {0, 0};
  double z2[2] = {0, 0};

  // Peaking or shelving section (the audio-EQ cookbook designs). kind 1 = low
  // shelf, 2 = high shelf, anything else = peaking. The frequency is not
  // limited: callers keep it below Nyquist. Allocates nothing.
  void set(int kind, double freq, double gainDB, double Q);

  // Second-order Butterworth-type high-pass or low-pass. The corner is
  // limited to 19 845 Hz (0.45 × 44 100), where the design is still sound.
  void setPass(bool highPass, double freq);

  // One sample through channel c. Real-time safe: five multiplications, four
  // additions, no branches.
  double step(int c, double x) {
    const double y = b0 * x + z1[c];
    z1[c] = b1 * x - a1 * y + z2[c];
    z2[c] = b2 * x - a2 * y;
    return y;
  }

  // The designed response in dB at a frequency in Hz (state is ignored).
  double responseDB(double freq) const;
  // The same at a frequency whose unit phasors were worked out once
  // (see phaseAt): a response over many sections then costs no trigonometry.
  struct Phase {
    double c1, s1, c2, s2;  // cos w, sin w, cos 2w, sin 2w
  };
  double responseDB(const Phase& p) const;
  static Phase phaseAt(double freq);
};

// Peaking / shelf kinds for biquad::set.
inline constexpr int kPeaking = 0;
inline constexpr int kLowShelf = 1;
inline constexpr int kHighShelf = 2;

// Highest corner that setPass designs at (0.45 × 44 100).
inline constexpr double kMaxPassFreq = 19845;

// A linear magnitude as decibels; below 1e-9 (including 0) gives -180, so a
// silent detector reads a finite level. Callers pass magnitudes only.
double lin2db(double x);

}  // namespace zc
