// Render speed: a 44.1 kHz MP3 playing, the microphone open and fed one
// block per render as a capture device would (or closed and silent, arg 2),
// both processing stages attached. The MP3 is made with the lame command at the first use.
//
//   zc_bench --benchmark_filter=EngineRender
//
// SilenceWatchCost: what the watch on dead air adds to a block, at its
// worst (the microphone open, so its samples are scanned too), over the
// same 64 blocks as EngineRender: compare the two times per iteration
// (the watch must stay under 1 % of Render's, stages bypassed).
//
// x_realtime: seconds of programme rendered per second of CPU time on the
// rendering thread (the median of the repetitions is the figure to quote).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/stage_settings.h"
#include "common/denormals.h"
#include "common/sample.h"
#include "dsp/micfx.h"
#include "dsp/processor.h"
#include "engine/engine.h"
#include "engine/silence.h"
#include "media/test_audio.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

constexpr double kTrackSeconds = 30;
constexpr int kBlocksPerIteration = 64;  // about 1.7 s of programme

struct Track {
  test::TempDir dir;
  std::string mp3;
  std::string error;
  Track() {
    if (test::run("command -v lame >/dev/null 2>&1") != 0) {
      error = "lame is missing";
      return;
    }
    mp3 = dir.file("musica.mp3");
    if (!test::encodeMp3(dir, "musica.mp3", test::toneWav(44100, 2, kTrackSeconds))) error = "lame failed";
  }
};

void EngineRender(benchmark::State& state) {
  static Track track;
  if (!track.error.empty()) {
    state.SkipWithError(track.error.c_str());
    return;
  }
  disableDenormals();
  auto engine = NewEngine();
  // Faster than real time: the track's reads wait for its reading thread, so
  // the stages process music rather than the silence a late disk gives.
  engine->FilePacing = Pacing::Offline;
  // Arg 0: both stages attached but bypassed; arg 1: every stage of both on;
  // arg 2: every stage on, but the microphone closed and nothing captured
  // (music alone on air, the usual case between talks).
  const bool allOn = state.range(0) != 0;
  const bool talking = state.range(0) != 2;
  auto proc = NewProcessor(allOn ? bench::allOnProc() : ProcSettings{});
  auto fx = NewMicFX(allOn ? bench::allOnMic() : MicFXSettings{});
  std::vector<int16_t> sinkCopy(kBlockSamples);
  engine->Sink = [&](std::span<const int16_t> b) { std::copy(b.begin(), b.end(), sinkCopy.begin()); };
  engine->Set([&](Engine& e) {
    e.Proc = proc.get();
    e.MicFX = fx.get();
    e.MicFixed = talking;
    e.MonitorMic = true;
  });
  engine->AddAt({track.mp3}, -1);
  engine->WaitIdle();

  std::vector<int16_t> voice(kBlockSamples);
  for (size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<int16_t>((i * 37) % 4001 - 2000);
  std::vector<int16_t> block(kBlockSamples);
  const int64_t restartAt = static_cast<int64_t>((kTrackSeconds - 3) * 1e9);
  for (auto _ : state) {
    // Keep music under every timed block: restart before the track ends.
    state.PauseTiming();
    const EngineStatus st = engine->Status();
    if (!st.Playing || st.Pos > restartAt) {
      engine->Play(0);
      engine->WaitIdle();
    }
    state.ResumeTiming();
    for (int b = 0; b < kBlocksPerIteration; ++b) {
      if (talking) engine->PushMic(voice);
      engine->Render(block);
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kBlocksPerIteration * kBlockFrames / kSampleRate,
      benchmark::Counter::kIsRate);
}
BENCHMARK(EngineRender)->ArgName("all_stages_on")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Render shares the programme's loudest sample with the meters, so what the
// watch adds is a scan of the microphone's block (while it is open) and a
// feed of each watch.
void SilenceWatchCost(benchmark::State& state) {
  std::vector<int16_t> mic(kBlockSamples);
  for (size_t i = 0; i < mic.size(); ++i) mic[i] = static_cast<int16_t>((i * 53) % 301 - 150);
  SilenceWatch progWatch;
  SilenceWatch micWatch;
  progWatch.set(-40, 20);
  micWatch.set(kMicSilentThreshold, kMicSilentSeconds);
  float progPeak = 300;
  for (auto _ : state) {
    for (int b = 0; b < kBlocksPerIteration; ++b) {
      benchmark::DoNotOptimize(progPeak);
      benchmark::DoNotOptimize(mic.data());
      progWatch.feed(kBlockFrames, progPeak);
      micWatch.feed(kBlockFrames, static_cast<float>(blockPeak(mic)));
      benchmark::DoNotOptimize(progWatch.quietFrames());
      benchmark::DoNotOptimize(micWatch.quietFrames());
      benchmark::ClobberMemory();
    }
  }
}
BENCHMARK(SilenceWatchCost)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace zc
