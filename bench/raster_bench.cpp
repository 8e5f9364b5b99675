// The window renders a knob dial or an icon once per size, value and theme and
// caches the bitmap, but dragging a knob renders a new dial on every value it
// passes through (up to 101 per drag), on the window thread: a dial must take
// well under a frame.

#include <benchmark/benchmark.h>

#include "ui/raster/icons.h"

namespace {

constexpr zc::Colour kBorder{200, 206, 216, 255};
constexpr zc::Colour kAccent{37, 99, 235, 255};

void BM_RenderKnob72(benchmark::State& state) {
  double fraction = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zc::RenderKnob(72, kBorder, kAccent, fraction, false));
    fraction = fraction >= 1 ? 0 : fraction + 0.01;
  }
}
BENCHMARK(BM_RenderKnob72)->Unit(benchmark::kMicrosecond);

void BM_RenderIcon40(benchmark::State& state) {
  zc::IconStyle style;
  style.plate = {241, 243, 247, 255};
  style.foreground = {28, 33, 43, 255};
  style.accent = kAccent;
  style.red = {220, 38, 38, 255};
  style.updateAvailable = true;
  const char* name = state.range(0) == 0 ? "play" : state.range(0) == 1 ? "sun" : "update";
  for (auto _ : state) benchmark::DoNotOptimize(zc::RenderIcon(name, 40, style));
  state.SetLabel(name);
}
BENCHMARK(BM_RenderIcon40)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
