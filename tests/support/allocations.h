#pragma once

// Allocation counting for the proofs that a real-time path (Render, Process,
// Source::Read, a device callback) allocates nothing. A test program that
// links zc_alloc_count has every global operator new replaced by one that
// counts; in builds without a sanitizer, on glibc, malloc, calloc and realloc
// are counted too, so that allocations made inside C libraries (libmpg123)
// show. The counts are per thread: a test reads its thread's count before and
// after the code it checks, and other threads (a runner's, the engine's own
// workers) cannot disturb it.
//
// ThreadSanitizer's runtime owns the allocation operators: under TSan nothing
// is counted. AddressSanitizer owns malloc: under ASan only operator new is.

#include <cstdlib>  // __GLIBC__

#include "tests/support/sanitizers.h"

#if !ZC_UNDER_TSAN
#define ZC_COUNTS_NEW 1
#else
#define ZC_COUNTS_NEW 0
#endif
#if !ZC_UNDER_TSAN && !ZC_UNDER_ASAN && defined(__GLIBC__)
#define ZC_COUNTS_MALLOC 1
#else
#define ZC_COUNTS_MALLOC 0
#endif

namespace zc::test {

// Calls of operator new (every form) made by the calling thread so far.
long threadNews();
// Calls of malloc, calloc and realloc made by the calling thread so far,
// operator new's own included; always 0 where ZC_COUNTS_MALLOC is 0.
long threadMallocs();

}  // namespace zc::test
