// The audio devices against a real PulseAudio daemon of the test's own: a
// tone played through the output comes back through the loopback, the
// capture delivers the daemon's sine, every mix format of the output is read
// right, and failures fall back as the application expects.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/device.h"
#include "common/sample.h"
#include "tests/support/allocations.h"
#include "tests/support/pulse.h"
#include "tests/support/tempdir.h"
#include "tests/support/tone.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::startPulse;

// Allocations counted on the device threads, from inside their callbacks:
// what a device did on its own thread between the end of one callback and
// the start of the next (the render and capture paths must not allocate;
// the callbacks here may). 0 at a thread's first callback.
thread_local long tCallbackEnd = -1;
int allocationsSinceLastCallback() {
  return tCallbackEnd < 0 ? 0 : static_cast<int>(test::threadNews() - tCallbackEnd);
}
void callbackEnds() { tCallbackEnd = test::threadNews(); }

// A sine per channel, continuous across blocks. Render thread only.
class Tone {
 public:
  Tone(double leftHz, double rightHz, double amplitude) : step_{leftHz, rightHz}, amplitude_(amplitude) {}
  void render(std::span<int16_t> block) {
    for (size_t i = 0; i < block.size(); i += 2) {
      for (size_t ch = 0; ch < 2; ++ch) {
        block[i + ch] = clamp16(static_cast<float>(amplitude_ * 32767.0 * std::sin(phase_[ch])));
        phase_[ch] += 2 * std::numbers::pi * step_[ch] / kSampleRate;
        if (phase_[ch] > 2 * std::numbers::pi) phase_[ch] -= 2 * std::numbers::pi;
      }
    }
  }

 private:
  double step_[2];
  double phase_[2] = {0, 0};
  double amplitude_;
};

// Gathers what a capture device hands on; the waiting thread blocks on a
// condition with a deadline.
class Collector {
 public:
  DataFunc func() {
    return [this](std::span<const int16_t> s) {
      const int made = allocationsSinceLastCallback();
      {
        std::lock_guard lock(mu_);
        if (calls_ >= 20) allocations_ += made;
        ++calls_;
        if (s.size() % 2 != 0) oddSizes_ = true;
        samples_.insert(samples_.end(), s.begin(), s.end());
      }
      cv_.notify_all();
      callbackEnds();
    };
  }
  bool waitFrames(size_t frames, Clock::duration limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return samples_.size() >= 2 * frames; });
  }
  std::vector<int16_t> samples() {
    std::lock_guard lock(mu_);
    return samples_;
  }
  int allocations() {
    std::lock_guard lock(mu_);
    return allocations_;
  }
  bool oddSizes() {
    std::lock_guard lock(mu_);
    return oddSizes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int16_t> samples_;
  size_t calls_ = 0;
  int allocations_ = 0;
  bool oddSizes_ = false;
};

struct ToneStats {
  double hz = 0;
  double rms = 0;
};

// Frequency (the median over short windows, see test::pitch) and RMS of one
// channel over `frames` frames from `start`.
ToneStats measure(const std::vector<int16_t>& s, size_t channel, size_t start, size_t frames) {
  ToneStats t;
  double sum = 0;
  for (size_t i = start; i < start + frames; ++i) sum += double(s[2 * i + channel]) * s[2 * i + channel];
  t.hz = test::pitch(s, channel, start, start + frames + 1);
  t.rms = std::sqrt(sum / static_cast<double>(frames));
  return t;
}

// The first frame where the signal has clearly started, plus 0.1 s to leave
// any fade-in behind; SIZE_MAX when it never starts.
size_t settledStart(const std::vector<int16_t>& s) {
  for (size_t i = 0; i < s.size() / 2; ++i) {
    if (std::abs(s[2 * i]) > 2000 || std::abs(s[2 * i + 1]) > 2000) return i + kSampleRate / 10;
  }
  return SIZE_MAX;
}

constexpr size_t kMeasureFrames = kSampleRate / 2;

