#include "dsp/fastgain.h"

#include <algorithm>

namespace zc {

namespace {

[[gnu::always_inline]] inline void lin2dbLoop(const double* in, double* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = fastLin2db(in[i]);
}

// A gain that is not between -6 020 and +6 020 dB (or NaN) needs the
// library; that never happens on a real detector, so the run is done in
// tiles, each one vector loop with a note of whether any value fell out,
// and only such a tile is gone over again. The tile's inputs are copied
// first, so out may be in.
[[gnu::always_inline]] inline void db2linLoop(const double* in, double* out, size_t n) {
  constexpr size_t kTile = 64;
  double y[kTile];
  for (size_t at = 0; at < n; at += kTile) {
    const size_t k = std::min(kTile, n - at);
    for (size_t i = 0; i < k; ++i) y[i] = in[at + i] * 0.16609640474436813;  // log2(10) / 20, as fastDb2lin
    int outside = 0;
    for (size_t i = 0; i < k; ++i) {
      const bool inRange = (y[i] > -1000) & (y[i] < 1000);
      outside |= !inRange;
      out[at + i] = fastExp2InRange(inRange ? y[i] : 0.0);
    }
    if (outside) {
      for (size_t i = 0; i < k; ++i) out[at + i] = fastExp2(y[i]);
    }
  }
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) void lin2dbAVX2(const double* in, double* out, size_t n) { lin2dbLoop(in, out, n); }
__attribute__((target("avx2"))) void db2linAVX2(const double* in, double* out, size_t n) { db2linLoop(in, out, n); }

// AVX2 without FMA: the same operations four at a time, rounded exactly as
// the scalar ones, so the choice never changes a bit of the result.
bool detectAVX2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool kHasAVX2 = detectAVX2();

#else

void lin2dbAVX2(const double* in, double* out, size_t n) { lin2dbLoop(in, out, n); }
void db2linAVX2(const double* in, double* out, size_t n) { db2linLoop(in, out, n); }
constexpr bool kHasAVX2 = false;

#endif

}  // namespace

void fastLin2dbRun(const double* in, double* out, size_t n) {
  if (kHasAVX2) {
    lin2dbAVX2(in, out, n);
  } else {
    lin2dbLoop(in, out, n);
  }
}

void fastDb2linRun(const double* in, double* out, size_t n) {
  if (kHasAVX2) {
    db2linAVX2(in, out, n);
  } else {
    db2linLoop(in, out, n);
  }
}

}  // namespace zc
