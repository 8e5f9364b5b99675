// CPU of our Ogg encoders against the codecs' own command-line encoders on
// the same audio: Opus 96 against `opusenc --bitrate 96`, Vorbis 128 against
// `oggenc -b 128` (both nominal-bitrate VBR, as ours are set up).
//
//   zc_bench --benchmark_filter=Ogg --benchmark_repetitions=5 --benchmark_report_aggregates_only
//
// The material: three minutes of programme-like sound (a two-note chord over
// noise with a slow tremolo, each channel its own), made once as a WAV. Ours
// encodes it block by block in this process (CPU of this thread); the
// command's CPU is its child's user + system time. Compare the medians:
// BM_OggOurs/0 against BM_OggTool/0 (Opus), /1 against /1 (Vorbis); target
// at most 1.1× each.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/sample.h"
#include "encoder/ogg.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

constexpr int kOggBenchSeconds = 180;

const std::vector<int16_t>& oggMaterial() {
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> s(2 * static_cast<size_t>(kOggBenchSeconds) * kSampleRate);
    uint32_t noise = 99;
    for (size_t i = 0; i < s.size() / 2; ++i) {
      const double t = static_cast<double>(i) / kSampleRate;
      const double tremolo = 0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t);
      noise = noise * 1664525u + 1013904223u;
      const double hiss = (static_cast<double>(noise >> 16) - 32768.0) * 0.15 * tremolo;
      noise = noise * 1664525u + 1013904223u;
      const double hiss2 = (static_cast<double>(noise >> 16) - 32768.0) * 0.15 * tremolo;
      s[2 * i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 330 * t) + hiss);
      s[2 * i + 1] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 277 * t) + 3000 * std::sin(2 * M_PI * 440 * t) + hiss2);
    }
    return s;
  }();
  return pcm;
}

// The material as a 16-bit stereo WAV for the commands.
std::string oggMaterialWav(const test::TempDir& dir) {
  const auto& pcm = oggMaterial();
  const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
  std::vector<uint8_t> wav(44 + bytes);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) wav[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    wav[at] = static_cast<uint8_t>(v);
    wav[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  std::memcpy(&wav[0], "RIFF", 4);
  put32(4, 36 + bytes);
  std::memcpy(&wav[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 2);
  put32(24, kSampleRate);
  put32(28, kSampleRate * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(&wav[36], "data", 4);
  put32(40, bytes);
  std::memcpy(&wav[44], pcm.data(), bytes);
  const std::string path = dir.file("programa.wav");
  test::writeFile(path, wav);
  return path;
}

double threadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double childrenCpu() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// 0: Opus 96; 1: Vorbis 128.
void BM_OggOurs(benchmark::State& state) {
  const bool opus = state.range(0) == 0;
  const auto& pcm = oggMaterial();
  size_t bytes = 0;
  for (auto _ : state) {
    const double cpu0 = threadCpu();
    auto enc = newOggEncoder(opus ? "opus" : "vorbis", opus ? 96 : 128, "Artista - Título");
    if (!enc.ok()) {
      state.SkipWithError(enc.error().text.c_str());
      return;
    }
    bytes = 0;
    for (size_t at = 0; at < pcm.size(); at += kBlockSamples) {
      const size_t n = std::min<size_t>(kBlockSamples, pcm.size() - at);
      bytes += enc.value()->Encode(std::span<const int16_t>(pcm.data() + at, n)).size();
    }
    bytes += enc.value()->Flush().size();
    state.SetIterationTime(threadCpu() - cpu0);
  }
  state.counters["kbps"] = static_cast<double>(bytes) * 8 / 1000 / kOggBenchSeconds;
}
BENCHMARK(BM_OggOurs)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OggTool(benchmark::State& state) {
  const bool opus = state.range(0) == 0;
  test::TempDir dir;
  const std::string wav = oggMaterialWav(dir);
  const std::string out = dir.file("salida.ogg");
  const std::string command = opus ? "opusenc --quiet --bitrate 96 " + test::shellQuote(wav) + " " + test::shellQuote(out)
                                   : "oggenc --quiet -b 128 -o " + test::shellQuote(out) + " " + test::shellQuote(wav);
  for (auto _ : state) {
    const double cpu0 = childrenCpu();
    if (test::run(command) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
    state.SetIterationTime(childrenCpu() - cpu0);
  }
  state.counters["kbps"] = static_cast<double>(test::readFile(out).size()) * 8 / 1000 / kOggBenchSeconds;
}
BENCHMARK(BM_OggTool)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zc
