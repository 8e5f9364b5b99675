// Process of both chains runs on the render thread: it must not allocate.
// Counted with a replaced global operator new, which is why this file is
// the only one of the dsp tests that replaces it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "common/sample.h"
#include "dsp/micfx.h"
#include "dsp/presets.h"
#include "dsp/processor.h"

// Per thread, so a test runner's own threads cannot disturb the count. None
// of these is inlined: g++ would otherwise see free() called on what
// operator new returned and warn of a mismatch that is not one.
namespace {
thread_local long tAllocations = 0;
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t n) {
  ++tAllocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t n) { return operator new(n); }
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++tAllocations;
  return std::malloc(n == 0 ? 1 : n);
}
[[gnu::noinline]] void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace zc {
namespace {

TEST(Realtime, ProcessorProcessAllocatesNothing) {
  ProcSettings s = procPresets()[3].S;
  s.Bands = 31;
  s.EQ31.fill(2);
  auto p = NewProcessor(s);
  std::vector<float> block(kBlockSamples, 1000.0f), big(5 * kBlockSamples, -20000.0f);
  ProcSettings off = s;
  off.Enabled = false;
  const long before = tAllocations;
  for (int i = 0; i < 10; ++i) p->Process(block);
  p->Process(big);
  const long during = tAllocations - before;
  EXPECT_EQ(during, 0);
  p->Set(off);
  const long before2 = tAllocations;
  p->Process(block);
  EXPECT_EQ(tAllocations - before2, 0);
}

TEST(Realtime, MicFXProcessAllocatesNothing) {
  MicFXSettings s = findMicPreset("Estadio")->S;
  s.LPF = 8000;
  auto m = NewMicFX(s);
  std::vector<int16_t> block(kBlockSamples, 3000);
  const long before = tAllocations;
  for (int i = 0; i < 10; ++i) m->Process(block);
  EXPECT_EQ(tAllocations - before, 0);
}

}  // namespace
}  // namespace zc
