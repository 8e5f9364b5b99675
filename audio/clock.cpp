#include "audio/clock.h"

#include <time.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "audio/device_thread.h"
#include "audio/realtime.h"
#include "common/denormals.h"
#include "common/sample.h"

namespace zc {

namespace {
constexpr std::chrono::milliseconds kTick{10};
}  // namespace

PeriodicTicker::PeriodicTicker(StopSignal& stop) : stop_(stop), next_(std::chrono::steady_clock::now()) {}

std::chrono::nanoseconds PeriodicTicker::now() { return bootTime(); }

std::chrono::nanoseconds bootTime() {
  // CLOCK_BOOTTIME, unlike steady_clock, keeps counting while the computer
  // is suspended, so a suspension shows up as a stall like any other (and is
  // logged) instead of passing unnoticed.
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

bool PeriodicTicker::waitTick(std::chrono::nanoseconds notBefore) {
  next_ += kTick;
  const auto current = std::chrono::steady_clock::now();
  if (next_ < current) {
    // Held up for more than a tick: wait for the next tick still to come.
    next_ += ((current - next_) / kTick + 1) * kTick;
  }
  // Nothing to do before notBefore: sleep on to the first tick of the grid
  // at or after it. notBefore is on the suspend-counting clock, the ticks on
  // the monotonic one; the two advance together while the computer runs.
  const auto wanted = current + (notBefore - now());
  if (next_ < wanted) next_ += (wanted - next_ + kTick - std::chrono::nanoseconds(1)) / kTick * kTick;
  return !stop_.waitUntil(next_);
}

int64_t framesDue(std::chrono::nanoseconds elapsed) {
  // Split into whole seconds and the rest so that the product never
  // overflows (ns × 44 100 would after 58 hours).
  constexpr int64_t kNsPerSecond = 1'000'000'000;
  const int64_t ns = elapsed.count();
  if (ns <= 0) return 0;
  return ns / kNsPerSecond * kSampleRate + ns % kNsPerSecond * kSampleRate / kNsPerSecond;
}

std::chrono::nanoseconds dueAt(int64_t frames) {
  if (frames <= 0) return std::chrono::nanoseconds(0);
  constexpr int64_t kNsPerSecond = 1'000'000'000;
  const int64_t whole = frames / kSampleRate;
  const int64_t rest = frames % kSampleRate;
  return std::chrono::nanoseconds(whole * kNsPerSecond + (rest * kNsPerSecond + kSampleRate - 1) / kSampleRate);
}

std::string clockStallLine(int64_t frames) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(frames) / kSampleRate);
  return std::string("El reloj de audio estuvo parado ") + seconds +
         " s (equipo suspendido o programa detenido): se sigue desde ahora, sin recuperar ese tiempo.";
}

void clockLoop(const RenderFunc& render, std::span<int16_t> block, Ticker& ticker, const ClockLog& log) {
  const std::chrono::nanoseconds start = ticker.now();
  int64_t rendered = 0;
  while (ticker.waitTick(start + dueAt(rendered + kBlockFrames))) {
    const int64_t due = framesDue(ticker.now() - start);
    const int64_t lag = due - rendered;
    if (lag > kMaxCatchUpFrames) {
      // Skip whole blocks only, so that the blocks still fall on the same
      // grid and the long-run rate stays exact from here on. The log line is
      // built on this thread, once per stall: an allocation after half a
      // second of silence costs nothing audible.
      rendered += lag / kBlockFrames * kBlockFrames;
      if (log) log(clockStallLine(lag));
      continue;
    }
    while (rendered + kBlockFrames <= due) {
      render(block);
      rendered += kBlockFrames;
    }
  }
}

StopFunc StartClock(RenderFunc render, std::function<void(const std::string&)> log) {
  auto thread = std::make_shared<DeviceThread>();
  thread->start([render = std::move(render), log = std::move(log),
                 block = std::vector<int16_t>(kBlockSamples)](StopSignal& stop) mutable {
    disableDenormals();
    if (const std::string line = askRealtime(); !line.empty() && log) log(line);
    RealtimeGuard guard;
    const RenderFunc guarded = [&](std::span<int16_t> b) {
      if (guard.check() && log) log(kRealtimeDropped);
      render(b);
    };
    PeriodicTicker ticker(stop);
    clockLoop(guarded, block, ticker, log);
  });
  return stopFuncFor(std::move(thread));
}

}  // namespace zc
