// The clock loop against a scripted clock: how many blocks it has rendered
// by each tick, whatever the tick jitter, and how it catches up after a stall.

#include "audio/clock.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "audio/device_thread.h"
#include "common/sample.h"

namespace zc {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Hands the loop one scripted tick time after another, then ends it. Before
// each tick it records how many blocks the loop had rendered by the previous
// one, so a test can check the count at every tick, not only at the end.
class ScriptedTicker : public Ticker {
 public:
  ScriptedTicker(nanoseconds origin, std::vector<nanoseconds> ticks, const int64_t& rendered)
      : origin_(origin), now_(origin), ticks_(std::move(ticks)), rendered_(rendered) {}

  nanoseconds now() override { return now_; }
  bool waitTick(nanoseconds notBefore) override {
    // The loop asks for no tick before the moment its next block is due
    // (after a skipped stall the block grid moves on without rendering).
    const int64_t due = framesDue(notBefore - origin_);
    EXPECT_EQ(due % kBlockFrames, 0);
    EXPECT_GE(due, (rendered_ + 1) * kBlockFrames);
    EXPECT_EQ(framesDue(notBefore - origin_ - nanoseconds(1)), due - 1);
    dueAtTick.push_back(due / kBlockFrames);
    if (next_ > 0) countAtTick.push_back(rendered_);
    if (next_ == ticks_.size()) return false;
    now_ = ticks_[next_++];
    return true;
  }

  std::vector<int64_t> countAtTick;  // blocks rendered by tick i
  std::vector<int64_t> dueAtTick;    // the block asked for when waiting for tick i

