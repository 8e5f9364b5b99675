#pragma once

// Biquad cascades run over a chunk of samples in one pass, for the render
// thread. Each section sees exactly the sample sequence that biquad::step
// would give it, with the same arithmetic in the same order, so the output is
// bit for bit that of the sample-by-sample cascade. What changes is the
// speed: the coefficients and state live in registers for the pass (not in
// memory that the chunk could alias), and the processor overlaps the
// sections' recurrences instead of waiting on one at a time.

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "dsp/biquad.h"

namespace zc {

// Left and right as one SSE2 register pair. Packed arithmetic rounds every
// lane exactly as the scalar code would (there is no fused multiply-add in
// the baseline x86-64 instruction set).
typedef double stereo __attribute__((vector_size(16)));

// One section for a pass: V = double filters the mono (left) channel, V =
// stereo both channels side by side.
template <class V>
struct SectionPass {
  V b0{}, b1{}, b2{}, a1{}, a2{}, z1{}, z2{};

  SectionPass() = default;
  explicit SectionPass(const biquad& q) {
    if constexpr (std::is_same_v<V, stereo>) {
      b0 = V{q.b0, q.b0};
      b1 = V{q.b1, q.b1};
      b2 = V{q.b2, q.b2};
      a1 = V{q.a1, q.a1};
      a2 = V{q.a2, q.a2};
      z1 = V{q.z1[0], q.z1[1]};
      z2 = V{q.z2[0], q.z2[1]};
    } else {
      b0 = q.b0, b1 = q.b1, b2 = q.b2, a1 = q.a1, a2 = q.a2;
      z1 = q.z1[0];
      z2 = q.z2[0];
    }
  }

  // The arithmetic of biquad::step.
  V step(V x) {
    const V y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }

  void store(biquad& q) const {
    if constexpr (std::is_same_v<V, stereo>) {
      q.z1[0] = z1[0];
      q.z1[1] = z1[1];
      q.z2[0] = z2[0];
      q.z2[1] = z2[1];
    } else {
      q.z1[0] = z1;
      q.z2[0] = z2;
    }
  }
};

// G sections in cascade over m frames of w in place: mono samples (V =
// double) or interleaved stereo frames (V = stereo). Up to four sections per
// pass fit the registers. Allocates nothing.
template <class V, size_t G>
void runCascade(const std::array<biquad*, G>& q, double* w, size_t m) {
  static_assert(G >= 1 && G <= 4, "more sections per pass spill registers");
  std::array<SectionPass<V>, G> p;
  for (size_t k = 0; k < G; ++k) p[k] = SectionPass<V>(*q[k]);
  constexpr size_t kWidth = sizeof(V) / sizeof(double);
  for (size_t j = 0; j < m; ++j) {
    V x;
    std::memcpy(&x, w + kWidth * j, sizeof x);
#pragma GCC unroll 4
    for (size_t k = 0; k < G; ++k) x = p[k].step(x);
    std::memcpy(w + kWidth * j, &x, sizeof x);
  }
  for (size_t k = 0; k < G; ++k) p[k].store(*q[k]);
}

// The G consecutive sections from `first`, for runCascade.
template <size_t G>
std::array<biquad*, G> sectionsFrom(biquad* first) {
  std::array<biquad*, G> q;
  for (size_t k = 0; k < G; ++k) q[k] = first + k;
  return q;
}

// Every section of an equaliser, in order, over m interleaved stereo frames
// of w in place. Two forms: the SSE2 one above (bit for bit the
// sample-by-sample cascade, four sections per pass), and on processors with
// AVX2 and FMA one with fused multiply-adds, whose single rounding per
// multiply-add leaves the programme within -100 dBFS of the other (tested).
// The FMA form runs up to eight sections per pass, two per 256-bit register
// with the second a frame behind the first, and a last one to four sections
// in 128-bit registers; both give the same bits. The form is chosen once from the
// processor; allocates nothing.
void runStereoCascade(biquad* sections, size_t count, double* w, size_t m);

// Which form runStereoCascade uses on this machine.
enum class CascadeForm { SSE2, FMA };
CascadeForm cascadeForm();

// Tests only: true makes runStereoCascade use the SSE2 form whatever the
// processor offers; false goes back to the detected form. Set it while no
// render runs.
void forceSSE2Cascade(bool on);

// Tests only: true makes the FMA form run every section in 128-bit registers,
// four per pass, instead of skewed pairs in 256-bit ones, so that the two
// can be compared; false goes back. Set it while no render runs.
void forceUnskewedCascade(bool on);

}  // namespace zc
