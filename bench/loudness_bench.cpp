// What measuring a track's loudness costs: a 4-minute MP3 at 192 kbit/s,
// made with the program's own encoder from the music-like programme,
// decoded and metered whole (EBU R128 integrated loudness, sample peak, the
// music's edges). Target: 0.3 s of CPU or less per file.
//
//   zc_bench --benchmark_filter=MeasureLoudness --benchmark_repetitions=5
//
// cpu_s: the process's CPU time per measure (decoding and metering run on
// the calling thread, so this is what the background scan spends per file).
//
// Render while the playlist is measured: 400 blocks rendered at the sound
// card's pace (one every 26 ms) with a 30 s MP3 playing, alone (arg 0) or
// while the background scan measures a 1 000-entry playlist (arg 1).
//
//   zc_bench --benchmark_filter=RenderWhileScanning --benchmark_repetitions=5
//
// median_us, worst_us: Render's time per block (target: the scan moves
// neither by more than 5 %); measured: files the scan finished meanwhile;
// fifo: 1 when the rendering thread ran on SCHED_FIFO, as the program's
// render thread does where the system grants it (run as a user with an
// rtprio limit, or as root, for the figure that matters).

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/programme.h"
#include "common/sample.h"
#include "common/denormals.h"
#include "encoder/mp3.h"
#include "audio/realtime.h"
#include "engine/engine.h"
#include "media/loudness.h"
#include "media/source.h"
#include "media/test_audio.h"
#include "station/loudness_scan.h"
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

// A playlist of 1 000 entries: hard links to one 30 s MP3, each a path of
// its own to the scan.
struct ScanPlaylist {
  test::TempDir dir;
  std::string playing = dir.file("en_el_aire.mp3");
  std::vector<std::string> entries;
  std::string error;

  ScanPlaylist() {
    if (!test::encodeMp3(dir, "en_el_aire.mp3", test::toneWav(44100, 2, 30), "-b 192")) {
      error = "lame failed";
      return;
    }
    for (int i = 0; i < 1000; ++i) {
      entries.push_back(dir.file("pista" + std::to_string(i) + ".mp3"));
      std::error_code ec;
      std::filesystem::create_hard_link(playing, entries.back(), ec);
      if (ec) error = ec.message();
    }
  }
};

void BM_RenderWhileScanning(benchmark::State& state) {
  static const ScanPlaylist list;
  if (!list.error.empty()) return state.SkipWithError(list.error.c_str());
  disableDenormals();
  constexpr int kBlocks = 400;
  const auto period = std::chrono::microseconds(1'000'000LL * kBlockFrames / kSampleRate);
  std::vector<double> times;
  times.reserve(kBlocks);  // nothing allocated or first touched between the timed blocks
  double measured = 0;
  for (auto _ : state) {
    auto engine = NewEngine();
    std::vector<int16_t> block(kBlockSamples);
    engine->AddAt({list.playing}, -1);
    engine->Play(0);
    engine->WaitIdle();
    std::unique_ptr<LoudnessScan> scan;
    std::atomic<int> done{0};
    if (state.range(0) != 0) {
      scan = std::make_unique<LoudnessScan>("");
      scan->OnMeasured = [&](const std::string&) { ++done; };
      scan->Add(list.entries);
    }
    times.clear();
    sched_param fifo{};
    fifo.sched_priority = kRenderPriority;
    const bool onFifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;
    state.counters["fifo"] = onFifo ? 1 : 0;
    auto next = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocks; ++b) {
      const auto t0 = std::chrono::steady_clock::now();
      engine->Render(block);
      times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      benchmark::DoNotOptimize(block.data());
      next += period;
      std::this_thread::sleep_until(next);
    }
    if (onFifo) {
      const sched_param normal{};
      pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    }
    measured += done.load();
    scan.reset();
  }
  std::sort(times.begin(), times.end());
  state.counters["median_us"] = times[times.size() / 2];
  state.counters["worst_us"] = times.back();
  state.counters["measured"] = measured / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RenderWhileScanning)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace zc