// Collects until the signal has run for the measuring window after settling.
std::vector<int16_t> collectTone(Collector& c) {
  std::vector<int16_t> s;
  const auto deadline = Clock::now() + 15s;
  while (Clock::now() < deadline) {
    c.waitFrames(s.size() / 2 + kSampleRate / 4, 500ms);
    s = c.samples();
    const size_t start = settledStart(s);
    if (start != SIZE_MAX && s.size() / 2 > start + kMeasureFrames + 1) return s;
  }
  return s;
}

DeviceOptions byName(std::string id) {
  DeviceOptions o;
  o.id = std::move(id);
  return o;
}

// Expected RMS of a sine of the given amplitude (full scale 1.0).
double sineRms(double amplitude) { return amplitude * 32767.0 / std::sqrt(2.0); }

// ---------------------------------------------------------------- lists

TEST(PulseDevices, ListsOutputsAndMicrophonesButNoMonitors) {
  auto pulse = startPulse({.extraScript = "load-module module-null-sink sink_name=other "
                                          "sink_properties=device.description=Auriculares\n"
                                          "load-module module-null-sink sink_name=nameless\n"});
  if (!pulse) return;
  const std::vector<std::string> outputs = ListOutputDevices();
  ASSERT_EQ(outputs.size(), 4u);
  EXPECT_EQ(outputs[0], "Predeterminado del sistema");
  EXPECT_EQ(outputs[1], "Parlantes");
  EXPECT_EQ(outputs[2], "Auriculares");
  // A null sink without a description gets PulseAudio's own ("Null Output").
  EXPECT_FALSE(outputs[3].empty());
  // Three monitors exist; only the sine source is a microphone.
  EXPECT_EQ(ListInputDevices(),
            (std::vector<std::string>{"Predeterminado del sistema", "Sine source at 1000 Hz"}));
  // Each entry carries the server's own name, by which it is opened.
  const DeviceLists lists = ListDevices();
  EXPECT_FALSE(lists.error);
  ASSERT_EQ(lists.outputs.size(), 4u);
  EXPECT_EQ(lists.outputs[1], (DeviceInfo{"Parlantes", "spk"}));
  EXPECT_EQ(lists.outputs[2].id, "other");
  EXPECT_EQ(lists.outputs[3].id, "nameless");
  EXPECT_EQ(lists.inputs, (std::vector<DeviceInfo>{{"Predeterminado del sistema", ""}, {"Sine source at 1000 Hz", "mic"}}));

  // The CLI prints the same lists.
  test::TempDir tmp;
  ASSERT_EQ(pulse->run(std::string("'") + ZC_CLI_PATH + "' devices >" + tmp.file("out")), 0);
  const auto out = test::readFile(tmp.file("out"));
  EXPECT_EQ(std::string(out.begin(), out.end()),
            "{\"outputs\":[\"Predeterminado del sistema\",\"Parlantes\",\"Auriculares\",\"" + outputs[3] +
                "\"],\"inputs\":[\"Predeterminado del sistema\",\"Sine source at 1000 Hz\"]}\n");
}

// ---------------------------------------------------------------- output and loopback

