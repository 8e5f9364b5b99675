// Cost of the processing stages on one core: the air processor with 31
// bands and every stage on, the microphone chain with every stage on, the
// two in series over 60 s of silence after a loud burst (the reverb and
// equaliser tails decaying toward denormals) against 60 s of music, and the
// window-paced calls Set (31 bands) and Spectrum(160), and the 31-band
// equaliser cascade alone.
//
//   zc_bench --benchmark_filter='Processor|MicFX|Chain|ProcSet|ProcSpectrum|StereoCascade' --benchmark_repetitions=5
//
// x_realtime: seconds of audio processed per second of CPU time.
// Every benchmark thread flushes denormals first, as the audio threads do.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "bench/stage_settings.h"
#include "common/denormals.h"
#include "common/sample.h"
#include "dsp/biquad.h"
#include "dsp/cascade.h"
#include "dsp/micfx.h"
#include "dsp/presets.h"
#include "dsp/processor.h"

namespace zc {
namespace {

constexpr double kBlockSeconds = static_cast<double>(kBlockFrames) / kSampleRate;
constexpr int kMinuteBlocks = 60 * kSampleRate / kBlockFrames;  // 2296 blocks ≈ 60 s

using bench::allOnMic;
using bench::allOnProc;

// Something music-like on the 16-bit scale: a few partials and some noise,
// around -10 dB, different in each channel.
std::vector<int16_t> music(size_t frames) {
  std::vector<int16_t> x(2 * frames);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 1500);
  for (size_t j = 0; j < frames; ++j) {
    const double t = static_cast<double>(j) / kSampleRate;
    const double tone = 6000 * std::sin(2 * std::numbers::pi * 110 * t) +
                        3000 * std::sin(2 * std::numbers::pi * 440 * t) +
                        1500 * std::sin(2 * std::numbers::pi * 2637 * t);
    x[2 * j] = static_cast<int16_t>(tone + noise(rng));
    x[2 * j + 1] = static_cast<int16_t>(0.8 * tone + noise(rng));
  }
  return x;
}

void BM_ProcessorProcess(benchmark::State& state) {
  disableDenormals();
  auto p = NewProcessor(allOnProc());
  const auto src = music(kMinuteBlocks * kBlockFrames / 10);
  std::vector<float> block(kBlockSamples);
  size_t at = 0;
  for (auto _ : state) {
    if (at + kBlockSamples > src.size()) at = 0;
    for (size_t i = 0; i < block.size(); ++i) block[i] = src[at + i];
    at += kBlockSamples;
    p->Process(block);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kBlockSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessorProcess);

void BM_MicFXProcess(benchmark::State& state) {
  disableDenormals();
  auto m = NewMicFX(allOnMic());
  const auto src = music(kMinuteBlocks * kBlockFrames / 10);
  std::vector<int16_t> block(kBlockSamples);
  size_t at = 0;
  for (auto _ : state) {
    if (at + kBlockSamples > src.size()) at = 0;
    std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(at), kBlockSamples, block.begin());
    at += kBlockSamples;
    m->Process(block);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kBlockSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MicFXProcess);

// The microphone chain then the processor, as the programme path runs them,
// over one minute per iteration. range(0): 0 = music, 1 = silence after a
// one-second full-scale burst (the burst itself is not timed).
// range(1): 1 = denormals flushed (as on the audio threads), 0 = not, for
// comparison only.
void BM_ChainMinute(benchmark::State& state) {
  const bool silence = state.range(0) == 1;
  if (state.range(1) == 1) disableDenormals();
  const auto src = silence ? std::vector<int16_t>(kBlockSamples) : music(kMinuteBlocks * kBlockFrames);
  const auto burst = music(kSampleRate);
  std::vector<int16_t> block(kBlockSamples);
  std::vector<float> progF(kBlockSamples);
  auto run = [&](MicFX& m, Processor& p, const int16_t* in) {
    std::copy_n(in, kBlockSamples, block.begin());
    m.Process(block);
    for (size_t i = 0; i < block.size(); ++i) progF[i] = 4.0f * block[i];
    p.Process(progF);
    benchmark::DoNotOptimize(progF.data());
  };
  for (auto _ : state) {
    state.PauseTiming();
    auto m = NewMicFX(allOnMic());
    auto p = NewProcessor(allOnProc());
    for (size_t at = 0; at + kBlockSamples <= burst.size(); at += kBlockSamples) run(*m, *p, burst.data() + at);
    state.ResumeTiming();
    for (int b = 0; b < kMinuteBlocks; ++b) {
      run(*m, *p, silence ? src.data() : src.data() + static_cast<size_t>(b) * kBlockSamples);
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(kBlockSeconds * kMinuteBlocks * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChainMinute)
    ->ArgNames({"silence", "ftz"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

// The 31 peaking sections of the third-octave layout, every one boosting or
// cutting by a different amount, over one mixer block of stereo noise: the
// cascade in whichever form runStereoCascade picks on this processor.
void BM_StereoCascade31(benchmark::State& state) {
  disableDenormals();
  std::vector<biquad> q(31);
  for (size_t k = 0; k < q.size(); ++k) {
    const double freq = std::min(20 * std::pow(2.0, static_cast<double>(k) / 3), kMaxPassFreq);
    q[k].set(kPeaking, freq, 9 * std::sin(0.9 * static_cast<double>(k) + 0.4), 4.32);
  }
  std::vector<double> src(kBlockSamples);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  for (double& v : src) v = u(rng);
  std::vector<double> block(kBlockSamples);
  for (auto _ : state) {
    std::copy(src.begin(), src.end(), block.begin());
    runStereoCascade(q.data(), q.size(), block.data(), kBlockFrames);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(kBlockSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StereoCascade31);

void BM_ProcSet31(benchmark::State& state) {
  auto p = NewProcessor(allOnProc());
  ProcSettings s = allOnProc();
  int k = 0;
  for (auto _ : state) {
    s.EQ31[static_cast<size_t>(k++ % 31)] += 0.5;  // a slider moved
    p->Set(s);
  }
}
BENCHMARK(BM_ProcSet31)->Unit(benchmark::kMicrosecond);

void BM_ProcSpectrum160(benchmark::State& state) {
  auto p = NewProcessor(allOnProc());
  auto src = music(8192);
  std::vector<float> f(src.begin(), src.end());
  p->Process(f);
  for (auto _ : state) benchmark::DoNotOptimize(p->Spectrum(160));
}
BENCHMARK(BM_ProcSpectrum160)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zc
