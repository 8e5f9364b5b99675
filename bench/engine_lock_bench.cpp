// The engine's lock under playlist editing: a 10 000-entry playlist is edited
// as fast as one thread can (add 1 000 in the middle, moves, remove 1 000,
// clear, fill again; each addition starts a probe, which writes the list too)
// while a render thread plays a track through the station's default
// processing stages, one block about every millisecond.
//
//   zc_bench --benchmark_filter=EngineLockWhileEditing
//
// edit_hold_max_us: the longest stretch any thread but the render thread
//   held the engine's lock (editors, probes, opens), as the engine's lock
//   probe reports it, in wall time: a holder that the machine preempts
//   counts in full. Target: at most 100 us. edit_hold_p999_us: the 99.9th
//   percentile of those holds, and edit_holds_over_100us the share of them
//   longer than the target (on a loaded machine, holders preempted).
// render_quiet_median_us, render_quiet_max_us: a Render call with nobody
//   editing; the maximum shows how noisy the machine is.
// render_busy_max_us, render_busy_p999_us: Render calls while the list is
//   edited. render_busy_ratio: render_busy_max_us / render_quiet_median_us,
//   target at most 2; render_busy_p999_ratio likewise for the percentile.
//   On a shared machine quote the median of the repetitions.
// render_wait_max_us: the longest a Render call waited for the lock while
//   the list was edited: the editors' share of render_busy_max_us (the rest
//   is the machine's).
// render_hold_max_us: Render's own longest hold, for scale.
// edit_cycles: full edit cycles made while measuring.
//
// realtime_render:0 renders on an ordinary thread, which the editor and the
// probes (several busy threads on a machine of few cores) push off the CPU
// as often as the lock does; realtime_render:1 asks SCHED_FIFO for it, as a
// sound server's client thread has it, so that what remains is the lock's
// share (render_realtime says whether the system granted it).
// realtime_render:2 puts the editor on SCHED_FIFO too, below the renderer
// (and with it the probes and opens it starts): nothing else on the machine
// then preempts a holder, and the holds show the work done under the lock.
// It keeps both cores busy for seconds at a time: run it on a machine you
// may take over.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/denormals.h"
#include "common/sample.h"
#include "dsp/micfx.h"
#include "dsp/presets.h"
#include "dsp/processor.h"
#include "engine/engine.h"

namespace zc {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr int kListSize = 10'000;
constexpr int kBatch = 1'000;
constexpr int kQuietBlocks = 400;
constexpr auto kBusyFor = std::chrono::seconds(3);
constexpr auto kBlockGap = std::chrono::milliseconds(1);
constexpr auto kHoldTarget = std::chrono::microseconds(100);

// A tone that never ends, copied from memory: Render's read costs what an
// open track's costs, without MP3 decoding to hide the lock in.
class Tone : public Source {
 public:
  Tone() : wave_(2 * 441) {
    for (size_t i = 0; i < wave_.size() / 2; ++i) {
      const auto s = static_cast<int16_t>(8000 * std::sin(2 * M_PI * static_cast<double>(i) / 441.0));
      wave_[2 * i] = s;
      wave_[2 * i + 1] = s;
    }
  }
  size_t Read(std::span<int16_t> buf) override {
    const size_t n = buf.size() & ~size_t{1};
    for (size_t i = 0; i < n; ++i) {
      buf[i] = wave_[at_];
      at_ = (at_ + 1) % wave_.size();
    }
    return n;
  }
  int64_t TotalFrames() const override { return int64_t{1} << 40; }

 private:
  std::vector<int16_t> wave_;
  size_t at_ = 0;
};

std::vector<std::string> names(const char* prefix, int count) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(std::string("/bench/") + prefix + std::to_string(i) + ".mp3");
  return out;
}

// Durations from any thread, in 1-us buckets up to 5 ms, and the maximum.
class Histogram {
 public:
  void add(nanoseconds d) {
    const int64_t ns = d.count();
    buckets_[static_cast<size_t>(std::min<int64_t>(ns / 1000, kBuckets - 1))].fetch_add(1, std::memory_order_relaxed);
    int64_t seen = max_.load(std::memory_order_relaxed);
    while (ns > seen && !max_.compare_exchange_weak(seen, ns, std::memory_order_relaxed)) {
    }
  }
  void clear() {
    for (auto& b : buckets_) b = 0;
    max_ = 0;
  }
  double fractionOver(nanoseconds limit) const {
    const auto first = static_cast<size_t>(limit.count() / 1000);
    int64_t total = 0;
    int64_t over = 0;
    for (size_t i = 0; i < kBuckets; ++i) {
      total += buckets_[i].load();
      if (i >= first) over += buckets_[i].load();
    }
    return total == 0 ? 0 : static_cast<double>(over) / static_cast<double>(total);
  }
  double maxUs() const { return static_cast<double>(max_.load()) / 1e3; }
  // The upper edge of the bucket that holds the q-th quantile.
  double quantileUs(double q) const {
    int64_t total = 0;
    for (const auto& b : buckets_) total += b.load();
    const auto want = static_cast<int64_t>(std::ceil(q * static_cast<double>(total)));
    int64_t seen = 0;
    for (size_t i = 0; i < kBuckets; ++i) {
      seen += buckets_[i].load();
      if (seen >= want && seen > 0) return static_cast<double>(i + 1);
    }
    return maxUs();
  }

 private:
  static constexpr size_t kBuckets = 5000;
  std::array<std::atomic<int64_t>, kBuckets> buckets_{};
  std::atomic<int64_t> max_{0};
};