TEST(PulseDevices, ToneThroughTheOutputComesBackThroughTheLoopback) {
  auto pulse = startPulse();
  if (!pulse) return;
  // The default entry and the same sink chosen by its place in the list.
  for (int index : {0, 1}) {
    SCOPED_TRACE("output index " + std::to_string(index));
    Collector loop;
    Started in = StartLoopback(loop.func());
    ASSERT_FALSE(in.error) << in.error->text;

    Tone tone(1000, 1000, 0.5);
    std::atomic<int> blocks{0};
    std::atomic<int> renderAllocations{0};
    const auto started = Clock::now();
    Started out = StartOutput(index, [&](std::span<int16_t> b) {
      const int made = allocationsSinceLastCallback();
      if (blocks >= 20) renderAllocations += made;
      tone.render(b);
      ++blocks;
      callbackEnds();
    });
    ASSERT_FALSE(out.error) << out.error->text;

    const auto s = collectTone(loop);
    const int rendered = blocks.load();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    out.stop();
    in.stop();

    const size_t start = settledStart(s);
    ASSERT_NE(start, SIZE_MAX) << "no tone came back";
    ASSERT_GT(s.size() / 2, start + kMeasureFrames + 1);
    for (size_t ch : {0u, 1u}) {
      const ToneStats t = measure(s, ch, start, kMeasureFrames);
      EXPECT_NEAR(t.hz, 1000.0, 2.0) << "channel " << ch;
      // An s16 sink at 44 100 Hz: only the loopback's ×32 767/32 768 scaling.
      EXPECT_NEAR(t.rms, sineRms(0.5), sineRms(0.5) * 0.01) << "channel " << ch;
    }
    // The device sets the pace: blocks rendered follow the wall clock, about
    // six blocks ahead of what has been played (the null sink takes its
    // share in chunks, hence the slack).
    const double played = elapsed * kSampleRate / kBlockFrames;
    EXPECT_GE(rendered, played - 2) << "elapsed " << elapsed << " s";
    EXPECT_LE(rendered, played + 10) << "elapsed " << elapsed << " s";
    EXPECT_EQ(renderAllocations.load(), 0);
    EXPECT_EQ(loop.allocations(), 0);
    EXPECT_FALSE(loop.oddSizes());
  }
}

TEST(PulseDevices, LoopbackReadsEveryMixFormatOfTheDefaultOutput) {
  struct Case {
    const char* sink;
    const char* args;  // module-null-sink arguments
    bool mono;
  };
  const Case cases[] = {
      {"f48", "format=float32le rate=48000 channels=2", false},
      {"s16m", "format=s16le rate=22050 channels=1", true},
      {"s24",
       "format=s24le rate=48000 channels=6 channel_map=front-left,front-right,rear-left,rear-right,"
       "front-center,lfe",
       false},
      {"s2432", "format=s24-32le rate=44100 channels=2", false},
      {"s32", "format=s32le rate=96000 channels=2", false},
  };
  std::string script;
  for (const auto& c : cases) {
    script += std::string("load-module module-null-sink sink_name=") + c.sink + " " + c.args + "\n";
  }
  auto pulse = startPulse({.extraScript = script});
  if (!pulse) return;

  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.args);
    ASSERT_EQ(pulse->run(std::string("pactl set-default-sink ") + c.sink), 0);
    Collector loop;
    Started in = StartLoopback(loop.func());
    ASSERT_FALSE(in.error) << in.error->text;
    // Left and right at different pitches: the first two channels of the mix
    // must come out as left and right, in that order.
    Tone tone(1000, 1500, 0.5);
    Started out = StartOutput(static_cast<int>(k) + 2, [&](std::span<int16_t> b) { tone.render(b); });
    ASSERT_FALSE(out.error) << out.error->text;
    const auto s = collectTone(loop);
    out.stop();
    in.stop();

    const size_t start = settledStart(s);
    ASSERT_NE(start, SIZE_MAX) << "no tone came back";
    ASSERT_GT(s.size() / 2, start + kMeasureFrames + 1);
    if (c.mono) {
      for (size_t i = 0; i < s.size(); i += 2) ASSERT_EQ(s[i], s[i + 1]) << "frame " << i / 2;
      EXPECT_GT(measure(s, 0, start, kMeasureFrames).rms, sineRms(0.2));
    } else {
      const ToneStats left = measure(s, 0, start, kMeasureFrames);
      const ToneStats right = measure(s, 1, start, kMeasureFrames);
      EXPECT_NEAR(left.hz, 1000.0, 2.0);
      EXPECT_NEAR(right.hz, 1500.0, 3.0);
      // PulseAudio's own resampling and up-mixing on the way in, linear
      // interpolation on the way out: a few per cent.
      EXPECT_NEAR(left.rms, sineRms(0.5), sineRms(0.5) * 0.05);
      EXPECT_NEAR(right.rms, sineRms(0.5), sineRms(0.5) * 0.05);
    }
  }
}

