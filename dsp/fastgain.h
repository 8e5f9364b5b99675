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
#include <cstddef>
#include <cstdint>
#include <limits>

#include "dsp/biquad.h"

namespace zc {

// log2 of a positive normal number. Written without branches (the mantissa
// is centred with a select), so that a loop over a run of levels becomes
// vector code and a detector's random levels cost no mispredicted jumps.
inline double fastLog2(double x) {
  const auto bits = std::bit_cast<uint64_t>(x);
  // The exponent field as a double, exactly: 2^52 + field, less 2^52 + 1023.
  double e = std::bit_cast<double>((bits >> 52) | 0x4330'0000'0000'0000ULL) - (4503599627370496.0 + 1023);
  double m = std::bit_cast<double>((bits & 0x000f'ffff'ffff'ffffULL) | 0x3ff0'0000'0000'0000ULL);  // [1, 2)
  // Centre the mantissa on 1: [0.707, 1.414).
  const bool high = m > 1.4142135623730951;
  m = high ? m * 0.5 : m;
  e = high ? e + 1 : e;
  // ln m = 2 atanh s with s = (m - 1) / (m + 1), |s| ≤ 0.1716; the series
  // to s^7 leaves an error below 3e-8 (3e-7 dB). Evaluated in two halves
  // (Estrin) so that the steps do not all wait on each other.
  const double s = (m - 1) / (m + 1);
  const double s2 = s * s;
  const double ln = 2 * s * ((1 + s2 * (1.0 / 3)) + (s2 * s2) * (1.0 / 5 + s2 * (1.0 / 7)));
  return e + ln * 1.4426950408889634;  // 1 / ln 2
}

// 2^y for -1000 < y < 1000, without branches.
inline double fastExp2InRange(double y) {
  // Round to the nearest integer without a library call: adding 1.5 × 2^52
  // leaves no fraction bits in the sum, whose low bits then hold the integer
  // itself.
  constexpr double kRound = 6755399441055744.0;
  const double shifted = y + kRound;
  const double n = shifted - kRound;
  const auto ni = static_cast<int64_t>(std::bit_cast<uint64_t>(shifted) - std::bit_cast<uint64_t>(kRound));
  const double t = (y - n) * 0.6931471805599453;  // |t| ≤ ln 2 / 2
  // e^t to t^6: the error is below 1.3e-7 relative (1.1e-6 dB). Estrin's
  // grouping again.
  const double t2 = t * t;
  const double p = ((1 + t) + t2 * (1.0 / 2 + t * (1.0 / 6))) +
                   (t2 * t2) * ((1.0 / 24 + t * (1.0 / 120)) + t2 * (1.0 / 720));
  const auto scale = std::bit_cast<double>(static_cast<uint64_t>(ni + 1023) << 52);
  return p * scale;
}

// 2^y.
inline double fastExp2(double y) {
  // Far outside what a gain can be (and NaN): the library's answer.
  if (!(y > -1000 && y < 1000)) return std::exp2(y);
  return fastExp2InRange(y);
}

// lin2db: a magnitude in dB, -180 below 1e-9; infinity and NaN stay as
// they are (as 20 log10 leaves them). No branches.
inline double fastLin2db(double x) {
  const double dB = 6.020599913279624 * fastLog2(x);  // 20 log10 2
  return x < 1e-9 ? -180.0 : x <= std::numeric_limits<double>::max() ? dB : x;
}

// 10^(dB/20): a level in dB as a linear factor.
inline double fastDb2lin(double dB) { return fastExp2(dB * 0.16609640474436813); }  // log2(10) / 20

// The same conversions over a run of n values, out[i] from in[i] (out may
// be in), bit for bit what the single forms give. These are the detectors'
// hot loops: they run as vector code, four values at a time where the
// processor has AVX2. Allocate nothing.
void fastLin2dbRun(const double* in, double* out, size_t n);
void fastDb2linRun(const double* in, double* out, size_t n);

}  // namespace zc
