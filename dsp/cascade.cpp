#include "dsp/cascade.h"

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
struct fmaSection {
  __m128d b0, b1, b2, a1, a2, z1, z2;
};

template <size_t G>
__attribute__((target("avx2,fma"))) void cascadeFMA(biquad* q, double* w, size_t m) {
  fmaSection p[G];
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

__attribute__((target("avx2,fma"))) void runFMA(biquad* q, size_t count, double* w, size_t m) {
  size_t k = 0;
  for (; k + 4 <= count; k += 4) cascadeFMA<4>(q + k, w, m);
  switch (count - k) {
    case 3: cascadeFMA<3>(q + k, w, m); break;
    case 2: cascadeFMA<2>(q + k, w, m); break;
    case 1: cascadeFMA<1>(q + k, w, m); break;
    default: break;
  }
}

bool detectFMA() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
const bool kHasFMA = detectFMA();

#else

void runFMA(biquad* q, size_t count, double* w, size_t m) { runSSE2(q, count, w, m); }
constexpr bool kHasFMA = false;

#endif

std::atomic<bool> forcedSSE2{false};

}  // namespace

void runStereoCascade(biquad* sections, size_t count, double* w, size_t m) {
  if (kHasFMA && !forcedSSE2.load(std::memory_order_relaxed)) {
    runFMA(sections, count, w, m);
  } else {
    runSSE2(sections, count, w, m);
  }
}

CascadeForm cascadeForm() {
  return kHasFMA && !forcedSSE2.load(std::memory_order_relaxed) ? CascadeForm::FMA : CascadeForm::SSE2;
}

void forceSSE2Cascade(bool on) { forcedSSE2.store(on, std::memory_order_relaxed); }

}  // namespace zc