TEST(PulseDevices, LoopbackRefusesAMixFormatItCannotRead) {
  auto pulse = startPulse({.extraScript = "load-module module-null-sink sink_name=law format=alaw\n"});
  if (!pulse) return;
  ASSERT_EQ(pulse->run("pactl set-default-sink law"), 0);
  Collector loop;
  Started in = StartLoopback(loop.func());
  ASSERT_TRUE(in.error);
  EXPECT_EQ(in.error->text, "formato de audio del PC no soportado");
  in.stop();
}

// ---------------------------------------------------------------- capture

TEST(PulseDevices, CaptureDeliversTheSineAsStereo) {
  // "Estereo" is the same sine on two channels; "mic" is mono and must be
  // widened into both.
  auto pulse =
      startPulse({.extraScript = "load-module module-remap-source master=mic source_name=mic2 channels=2 "
                                 "channel_map=front-left,front-right master_channel_map=mono,mono "
                                 "source_properties=device.description=Estereo\n"});
  if (!pulse) return;
  ASSERT_EQ(ListInputDevices(),
            (std::vector<std::string>{"Predeterminado del sistema", "Sine source at 1000 Hz", "Estereo"}));
  for (int index : {0, 1, 2}) {
    SCOPED_TRACE("input index " + std::to_string(index));
    Collector mic;
    Started in = StartInput(index, mic.func());
    ASSERT_FALSE(in.error) << in.error->text;
    ASSERT_TRUE(mic.waitFrames(kSampleRate, 10s));
    in.stop();
    const auto s = mic.samples();
    for (size_t i = 0; i < s.size(); i += 2) ASSERT_EQ(s[i], s[i + 1]) << "frame " << i / 2;
    const ToneStats t = measure(s, 0, s.size() / 4, kSampleRate / 4);
    EXPECT_NEAR(t.hz, 1000.0, 2.0);
    EXPECT_GT(t.rms, 1000.0);
    EXPECT_EQ(mic.allocations(), 0);
    EXPECT_FALSE(mic.oddSizes());
  }
}

