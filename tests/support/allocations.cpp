/*
 * Counts, per thread, the heap allocations the calling thread makes, by standing in for the global
 * allocation functions. The forms of operator new funnel into one counting helper, which takes its
 * memory from malloc or aligned_alloc; the deletes hand it back with free. Where malloc is
 * replaced as well, a plain new passes through both layers and raises both counters. The counters
 * only grow, so a caller compares two readings taken on the same thread.
 */
#include "tests/support/allocations.h"

#include <cstddef>
#include <new>

namespace {
// Thread-local, so the increments need no lock or atomic, and a new thread starts from zero.
thread_local long tNews = 0;
thread_local long tMallocs = 0;
}  // namespace

namespace zc::test {
long threadNews() { return tNews; }
long threadMallocs() { return tMallocs; }
}  // namespace zc::test

#if ZC_COUNTS_MALLOC
extern "C" {
// glibc's own entry points to the allocator. The replacements below forward to these, since
// calling malloc from inside malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t n) {
  ++tMallocs;
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
  ++tMallocs;
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
  ++tMallocs;
  return __libc_realloc(p, n);
}
}
#endif

#if ZC_COUNTS_NEW
// None of these is inlined: g++ would otherwise see free() called on what
// operator new returned and warn of a mismatch that is not one.
namespace {
[[gnu::noinline]] void* counted(std::size_t n, std::size_t align) noexcept {
  // Counted before the memory is asked for, so a failed attempt counts too.
  ++tNews;
  // malloc(0) may return null, which countedOrThrow would take for exhausted memory; one byte
  // gives a distinct pointer.
  if (n == 0) n = 1;
  // The forms without an alignment pass 0 and so always end here.
  if (align <= alignof(std::max_align_t)) return std::malloc(n);
  // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 40 bytes
  // at alignment 32 give 71 / 32 * 32 = 64.
  return std::aligned_alloc(align, (n + align - 1) / align * align);
}
[[gnu::noinline]] void* countedOrThrow(std::size_t n, std::size_t align) {
  if (void* p = counted(n, align)) return p;
  throw std::bad_alloc();
}
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t n) { return countedOrThrow(n, 0); }
[[gnu::noinline]] void* operator new[](std::size_t n) { return countedOrThrow(n, 0); }
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n, 0); }
[[gnu::noinline]] void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n, 0); }
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a) {
  return countedOrThrow(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void* operator new[](std::size_t n, std::align_val_t a) {
  return countedOrThrow(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted(n, static_cast<std::size_t>(a));
}
// free takes back memory from malloc and aligned_alloc alike, so the deletes can ignore size and
// alignment.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#endif