 private:
  nanoseconds origin_;
  nanoseconds now_;
  std::vector<nanoseconds> ticks_;
  size_t next_ = 0;
  const int64_t& rendered_;
};

// Runs the loop over ticks at `offsets` after an arbitrary origin; returns the
// count of blocks by each tick, and the log lines in `logged` when given.
std::vector<int64_t> runClock(const std::vector<nanoseconds>& offsets, std::vector<std::string>* logged = nullptr,
                              std::vector<int64_t>* asked = nullptr) {
  const nanoseconds origin = seconds(86400 * 3);  // the origin of the clock must not matter
  std::vector<nanoseconds> ticks;
  for (auto o : offsets) ticks.push_back(origin + o);
  int64_t rendered = 0;
  std::vector<int16_t> block(kBlockSamples);
  ScriptedTicker ticker(origin, ticks, rendered);
  ClockLog log;
  if (logged) log = [logged](const std::string& line) { logged->push_back(line); };
  clockLoop(
      [&](std::span<int16_t> b) {
        EXPECT_EQ(b.size(), static_cast<size_t>(kBlockSamples));
        ++rendered;
      },
      block, ticker, log);
  if (asked) *asked = ticker.dueAtTick;
  return ticker.countAtTick;
}

// ⌊T × 44 100 / 1152⌋ in exact integer arithmetic.
int64_t blocksBy(nanoseconds t) {
  return static_cast<int64_t>(static_cast<__int128>(t.count()) * kSampleRate /
                              (int64_t{1'000'000'000} * kBlockFrames));
}

TEST(ClockLoop, BlocksByEveryTickFollowTheWallClockWhateverTheJitter) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int64_t> jitter(-4'000'000, 4'000'000);  // ±4 ms
  std::vector<nanoseconds> ticks;
  for (int64_t i = 1; i <= 6000; ++i) ticks.push_back(milliseconds(10 * i) + nanoseconds(jitter(rng)));
  ticks.back() = seconds(60);
  std::vector<int64_t> asked;
  const auto counts = runClock(ticks, nullptr, &asked);
  ASSERT_EQ(counts.size(), ticks.size());
  for (size_t i = 0; i < ticks.size(); ++i) {
    ASSERT_EQ(counts[i], blocksBy(ticks[i])) << "tick " << i;
    // Waiting for the tick after, it asks for the very next block.
    if (i + 1 < asked.size()) {
      ASSERT_EQ(asked[i + 1], counts[i] + 1) << "tick " << i;
    }
  }
  EXPECT_EQ(counts.back(), 2296);
}

TEST(ClockLoop, SteadyTicksRenderOnEverySecondOrThirdTick) {
  std::vector<nanoseconds> ticks;
  for (int i = 1; i <= 1000; ++i) ticks.push_back(milliseconds(10 * i));
  const auto counts = runClock(ticks);
  int64_t previous = 0;
  int lastRenderTick = 0;
  for (int i = 0; i < 1000; ++i) {
    const int64_t rendered = counts[static_cast<size_t>(i)] - previous;
    ASSERT_LE(rendered, 1) << "tick " << i;
    if (rendered == 1) {
      if (lastRenderTick > 0) {
        const int gap = i + 1 - lastRenderTick;
        ASSERT_TRUE(gap == 2 || gap == 3) << "gap " << gap << " at tick " << i;
      }
      lastRenderTick = i + 1;
    }
    previous = counts[static_cast<size_t>(i)];
  }
  EXPECT_EQ(counts.back(), 382);  // 10 s × 44 100 / 1152 = 382.8
}

// Ticks every 10 ms for a second, one stall, then every 10 ms for two more
// seconds. A short stall is caught up block by block; a long one (a suspended
// computer, a SIGSTOP) is skipped: no burst, the cadence goes on from the
// tick after it, and one log line says so.
TEST(ClockLoop, StallsBeyondHalfASecondAreSkippedNotRenderedInABurst) {
  struct Case {
    const char* name;
    nanoseconds stall;
    bool skipped;
    std::string line;  // the one log line, when skipped ("" : not checked)
  };
  const Case cases[] = {
      {"a hiccup", milliseconds(300), false, ""},
      {"just under half a second", milliseconds(450), false, ""},
      {"just over half a second", milliseconds(600), true, ""},
      {"SIGSTOP for 20 s", seconds(20), true,
       "El reloj de audio estuvo parado 20.0 s (equipo suspendido o programa detenido): se sigue desde ahora, "
       "sin recuperar ese tiempo."},
      {"a night suspended", std::chrono::hours(8), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<nanoseconds> ticks;
    for (int i = 1; i <= 100; ++i) ticks.push_back(milliseconds(10 * i));
    const size_t stallTick = ticks.size();
    const nanoseconds resumed = seconds(1) + c.stall;
    for (int i = 0; i <= 200; ++i) ticks.push_back(resumed + milliseconds(10 * i));
    std::vector<std::string> logged;
    const auto counts = runClock(ticks, &logged);
    ASSERT_EQ(counts.size(), ticks.size());
    EXPECT_EQ(counts[stallTick - 1], 38);
    if (!c.skipped) {
      EXPECT_EQ(counts[stallTick], blocksBy(resumed));
      EXPECT_EQ(counts.back(), blocksBy(ticks.back()));
      EXPECT_TRUE(logged.empty());
      continue;
    }
    EXPECT_EQ(counts[stallTick], 38) << "no burst";
    // From there on one block every second or third tick, as before the stall...
    for (size_t i = stallTick + 1; i < counts.size(); ++i) {
      ASSERT_LE(counts[i] - counts[i - 1], 1) << "tick " << i;
    }
    // ...and two seconds of blocks in two seconds, give or take the block
    // that straddles the stall.
    EXPECT_NEAR(counts.back() - counts[stallTick], blocksBy(seconds(2)), 1);
    ASSERT_EQ(logged.size(), 1u);
    if (!c.line.empty()) {
      EXPECT_EQ(logged[0], c.line);
    }
  }
}

TEST(ClockLoop, EachStallIsLoggedOnce) {
  std::vector<nanoseconds> ticks;
  nanoseconds t{0};
  for (int stall = 0; stall < 3; ++stall) {
    for (int i = 0; i < 50; ++i) ticks.push_back(t += milliseconds(10));
    t += seconds(5);
  }
  std::vector<std::string> logged;
  const auto counts = runClock(ticks, &logged);
  EXPECT_EQ(logged.size(), 2u) << "two stalls between three runs of ticks";
  EXPECT_NEAR(counts.back(), blocksBy(milliseconds(1500)), 2);
}

TEST(ClockLoop, RendersNothingWhenStoppedBeforeTheFirstTick) { EXPECT_TRUE(runClock({}).empty()); }

TEST(ClockLoop, FramesDueAreExactForLongRuns) {
  struct Case {
    nanoseconds elapsed;
    int64_t frames;
  };
  const Case cases[] = {
      {nanoseconds(-5), 0},
      {nanoseconds(0), 0},
      {nanoseconds(22'675), 0},  // just under one frame (22 675.7 ns)
      {nanoseconds(22'676), 1},
      {seconds(1) - nanoseconds(1), 44099},
      {seconds(1), 44100},
      {seconds(60), 2'646'000},
      // Past 58 hours, where ns × 44 100 no longer fits in 64 bits.
      {seconds(86400LL * 100) + milliseconds(500), 86400LL * 100 * 44100 + 22050},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(framesDue(c.elapsed), c.frames) << c.elapsed.count() << " ns";
  }
}

// The real ticker wakes once per block, not on every 10 ms tick, and the
// blocks still keep to the wall clock.
TEST(ClockLoop, ThePeriodicTickerWakesOncePerBlock) {
  StopSignal stop;
  struct Counting : Ticker {
    PeriodicTicker inner;
    StopSignal& stop;
    int64_t& rendered;
    int ticks = 0;
    Counting(StopSignal& s, int64_t& r) : inner(s), stop(s), rendered(r) {}
    nanoseconds now() override { return inner.now(); }
    bool waitTick(nanoseconds notBefore) override {
      if (rendered >= 40) stop.set();
      ++ticks;
      return inner.waitTick(notBefore);
    }
  };
  int64_t rendered = 0;
  Counting ticker(stop, rendered);
  std::vector<int16_t> block(kBlockSamples);
  const auto started = std::chrono::steady_clock::now();
  clockLoop([&](std::span<int16_t>) { ++rendered; }, block, ticker);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(rendered, 40);
  // 40 blocks are 1.045 s of programme; every 10 ms tick would be 105 wakes.
  EXPECT_GE(took, milliseconds(1040));
  EXPECT_LE(ticker.ticks, 42);
}

TEST(ClockLoop, DueAtIsTheFirstMomentTheFramesAreDue) {
  for (int64_t frames : {int64_t{1}, int64_t{1152}, int64_t{44099}, int64_t{44100}, int64_t{44101},
                         int64_t{1152} * 38281, int64_t{86400} * 100 * 44100 + 22050}) {
    const nanoseconds at = dueAt(frames);
    EXPECT_GE(framesDue(at), frames) << frames;
    EXPECT_LT(framesDue(at - nanoseconds(1)), frames) << frames;
  }
  EXPECT_EQ(dueAt(0), nanoseconds(0));
}

}  // namespace
}  // namespace zc