TEST(PulseDevices, TheDefaultInputIsNeverAMonitor) {
  struct Case {
    const char* what;
    const char* change;  // pactl command run before opening
    bool sine;           // the sine microphone is opened; else no input at all
  };
  const Case cases[] = {
      {"a monitor made the default while a microphone exists", "pactl set-default-source spk.monitor", true},
      // With no capture device left, the server itself makes a monitor the
      // default source.
      {"no capture device", "pactl unload-module module-sine-source", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pulse = startPulse();
    if (!pulse) return;
    ASSERT_EQ(pulse->run(c.change), 0);
    ASSERT_EQ(pulse->run("test \"$(pactl get-default-source)\" = spk.monitor"), 0);
    Collector mic;
    Started in = StartInput(0, mic.func());
    if (!c.sine) {
      ASSERT_TRUE(in.error);
      EXPECT_EQ(in.error->text, "pa_stream_connect_record falló (código 5)");
      in.stop();
      continue;
    }
    ASSERT_FALSE(in.error) << in.error->text;
    ASSERT_TRUE(mic.waitFrames(kSampleRate / 2, 10s));
    in.stop();
    const auto s = mic.samples();
    EXPECT_NEAR(measure(s, 0, s.size() / 4, kSampleRate / 8).hz, 1000.0, 2.0);
  }
}

TEST(PulseDevices, AChosenOutputIsOpenedByItsNameAfterTheListChanged) {
  auto pulse = startPulse({.extraScript = "load-module module-null-sink sink_name=a\n"
                                          "load-module module-null-sink sink_name=b\n"
                                          "load-module module-null-sink sink_name=c\n"});
  if (!pulse) return;
  const DeviceLists lists = ListDevices();
  ASSERT_EQ(lists.outputs.size(), 5u);
  ASSERT_EQ(lists.outputs[3].id, "b");
  // A device before the chosen one goes away (unplugged): its place in the
  // list now belongs to "c".
  ASSERT_EQ(pulse->run("pactl unload-module $(pactl list short modules | awk '/sink_name=a[[:space:]]/{print $1}')"), 0);
  Started out = StartOutput(3, [](std::span<int16_t> b) { std::fill(b.begin(), b.end(), int16_t{0}); },
                            byName(lists.outputs[3].id));
  ASSERT_FALSE(out.error) << out.error->text;
  // Our one playback stream plays on "b".
  EXPECT_EQ(pulse->run("test \"$(pactl list short sink-inputs | awk '{print $2}')\" = "
                       "\"$(pactl list short sinks | awk '$2==\"b\"{print $1}')\""),
            0);
  out.stop();
  // A name the server no longer has fails like a bad index.
  Started gone = StartOutput(1, [](std::span<int16_t>) {}, byName("a"));
  ASSERT_TRUE(gone.error);
  EXPECT_EQ(gone.error->text, "pa_stream_connect_playback falló (código 5)");
  gone.stop();
}

// ---------------------------------------------------------------- stopping and failures

// Stops a device, checking that it returns promptly and that a second stop
// is harmless.
void stopPromptly(const Started& d, const char* what) {
  const auto t0 = Clock::now();
  d.stop();
  const auto took = Clock::now() - t0;
  EXPECT_LT(took, 300ms) << what << " took "
                         << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  d.stop();
}

TEST(PulseDevices, StopReturnsPromptlyAndTwiceIsHarmless) {
  auto pulse = startPulse();
  if (!pulse) return;
  std::atomic<int> blocks{0};
  Collector mic, loop;
  Started out = StartOutput(0, [&](std::span<int16_t> b) {
    std::fill(b.begin(), b.end(), int16_t{0});
    ++blocks;
  });
  Started in = StartInput(0, mic.func());
  Started lb = StartLoopback(loop.func());
  ASSERT_FALSE(out.error || in.error || lb.error);
  // Running for real: each thread is in its wait when stopped.
  ASSERT_TRUE(mic.waitFrames(kBlockFrames, 10s));
  ASSERT_TRUE(loop.waitFrames(kBlockFrames, 10s));
  stopPromptly(in, "input");
  stopPromptly(lb, "loopback");
  stopPromptly(out, "output");
}

TEST(PulseDevices, ABadIndexFallsBackToTheClockAndAMissingOutputFailsTheLoopback) {
  auto pulse = startPulse({.extraScript = "", .keepProbe = false});
  if (!pulse) return;
  std::atomic<int> blocks{0};
  Started out = StartOutput(9, [&](std::span<int16_t>) { ++blocks; });
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->text, "pa_stream_connect_playback falló (código 5)");
  Collector mic;
  Started in = StartInput(9, mic.func());
  ASSERT_TRUE(in.error);
  EXPECT_EQ(in.error->text, "pa_stream_connect_record falló (código 5)");
  in.stop();
  in.stop();

  // No sink at all: no default output for the loopback to follow.
  ASSERT_EQ(pulse->run("pactl unload-module module-null-sink"), 0);
  Collector loop;
  Started lb = StartLoopback(loop.func());
  ASSERT_TRUE(lb.error);
  EXPECT_EQ(lb.error->text, "sin salida de audio (0x00000005)");
  lb.stop();

  // Meanwhile the clock has kept rendering.
  const auto deadline = Clock::now() + 5s;
  while (blocks.load() < 10 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_GE(blocks.load(), 10);
  stopPromptly(out, "clock");
}

// What a device tells of its losses and returns, for a test to wait on.
class DeviceEvents {
 public:
  DeviceOptions options(std::string id = {}) {
    DeviceOptions o = byName(std::move(id));
    o.onLost = [this](const Error&) { bump(lost_); };
    o.onBack = [this] { bump(back_); };
    return o;
  }
  bool waitLost(int n, Clock::duration limit) { return waitFor(lost_, n, limit); }
  bool waitBack(int n, Clock::duration limit) { return waitFor(back_, n, limit); }
  int lost() {
    std::lock_guard lock(mu_);
    return lost_;
  }
  int back() {
    std::lock_guard lock(mu_);
    return back_;
  }

 private:
  void bump(int& n) {
    {
      std::lock_guard lock(mu_);
      ++n;
    }
    cv_.notify_all();
  }
  bool waitFor(int& n, int wanted, Clock::duration limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return n >= wanted; });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int lost_ = 0;
  int back_ = 0;
};

