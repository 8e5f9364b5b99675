// CPU of several outputs against one: four MP3 outputs at one bitrate (one
// shared encoder), and four at two bitrates (two), each to a local sink that
// takes the source handshake and discards the stream.
//
//   zc_bench --benchmark_filter=Outputs --benchmark_repetitions=5 --benchmark_report_aggregates_only
//
// Time: the process's CPU for 4 s of programme pushed at four times real
// time (the encoders keep up easily); cpu_pct: that CPU as a share of the
// programme's length. Compare the medians: 4 × 128 against 1 × 128 (target
// at most 1.2×), 2 × 128 + 2 × 64 against 1 × 128 (at most 2.2×).

#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "bench/programme.h"
#include "broadcast/broadcast.h"
#include "common/sample.h"
#include "tests/support/stream_helpers.h"

namespace zc {
namespace {

using namespace std::chrono_literals;

double outputsCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Takes a source, then reads and forgets what it sends.
std::unique_ptr<test::FakeServer> sourceSink() {
  return std::make_unique<test::FakeServer>([](int fd) {
    if (!test::readUntil(fd, "\r\n\r\n").starts_with("SOURCE ")) return;
    test::sendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
    char buf[16384];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  });
}

void BM_Outputs(benchmark::State& state) {
  // 0: one output at 128; 1: four at 128; 2: two at 128 and two at 64.
  const int variant = static_cast<int>(state.range(0));
  const std::vector<int> rates = variant == 0 ? std::vector<int>{128}
                                 : variant == 1 ? std::vector<int>{128, 128, 128, 128}
                                                : std::vector<int>{128, 128, 64, 64};
  std::vector<std::unique_ptr<test::FakeServer>> sinks;
  ServerConfig first;
  std::vector<OutputConfig> rest;
  for (size_t i = 0; i < rates.size(); ++i) {
    sinks.push_back(sourceSink());
    ServerConfig cfg;
    cfg.Host = "127.0.0.1";
    cfg.Port = sinks.back()->port();
    cfg.Password = "pw";
    cfg.Bitrate = rates[i];
    if (i == 0)
      first = cfg;
    else
      rest.push_back({cfg, true});
  }
  Broadcast b;
  std::atomic<int> onAir{0};
  b.OnState = [&onAir](int, const StreamEvent& e) { onAir += e.online ? 1 : 0; };
  b.SetOutputs(first, rest);
  for (int i = 0; i < b.Count(); ++i) b.Start(i);
  if (!test::waitUntil([&] { return onAir == b.Count(); }, 10000ms)) {
    state.SkipWithError("the sinks never took the stream");
    return;
  }

  const auto blocks = bench::musicProgramme(12345);
  constexpr int kBlocksPerRun = 154;  // 4 s of programme
  const auto period = std::chrono::microseconds(1000000LL * kBlockFrames / kSampleRate / 4);
  double cpuTotal = 0;
  for (auto _ : state) {
    const double cpu0 = outputsCpuSeconds();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlocksPerRun; ++i) {
      b.Push(blocks[static_cast<size_t>(i) % blocks.size()]);
      next += period;
      std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(150ms);  // the last batch encoded and written
    const double cpu = outputsCpuSeconds() - cpu0;
    cpuTotal += cpu;
    state.SetIterationTime(cpu);
  }
  const double programme = static_cast<double>(state.iterations()) * kBlocksPerRun * kBlockFrames / kSampleRate;
  state.counters["cpu_pct"] = 100.0 * cpuTotal / programme;
  state.counters["encoders"] = variant == 0 ? 1 : b.SharedEncoders();
  b.StopAll();
}
BENCHMARK(BM_Outputs)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zc
