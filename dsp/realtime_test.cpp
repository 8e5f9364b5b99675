// Process of both chains runs on the render thread: it must not allocate.
// Counted per thread by the test allocation counter, which replaces the
// global operator new of the whole dsp test program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "common/sample.h"
#include "dsp/micfx.h"
#include "dsp/presets.h"
#include "dsp/processor.h"
#include "tests/support/allocations.h"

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
  const long before = test::threadNews();
  for (int i = 0; i < 10; ++i) p->Process(block);
  p->Process(big);
  const long during = test::threadNews() - before;
  EXPECT_EQ(during, 0);
  p->Set(off);
  const long before2 = test::threadNews();
  p->Process(block);
  EXPECT_EQ(test::threadNews() - before2, 0);
}

TEST(Realtime, MicFXProcessAllocatesNothing) {
  MicFXSettings s = findMicPreset("Estadio")->S;
  s.LPF = 8000;
  auto m = NewMicFX(s);
  std::vector<int16_t> block(kBlockSamples, 3000);
  const long before = test::threadNews();
  for (int i = 0; i < 10; ++i) m->Process(block);
  EXPECT_EQ(test::threadNews() - before, 0);
}

}  // namespace
}  // namespace zc
