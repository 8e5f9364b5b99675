/*
 * Designs second-order filter sections and evaluates their response. set and setPass turn a
 * frequency in Hz into coefficients divided by a0; step and responseDB both rely on that division,
 * since the section does not store a0.
 */
#include "dsp/biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "common/sample.h"

namespace zc {

void biquad::set(int kind, double freq, double gainDB, double Q) {
  // A is the square root of the linear gain, hence 40 and not 20: +12 dB gives A ≈ 2 and a peak
  // gain of A² ≈ 4.
  const double A = std::pow(10.0, gainDB / 40);
  const double w0 = 2 * std::numbers::pi * freq / kSampleRate;
  const double cw = std::cos(w0);
  const double alpha = std::sin(w0) / (2 * Q);
  const double s = 2 * std::sqrt(A) * alpha;
  double rb0, rb1, rb2, ra0, ra1, ra2;
  if (kind == kLowShelf) {
    rb0 = A * ((A + 1) - (A - 1) * cw + s);
    rb1 = 2 * A * ((A - 1) - (A + 1) * cw);
    rb2 = A * ((A + 1) - (A - 1) * cw - s);
    ra0 = (A + 1) + (A - 1) * cw + s;
    ra1 = -2 * ((A - 1) + (A + 1) * cw);
    ra2 = (A + 1) + (A - 1) * cw - s;
  } else if (kind == kHighShelf) {
    rb0 = A * ((A + 1) + (A - 1) * cw + s);
    rb1 = -2 * A * ((A - 1) + (A + 1) * cw);
    rb2 = A * ((A + 1) + (A - 1) * cw - s);
    ra0 = (A + 1) - (A - 1) * cw + s;
    ra1 = 2 * ((A - 1) - (A + 1) * cw);
    ra2 = (A + 1) - (A - 1) * cw - s;
  } else {
    // At 0 dB A is 1, so numerator and denominator match and the response is flat.
    rb0 = 1 + alpha * A;
    rb1 = -2 * cw;
    rb2 = 1 - alpha * A;
    ra0 = 1 + alpha / A;
    ra1 = -2 * cw;
    ra2 = 1 - alpha / A;
  }
  b0 = rb0 / ra0;
  b1 = rb1 / ra0;
  b2 = rb2 / ra0;
  a1 = ra1 / ra0;
  a2 = ra2 / ra0;
}

void biquad::setPass(bool highPass, double freq) {
  const double f = std::min(freq, kMaxPassFreq);
  const double w0 = 2 * std::numbers::pi * f / kSampleRate;
  const double cw = std::cos(w0);
  // Q = 1/√2, written with the divisor 1.4142 as the sound was tuned with.
  const double alpha = std::sin(w0) / 1.4142;
  const double a0 = 1 + alpha;
  // The high-pass numerator sums to zero at 0 Hz; the low-pass one cancels at Nyquist.
  if (highPass) {
    b0 = b2 = (1 + cw) / 2 / a0;
    b1 = -(1 + cw) / a0;
  } else {
    b0 = b2 = (1 - cw) / 2 / a0;
    b1 = (1 - cw) / a0;
  }
  a1 = -2 * cw / a0;
  a2 = (1 - alpha) / a0;
}

biquad::Phase biquad::phaseAt(double freq) {
  const double w = 2 * std::numbers::pi * freq / kSampleRate;
  return {std::cos(w), std::sin(w), std::cos(2 * w), std::sin(2 * w)};
}

double biquad::responseDB(double freq) const { return responseDB(phaseAt(freq)); }

double biquad::responseDB(const Phase& p) const {
  const double c1 = p.c1, s1 = p.s1, c2 = p.c2, s2 = p.s2;
  // N = b0 + b1·e^(-iw) + b2·e^(-2iw), D likewise; e^(-iw) = c1 - i·s1.
  const double nr = b0 + b1 * c1 + b2 * c2, ni = -(b1 * s1 + b2 * s2);
  const double dr = 1 + a1 * c1 + a2 * c2, di = -(a1 * s1 + a2 * s2);
  // The factor is 10, not 20, because the ratio is of squared magnitudes.
  return 10 * std::log10((nr * nr + ni * ni) / (dr * dr + di * di));
}

double lin2db(double x) {
  // 20·log10(1e-9) is -180, so the level does not jump at the limit.
  if (x < 1e-9) return -180;
  return 20 * std::log10(x);
}

}  // namespace zc
