#pragma once

// Level and gain conversions for the per-sample detectors of the
// compressors and the de-esser. Written out with log10 and pow they cost
// more than the rest of a compressor's sample together; these take the
// exponent from the number's bits and a short polynomial for the rest, in
// plain 64-bit arithmetic (no table, nothing to allocate).
//
// Accuracy, checked over their whole range by the tests: fastLin2db within
// 1e-6 dB of lin2db, fastDb2lin within a relative 2e-7 (2e-6 dB) of
// 10^(dB/20). A compressor's gain moves by no more than that, four orders
// below the 0.01 dB that anyone could hear; the programme moves by less than
// -100 dBFS.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/biquad.h"

namespace zc {

// log2 of a positive normal number.
inline double fastLog2(double x) {
  const auto bits = std::bit_cast<uint64_t>(x);
  int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  double m = std::bit_cast<double>((bits & 0x000f'ffff'ffff'ffffULL) | 0x3ff0'0000'0000'0000ULL);  // [1, 2)
  if (m > 1.4142135623730951) {  // centre the mantissa on 1: [0.707, 1.414)
    m *= 0.5;
    ++e;
  }
  // ln m = 2 atanh s with s = (m - 1) / (m + 1), |s| ≤ 0.1716; the series
  // to s^7 leaves an error below 3e-8 (3e-7 dB). Evaluated in two halves
  // (Estrin) so that the steps do not all wait on each other.
  const double s = (m - 1) / (m + 1);
  const double s2 = s * s;
  const double ln = 2 * s * ((1 + s2 * (1.0 / 3)) + (s2 * s2) * (1.0 / 5 + s2 * (1.0 / 7)));
  return e + ln * 1.4426950408889634;  // 1 / ln 2
}

// 2^y.
inline double fastExp2(double y) {
  // Far outside what a gain can be (and NaN): the library's answer.
  if (!(y > -1000 && y < 1000)) return std::exp2(y);
  // Round to the nearest integer without a library call: adding 1.5 × 2^52
  // leaves no fraction bits in the sum.
  constexpr double kRound = 6755399441055744.0;
  const double n = (y + kRound) - kRound;
  const double t = (y - n) * 0.6931471805599453;  // |t| ≤ ln 2 / 2
  // e^t to t^6: the error is below 1.3e-7 relative (1.1e-6 dB). Estrin's
  // grouping again.
  const double t2 = t * t;
  const double p = ((1 + t) + t2 * (1.0 / 2 + t * (1.0 / 6))) +
                   (t2 * t2) * ((1.0 / 24 + t * (1.0 / 120)) + t2 * (1.0 / 720));
  const auto scale = std::bit_cast<double>(static_cast<uint64_t>(static_cast<int64_t>(n) + 1023) << 52);
  return p * scale;
}

// lin2db: a magnitude in dB, -180 below 1e-9.
inline double fastLin2db(double x) {
  if (x < 1e-9) return lin2db(x);
  if (!(x <= std::numeric_limits<double>::max())) return 20 * std::log10(x);  // inf, NaN
  return 6.020599913279624 * fastLog2(x);  // 20 log10 2
}

// 10^(dB/20): a level in dB as a linear factor.
inline double fastDb2lin(double dB) { return fastExp2(dB * 0.16609640474436813); }  // log2(10) / 20

}  // namespace zc
