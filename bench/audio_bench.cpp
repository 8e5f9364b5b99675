// CPU cost of the running audio devices, in per cent of one core, against a
// private PulseAudio daemon (a null sink, as the tests use). Each repetition
// runs the device for ZC_BENCH_AUDIO_SECONDS (30 by default) and reads the
// process's CPU time around it; the main thread only sleeps meanwhile, so
// what is counted is the device thread and libpulse.
//
//   build/bench/zc_bench --benchmark_filter=Audio
//
// Counters: cpu_pct (this process), server_cpu_pct (the daemon, for scale).
// The daemon shares memory by memfd, as desktop PulseAudio and PipeWire do;
// without memfd every block the loopback receives costs the client an open,
// mmap and munmap of a shared-memory file, several times the figure here.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "audio/device.h"
#include "tests/support/pulse.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

double processCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// utime + stime of another process, from /proc.
double otherCpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double runSeconds() {
  const char* s = std::getenv("ZC_BENCH_AUDIO_SECONDS");
  return s != nullptr ? std::atof(s) : 30.0;
}

enum class Device { Output, Loopback };

void deviceCpu(benchmark::State& state, Device device) {
  if (test::run(
          "command -v pulseaudio >/dev/null && command -v parec >/dev/null && command -v pactl >/dev/null") !=
      0) {
    state.SkipWithError("pulseaudio is not installed");
    return;
  }
  // No probe recorder left running: it would add its own cost.
  test::PulseDaemon daemon({.extraScript = "", .keepProbe = false, .memfd = true});
  if (!daemon.start()) {
    state.SkipWithError(daemon.error().c_str());
    return;
  }
  daemon.useInThisProcess();
  const double seconds = runSeconds();
  for (auto _ : state) {
    Started started =
        device == Device::Output
            ? StartOutput(0, [](std::span<int16_t> b) { std::fill(b.begin(), b.end(), int16_t{0}); })
            : StartLoopback([](std::span<const int16_t> s) { benchmark::DoNotOptimize(s.data()); });
    if (started.error) {
      state.SkipWithError(started.error->text.c_str());
      started.stop();
      return;
    }
    // Past the opening burst, into the steady state.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = processCpuSeconds();
    const double server0 = otherCpuSeconds(daemon.pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu1 = processCpuSeconds();
    const double server1 = otherCpuSeconds(daemon.pid());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    started.stop();
    state.SetIterationTime(wall);
    state.counters["cpu_pct"] = 100.0 * (cpu1 - cpu0) / wall;
    state.counters["server_cpu_pct"] = 100.0 * (server1 - server0) / wall;
  }
}

void BM_AudioIdleOutput(benchmark::State& state) { deviceCpu(state, Device::Output); }
void BM_AudioLoopback(benchmark::State& state) { deviceCpu(state, Device::Loopback); }

BENCHMARK(BM_AudioIdleOutput)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_AudioLoopback)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zc
