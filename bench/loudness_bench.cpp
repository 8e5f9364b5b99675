// What measuring a track's loudness costs: a 4-minute MP3 at 192 kbit/s,
// made with the program's own encoder from the music-like programme,
// decoded and metered whole (EBU R128 integrated loudness, sample peak, the
// music's edges). Target: 0.3 s of CPU or less per file.
//
//   zc_bench --benchmark_filter=MeasureLoudness --benchmark_repetitions=5
//
// cpu_s: the process's CPU time per measure (decoding and metering run on
// the calling thread, so this is what the background scan spends per file).

#include <benchmark/benchmark.h>

#include <time.h>

#include <string>
#include <vector>

#include "bench/programme.h"
#include "common/sample.h"
#include "encoder/mp3.h"
#include "media/loudness.h"
#include "media/source.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

constexpr int kMeasuredTrackSeconds = 240;

double measureCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct LoudnessFixture {
  test::TempDir dir;
  std::string mp3 = dir.file("cuatro_minutos.mp3");
  std::string error;

  LoudnessFixture() {
    auto made = newMP3Encoder(192);
    if (!made) {
      error = made.error().text;
      return;
    }
    mp3Encoder& enc = *made.value();
    const auto programme = bench::musicProgramme(27, 2500);
    std::vector<uint8_t> bytes;
    const int blocks = kMeasuredTrackSeconds * kSampleRate / kBlockFrames;
    for (int i = 0; i < blocks; ++i) {
      const auto out = enc.Encode(programme[static_cast<size_t>(i) % programme.size()]);
      bytes.insert(bytes.end(), out.begin(), out.end());
    }
    const auto tail = enc.Flush();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    test::writeFile(mp3, bytes);
  }
};

const LoudnessFixture& fixture() {
  static const LoudnessFixture f;
  return f;
}

void BM_MeasureLoudness_Mp3_4min(benchmark::State& state) {
  const LoudnessFixture& f = fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  double cpu = 0;
  for (auto _ : state) {
    const double before = measureCpuSeconds();
    auto l = MeasureLoudness(f.mp3);
    cpu += measureCpuSeconds() - before;
    if (!l) return state.SkipWithError(l.error().text.c_str());
    benchmark::DoNotOptimize(l);
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MeasureLoudness_Mp3_4min)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same file decoded alone: what the measure costs beyond decoding.
void BM_MeasureLoudness_DecodeOnly_Mp3_4min(benchmark::State& state) {
  const LoudnessFixture& f = fixture();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  double cpu = 0;
  std::vector<int16_t> buf(8192);
  for (auto _ : state) {
    const double before = measureCpuSeconds();
    auto s = OpenSourceUnbuffered(f.mp3);
    if (!s) return state.SkipWithError(s.error().text.c_str());
    while (s.value()->Read(buf) > 0) benchmark::DoNotOptimize(buf.data());
    cpu += measureCpuSeconds() - before;
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MeasureLoudness_DecodeOnly_Mp3_4min)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace zc
