#pragma once

// Flush-to-zero and denormals-are-zero for the calling thread. Filter and
// reverb tails that decay into denormal floats cost the CPU tens of times
// more per operation; on an audio thread that turns into dropouts. Call it
// once at the start of every thread that renders or captures audio. It only
// changes results below about 1e-38, far under one 16-bit step.

#if defined(__x86_64__) || defined(__i386__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

namespace zc {

inline void disableDenormals() {
#if defined(__x86_64__) || defined(__i386__)
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
  _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#elif defined(__aarch64__)
  unsigned long fpcr;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
  fpcr |= 1ul << 24;  // FZ
  __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
}

}  // namespace zc
