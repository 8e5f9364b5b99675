#include "dsp/cascade.h"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zc {

namespace {

void runSSE2(biquad* q, size_t count, double* w, size_t m) {
  size_t k = 0;
  for (; k + 4 <= count; k += 4) runCascade<stereo>(sectionsFrom<4>(q + k), w, m);
  switch (count - k) {
    case 3: runCascade<stereo>(sectionsFrom<3>(q + k), w, m); break;
    case 2: runCascade<stereo>(sectionsFrom<2>(q + k), w, m); break;
    case 1: runCascade<stereo>(sectionsFrom<1>(q + k), w, m); break;
    default: break;
  }
}

#if defined(__x86_64__)

// The same cascade with fused multiply-adds: three per section and sample
// instead of five multiplications and four additions, each rounded once.
// The arithmetic is spelt out with intrinsics so that no compiler setting
// can change which operations fuse.
struct FmaSection {
  __m128d b0, b1, b2, a1, a2, z1, z2;
};

template <size_t G>
__attribute__((target("avx2,fma"))) void cascadeFMA(biquad* q, double* w, size_t m) {
  FmaSection p[G];
  for (size_t k = 0; k < G; ++k) {
    p[k].b0 = _mm_set1_pd(q[k].b0);
    p[k].b1 = _mm_set1_pd(q[k].b1);
    p[k].b2 = _mm_set1_pd(q[k].b2);
    p[k].a1 = _mm_set1_pd(q[k].a1);
    p[k].a2 = _mm_set1_pd(q[k].a2);
    p[k].z1 = _mm_set_pd(q[k].z1[1], q[k].z1[0]);
    p[k].z2 = _mm_set_pd(q[k].z2[1], q[k].z2[0]);
  }
  for (size_t j = 0; j < m; ++j) {
    __m128d x = _mm_loadu_pd(w + 2 * j);
#pragma GCC unroll 4
    for (size_t k = 0; k < G; ++k) {
      const __m128d y = _mm_fmadd_pd(p[k].b0, x, p[k].z1);
      // y's own term goes last: from one y to the next only two fused steps
      // wait on each other (8 cycles, not 12), so the recurrence no longer
      // holds up the sections running beside it.
      p[k].z1 = _mm_fnmadd_pd(p[k].a1, y, _mm_fmadd_pd(p[k].b1, x, p[k].z2));
      p[k].z2 = _mm_fnmadd_pd(p[k].a2, y, _mm_mul_pd(p[k].b2, x));
      x = y;
    }
    _mm_storeu_pd(w + 2 * j, x);
  }
  for (size_t k = 0; k < G; ++k) {
    _mm_storel_pd(&q[k].z1[0], p[k].z1);
    _mm_storeh_pd(&q[k].z1[1], p[k].z1);
    _mm_storel_pd(&q[k].z2[0], p[k].z2);
    _mm_storeh_pd(&q[k].z2[1], p[k].z2);
  }
}

// Two sections per 256-bit register, skewed by a frame. The 128-bit form
// above is bound by throughput (four vector operations per section and frame
// on two FMA ports) while each register carries only two doubles; filling all
// four lanes halves the operations. Two consecutive sections cannot work on
// the same frame in one register, since the second needs the first's output
// of that frame, so the second runs a frame behind: at iteration i, section s
// of the pass works on frame i - s. A register holds [section 2k left, right,
// section 2k+1 left, right]; its input is [section 2k-1's output (or the
// frame read from w for k = 0), section 2k's output], both from the previous
// iteration, gathered by one move across the halves. Every lane does exactly
// the fused steps of cascadeFMA, so the output is that form's, bit for bit.
//
// A pass of N sections takes m + N - 1 iterations over frames 0..m-1 (N odd
// leaves the last register's upper half without a section: it computes on
// zero coefficients and its result goes nowhere). In the first and last
// N - 1 iterations some sections have no frame to work on: those lanes still
// compute (on whatever the register holds), but their z1 and z2 are put back
// afterwards, so they leave the state as they found it; what they pass on
// only ever reaches sections that are themselves idle at the next iteration.
// The iterations in between have every lane busy and run without that blend.
template <size_t P>
struct SkewedPass {
  // Coefficients for each pair, read from memory by the FMAs (they do not
  // fit the sixteen registers beside the state, and a memory operand costs
  // no extra operation).
  __m256d b0[P], b1[P], b2[P], a1[P], a2[P];
  __m256d z1[P], z2[P], y[P];
  // Section index of every lane, for the masks at the ends.
  __m256d lane[P];
};

template <size_t N, bool kEnds, size_t P = (N + 1) / 2>
__attribute__((target("avx2,fma"), always_inline)) inline void skewedIteration(SkewedPass<P>& p, double* w,
                                                                                size_t m, size_t i) {
  __m128d in = _mm_setzero_pd();
  if (!kEnds || i < m) in = _mm_loadu_pd(w + 2 * i);
  __m256d x[P];
  x[0] = _mm256_insertf128_pd(_mm256_castpd128_pd256(in), _mm256_castpd256_pd128(p.y[0]), 1);
#pragma GCC unroll 8
  for (size_t k = 1; k < P; ++k) x[k] = _mm256_permute2f128_pd(p.y[k - 1], p.y[k], 0x21);
  __m256d active[P];
  if constexpr (kEnds) {
    // Section s has a frame iff i - (m - 1) <= s <= i.
    const __m256d last = _mm256_set1_pd(static_cast<double>(i));
    const __m256d first = _mm256_set1_pd(static_cast<double>(i) - static_cast<double>(m - 1));
#pragma GCC unroll 8
    for (size_t k = 0; k < P; ++k) {
      active[k] = _mm256_and_pd(_mm256_cmp_pd(p.lane[k], last, _CMP_LE_OQ), _mm256_cmp_pd(p.lane[k], first, _CMP_GE_OQ));
    }
  }
#pragma GCC unroll 8
  for (size_t k = 0; k < P; ++k) {
    const __m256d y = _mm256_fmadd_pd(p.b0[k], x[k], p.z1[k]);
    const __m256d z1 = _mm256_fnmadd_pd(p.a1[k], y, _mm256_fmadd_pd(p.b1[k], x[k], p.z2[k]));
    const __m256d z2 = _mm256_fnmadd_pd(p.a2[k], y, _mm256_mul_pd(p.b2[k], x[k]));
    if constexpr (kEnds) {
      p.z1[k] = _mm256_blendv_pd(p.z1[k], z1, active[k]);
      p.z2[k] = _mm256_blendv_pd(p.z2[k], z2, active[k]);
    } else {
      p.z1[k] = z1;
      p.z2[k] = z2;
    }
    p.y[k] = y;
  }
  // The pass's last section has just finished frame i - (N - 1).
  if (!kEnds || i >= N - 1) {
    const __m128d out = N % 2 == 0 ? _mm256_extractf128_pd(p.y[P - 1], 1) : _mm256_castpd256_pd128(p.y[P - 1]);
    _mm_storeu_pd(w + 2 * (i - (N - 1)), out);
  }
}

template <size_t N>
__attribute__((target("avx2,fma"))) void cascadeSkewed(biquad* q, double* w, size_t m) {
  static_assert(N >= 2 && N <= 8, "more pairs per pass than the registers hold");
  constexpr size_t P = (N + 1) / 2;
  if (m == 0) return;
  SkewedPass<P> p;
  const biquad none;
  for (size_t k = 0; k < P; ++k) {
    const biquad& e = q[2 * k];
    const biquad& o = 2 * k + 1 < N ? q[2 * k + 1] : none;
    p.b0[k] = _mm256_setr_pd(e.b0, e.b0, o.b0, o.b0);
    p.b1[k] = _mm256_setr_pd(e.b1, e.b1, o.b1, o.b1);
    p.b2[k] = _mm256_setr_pd(e.b2, e.b2, o.b2, o.b2);
    p.a1[k] = _mm256_setr_pd(e.a1, e.a1, o.a1, o.a1);
    p.a2[k] = _mm256_setr_pd(e.a2, e.a2, o.a2, o.a2);
    p.z1[k] = _mm256_setr_pd(e.z1[0], e.z1[1], o.z1[0], o.z1[1]);
    p.z2[k] = _mm256_setr_pd(e.z2[0], e.z2[1], o.z2[0], o.z2[1]);
    p.y[k] = _mm256_setzero_pd();
    const double s = static_cast<double>(2 * k);
    p.lane[k] = _mm256_setr_pd(s, s, s + 1, s + 1);
  }
  const size_t iterations = m + N - 1;
  // Filling: up to the last section's first frame (or all of it when m is
  // short).
  const size_t fill = std::min(N - 1, m);
  size_t i = 0;
  for (; i < fill; ++i) skewedIteration<N, true>(p, w, m, i);
  // Every section busy: from the last section's first frame to section 0's
  // last.
  for (; i < m; ++i) skewedIteration<N, false>(p, w, m, i);
  // Draining.
  for (; i < iterations; ++i) skewedIteration<N, true>(p, w, m, i);
  for (size_t k = 0; k < P; ++k) {
    alignas(32) double z1[4], z2[4];
    _mm256_store_pd(z1, p.z1[k]);
    _mm256_store_pd(z2, p.z2[k]);
    for (size_t h = 0; h < 2 && 2 * k + h < N; ++h) {
      biquad& e = q[2 * k + h];
      e.z1[0] = z1[2 * h];
      e.z1[1] = z1[2 * h + 1];
      e.z2[0] = z2[2 * h];
      e.z2[1] = z2[2 * h + 1];
    }
  }
}

// The 128-bit form over all sections, four a pass.
__attribute__((target("avx2,fma"))) void runFMA128(biquad* q, size_t count, double* w, size_t m) {
  size_t k = 0;
  for (; k + 4 <= count; k += 4) cascadeFMA<4>(q + k, w, m);
  switch (count - k) {
    case 3: cascadeFMA<3>(q + k, w, m); break;
    case 2: cascadeFMA<2>(q + k, w, m); break;
    case 1: cascadeFMA<1>(q + k, w, m); break;
    default: break;
  }
}

// Eight sections a pass skewed. Of what is left, five to seven sections
// still take one skewed pass (one frame per pass costs the same two
// dependent steps as a 128-bit pass of four, which would need two of them);
// up to four go through the 128-bit form, as fast as a skewed pass there.
__attribute__((target("avx2,fma"))) void runFMA(biquad* q, size_t count, double* w, size_t m) {
  size_t k = 0;
  for (; k + 8 <= count; k += 8) cascadeSkewed<8>(q + k, w, m);
  switch (count - k) {
    case 7: cascadeSkewed<7>(q + k, w, m); break;
    case 6: cascadeSkewed<6>(q + k, w, m); break;
    case 5: cascadeSkewed<5>(q + k, w, m); break;
    default: runFMA128(q + k, count - k, w, m); break;
  }
}

bool detectFMA() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
const bool kHasFMA = detectFMA();

#else

void runFMA(biquad* q, size_t count, double* w, size_t m) { runSSE2(q, count, w, m); }
void runFMA128(biquad* q, size_t count, double* w, size_t m) { runSSE2(q, count, w, m); }
constexpr bool kHasFMA = false;

#endif

std::atomic<bool> forcedSSE2{false};
std::atomic<bool> forcedUnskewed{false};

}  // namespace

void runStereoCascade(biquad* sections, size_t count, double* w, size_t m) {
  if (kHasFMA && !forcedSSE2.load(std::memory_order_relaxed)) {
    if (forcedUnskewed.load(std::memory_order_relaxed)) {
      runFMA128(sections, count, w, m);
    } else {
      runFMA(sections, count, w, m);
    }
  } else {
    runSSE2(sections, count, w, m);
  }
}

CascadeForm cascadeForm() {
  return kHasFMA && !forcedSSE2.load(std::memory_order_relaxed) ? CascadeForm::FMA : CascadeForm::SSE2;
}

void forceSSE2Cascade(bool on) { forcedSSE2.store(on, std::memory_order_relaxed); }

void forceUnskewedCascade(bool on) { forcedUnskewed.store(on, std::memory_order_relaxed); }

}  // namespace zc
