// MP3 encoding stage speed: one programme block per Encode, as the streaming
// and recording workers call it, at the low (half-rate, decimator included),
// middle and top bitrates of the table.
//
//   zc_bench --benchmark_filter=Encode --benchmark_repetitions=5 --benchmark_report_aggregates_only
//
// x_realtime: seconds of programme encoded per second of one core.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "encoder/mp3.h"
#include "bench/programme.h"
#include "common/sample.h"

namespace zc {
namespace {

void BM_Encode(benchmark::State& state) {
  const auto blocks = bench::musicProgramme(12345, 3000);
  auto enc = newMP3Encoder(static_cast<int>(state.range(0)));
  if (!enc) {
    state.SkipWithError(enc.error().text.c_str());
    return;
  }
  size_t i = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const auto out = enc.value()->Encode(blocks[i]);
    bytes += static_cast<int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
    i = (i + 1) % blocks.size();
  }
  state.SetBytesProcessed(bytes);
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlockFrames / kSampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Encode)->Arg(64)->Arg(128)->Arg(320)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zc