thread_local bool tRendering = false;

// Puts the calling thread on SCHED_FIFO at that priority, if allowed.
bool fifo(int priority) {
  const sched_param p{.sched_priority = priority};
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
}

void EngineLockWhileEditing(benchmark::State& state) {
  const std::vector<std::string> list = names("pista_", kListSize);
  const std::vector<std::string> batch = names("nueva_", kBatch);
  auto edits = std::make_unique<Histogram>();
  auto renders = std::make_unique<Histogram>();
  for (auto _ : state) {
    std::atomic<int64_t> renderHold{0};
    std::atomic<int64_t> renderWait{0};
    std::atomic<bool> editing{false};
    std::atomic<bool> done{false};
    auto engine = NewEngine();
    auto proc = NewProcessor(DefaultProc());
    auto fx = NewMicFX(DefaultMicFX());
    engine->opener = [](const std::string&) -> Result<std::unique_ptr<Source>> {
      return std::unique_ptr<Source>(std::make_unique<Tone>());
    };
    engine->lockProbe = [&](const LockTimes& t) {
      if (!tRendering) {
        edits->add(t.held);
        return;
      }
      renderHold = std::max<int64_t>(renderHold, t.held.count());  // the render thread alone writes these
      if (editing) renderWait = std::max<int64_t>(renderWait, t.waited.count());
    };
    engine->Sink = [](std::span<const int16_t> b) { benchmark::DoNotOptimize(b.data()); };
    engine->Set([&](Engine& e) {
      e.Proc = proc.get();
      e.MicFX = fx.get();
    });
    engine->AddAt(list, -1);
    engine->WaitIdle();
    engine->Play(kListSize / 2);
    engine->WaitIdle();

    // Quiet first: the median block with nobody else on the lock.
    std::vector<int64_t> quiet;
    renders->clear();
    bool realtime = false;
    std::thread render([&] {
      disableDenormals();
      tRendering = true;
      if (state.range(0) != 0) realtime = fifo(10);
      std::vector<int16_t> block(kBlockSamples);
      const auto timed = [&] {
        const auto t0 = Clock::now();
        engine->Render(block);
        return std::chrono::duration_cast<nanoseconds>(Clock::now() - t0);
      };
      for (int i = 0; i < kQuietBlocks; ++i) {
        quiet.push_back(timed().count());
        std::this_thread::sleep_for(kBlockGap);
      }
      editing = true;
      while (!done) {
        renders->add(timed());
        std::this_thread::sleep_for(kBlockGap);
      }
    });
    while (!editing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    edits->clear();  // the set-up's own holds do not count

    // The threads the engine starts from here on (probes, opens) inherit
    // the editor's policy.
    const bool editorRealtime = state.range(0) == 2 && fifo(5);
    int cycles = 0;
    const auto until = Clock::now() + kBusyFor;
    for (int k = 0; Clock::now() < until; ++k) {
      engine->AddAt(batch, kListSize / 2);
      int size = kListSize + kBatch;
      for (int m = 0; m < 100; ++m) {
        const int at = (k * 7919 + m * 104729) % size;
        switch (m % 4) {
          case 0: engine->Move(at, at + 1 < size ? 1 : -1); break;
          case 1: engine->MoveTo(at, (at * 31) % size); break;
          case 2: engine->PlayNext(at); break;
          case 3: (void)engine->Status(); break;
        }
      }
      for (int r = 0; r < kBatch; ++r, --size) engine->Remove((k * 131 + r * 17) % size);
      engine->Clear();
      engine->AddAt(list, -1);
      engine->Play(kListSize / 2);
      ++cycles;
    }
    if (editorRealtime) {
      const sched_param other{};
      pthread_setschedparam(pthread_self(), SCHED_OTHER, &other);
    }
    done = true;
    render.join();
    const double editMax = edits->maxUs();
    const double editP999 = edits->quantileUs(0.999);
    const double editOver = edits->fractionOver(kHoldTarget);
    // Destroying stops the probes still running at their next file.
    engine.reset();

    const auto mid = quiet.begin() + static_cast<long>(quiet.size() / 2);
    std::nth_element(quiet.begin(), mid, quiet.end());
    const double median = static_cast<double>(*mid) / 1e3;
    const double quietMax = static_cast<double>(*std::max_element(quiet.begin(), quiet.end())) / 1e3;
    state.counters["edit_hold_max_us"] = editMax;
    state.counters["edit_hold_p999_us"] = editP999;
    state.counters["edit_holds_over_100us"] = editOver;
    state.counters["render_hold_max_us"] = static_cast<double>(renderHold.load()) / 1e3;
    state.counters["render_wait_max_us"] = static_cast<double>(renderWait.load()) / 1e3;
    state.counters["render_quiet_median_us"] = median;
    state.counters["render_quiet_max_us"] = quietMax;
    state.counters["render_busy_max_us"] = renders->maxUs();
    state.counters["render_busy_p999_us"] = renders->quantileUs(0.999);
    state.counters["render_busy_ratio"] = renders->maxUs() / median;
    state.counters["render_busy_p999_ratio"] = renders->quantileUs(0.999) / median;
    state.counters["edit_cycles"] = cycles;
    state.counters["render_realtime"] = realtime ? 1 : 0;
    state.counters["editor_realtime"] = editorRealtime ? 1 : 0;
  }
}
BENCHMARK(EngineLockWhileEditing)
    ->ArgName("realtime_render")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zc