// Blocks rendered by `blocks` grow by `n` within a few seconds.
bool keepsRendering(const std::atomic<int>& blocks, int n) {
  const int before = blocks.load();
  const auto deadline = Clock::now() + 5s;
  while (blocks.load() < before + n && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return blocks.load() >= before + n;
}

// A tone played through the output comes back through the default output's
// monitor.
void expectToneThrough(std::atomic<int>& blocks) {
  Collector loop;
  Started in = StartLoopback(loop.func());
  ASSERT_FALSE(in.error) << in.error->text;
  const auto s = collectTone(loop);
  in.stop();
  const size_t start = settledStart(s);
  ASSERT_NE(start, SIZE_MAX) << "no tone came back after " << blocks.load() << " blocks";
  ASSERT_GT(s.size() / 2, start + kMeasureFrames + 1);
  EXPECT_NEAR(measure(s, 0, start, kMeasureFrames).hz, 1000.0, 2.0);
}

TEST(PulseDevices, AnOutputLostWithTheServerRunsTheClockAndReopensWhenTheServerIsBack) {
  auto pulse = startPulse();
  if (!pulse) return;
  Tone tone(1000, 1000, 0.5);
  std::atomic<int> blocks{0};
  DeviceEvents events;
  Started out = StartOutput(0, [&](std::span<int16_t> b) {
    tone.render(b);
    ++blocks;
  }, events.options());
  ASSERT_FALSE(out.error) << out.error->text;
  ASSERT_TRUE(keepsRendering(blocks, 10));

  pulse->stop(/*crash=*/true);
  ASSERT_TRUE(events.waitLost(1, 5s));
  // The clock carries the programme while nobody answers.
  EXPECT_TRUE(keepsRendering(blocks, 20));
  EXPECT_EQ(events.back(), 0);

  ASSERT_TRUE(pulse->start()) << pulse->error();
  // Looked for every 2 s: back within one period and an opening.
  ASSERT_TRUE(events.waitBack(1, 5s));
  expectToneThrough(blocks);
  EXPECT_EQ(events.lost(), 1);
  EXPECT_EQ(events.back(), 1);
  stopPromptly(out, "output after its return");
}

TEST(PulseDevices, AChosenDeviceThatVanishesIsReopenedWhenItReappears) {
  // "Otra" is an output chosen by name; "Estereo" a microphone chosen by
  // name. Each goes away (its module unloaded, as a USB device unplugged)
  // while another device of its kind stays, then comes back.
  const std::string sinkArgs = "sink_name=otra sink_properties=device.description=Otra rate=44100 channels=2";
  const std::string sourceArgs =
      "master=mic source_name=mic2 channels=2 channel_map=front-left,front-right master_channel_map=mono,mono";
  auto pulse = startPulse({.extraScript = "load-module module-null-sink " + sinkArgs +
                                          "\nload-module module-remap-source " + sourceArgs + "\n"});
  if (!pulse) return;
  const auto unload = [&](const char* name) {
    return pulse->run("pactl unload-module $(pactl list short modules | awk '/_name=" + std::string(name) +
                      "[[:space:]]/{print $1}')");
  };

  {
    SCOPED_TRACE("an output chosen by name");
    Tone tone(1000, 1000, 0.5);
    std::atomic<int> blocks{0};
    DeviceEvents events;
    Started out = StartOutput(2, [&](std::span<int16_t> b) {
      tone.render(b);
      ++blocks;
    }, events.options("otra"));
    ASSERT_FALSE(out.error) << out.error->text;
    ASSERT_EQ(unload("otra"), 0);
    ASSERT_TRUE(events.waitLost(1, 5s));
    // Not moved to the other output: nothing of ours plays anywhere.
    EXPECT_EQ(pulse->run("test -z \"$(pactl list short sink-inputs)\""), 0);
    EXPECT_TRUE(keepsRendering(blocks, 20));
    ASSERT_EQ(pulse->run("pactl load-module module-null-sink " + sinkArgs + " >/dev/null"), 0);
    ASSERT_TRUE(events.waitBack(1, 5s));
    // Heard on that output again.
    ASSERT_EQ(pulse->run("pactl set-default-sink otra"), 0);
    expectToneThrough(blocks);
    out.stop();
    ASSERT_EQ(pulse->run("pactl set-default-sink spk"), 0);
  }
  {
    SCOPED_TRACE("a microphone chosen by name");
    Collector mic;
    DeviceEvents events;
    Started in = StartInput(2, mic.func(), events.options("mic2"));
    ASSERT_FALSE(in.error) << in.error->text;
    ASSERT_TRUE(mic.waitFrames(kBlockFrames, 10s));
    ASSERT_EQ(unload("mic2"), 0);
    ASSERT_TRUE(events.waitLost(1, 5s));
    // Not moved to the default source (which could be a monitor): only the
    // rig's own recorder on the monitor is left.
    EXPECT_EQ(pulse->run("test \"$(pactl list short source-outputs | wc -l)\" = 1"), 0);
    ASSERT_EQ(pulse->run("pactl load-module module-remap-source " + sourceArgs + " >/dev/null"), 0);
    ASSERT_TRUE(events.waitBack(1, 5s));
    const size_t before = mic.samples().size() / 2;
    ASSERT_TRUE(mic.waitFrames(before + kSampleRate / 2, 10s));
    in.stop();
    const auto s = mic.samples();
    EXPECT_NEAR(measure(s, 0, before + kSampleRate / 8, kSampleRate / 4).hz, 1000.0, 2.0);
    EXPECT_EQ(events.lost(), 1);
  }
}

TEST(NoSoundServer, OutputRunsTheClockAndInputsFailHarmlessly) {
  test::TempDir dir;
  ::setenv("PULSE_SERVER", ("unix:" + dir.file("nobody-here")).c_str(), 1);

  EXPECT_EQ(ListOutputDevices(), std::vector<std::string>{"Predeterminado del sistema"});
  EXPECT_EQ(ListInputDevices(), std::vector<std::string>{"Predeterminado del sistema"});

  std::atomic<int> blocks{0};
  const auto t0 = Clock::now();
  Started out = StartOutput(0, [&](std::span<int16_t> b) {
    EXPECT_EQ(b.size(), static_cast<size_t>(kBlockSamples));
    ++blocks;
  });
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->text, "pa_context_connect falló (código 6)");

  Collector mic;
  Started in = StartInput(0, mic.func());
  ASSERT_TRUE(in.error);
  EXPECT_EQ(in.error->text, "pa_context_connect falló (código 6)");
  in.stop();
  in.stop();
  Started lb = StartLoopback(mic.func());
  ASSERT_TRUE(lb.error);
  EXPECT_EQ(lb.error->text, "pa_context_connect (0x00000006)");
  lb.stop();

  // The clock renders at the wall clock's pace: about 38 blocks a second.
  const auto deadline = Clock::now() + 5s;
  while (blocks.load() < 19 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  const int rendered = blocks.load();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_GE(rendered, 19);
  EXPECT_LE(rendered, elapsed * kSampleRate / kBlockFrames);
  stopPromptly(out, "clock");
}

}  // namespace
}  // namespace zc
