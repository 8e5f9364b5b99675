// The station's device side against a real PulseAudio daemon of the test's
// own: what restarting the output and the input logs, the computer's sound as
// input, a device lost while on air and opened again, and a sound server
// that accepts and never answers.

#include "station/station.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/sample.h"
#include "tests/support/pulse.h"
#include "tests/support/silent_server.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::startPulse;

constexpr const char* kLoopbackEntry = "Audio del PC (lo que suena en la computadora)";
constexpr const char* kLoopbackLine =
    "Entrada: audio del PC. Lo que suena en la computadora sale al aire directo (volumen: «Volumen mic»). "
    "Tus parlantes no reproducen Zorzalcast (evita eco).";

// The station's log, from whatever thread it comes; the test waits on a
// condition with a deadline.
constexpr const char* kRealtimePrefix = "Prioridad de tiempo real: ";

class Lines {
 public:
  LogFunc func() {
    return [this](const std::string& line) {
      {
        std::lock_guard lock(mu);
        // The render thread's priority depends on the machine and comes when
        // that thread starts; kept aside so the other lines compare exactly.
        (line.rfind(kRealtimePrefix, 0) == 0 ? realtime : lines).push_back(line);
      }
      cv.notify_all();
    };
  }
  // The first line from `from` on that `match` accepts; "" after `limit`.
  std::string waitFor(size_t from, const std::function<bool(const std::string&)>& match,
                      Clock::duration limit) {
    std::unique_lock lock(mu);
    std::string found;
    cv.wait_for(lock, limit, [&] {
      for (size_t i = from; i < lines.size(); ++i) {
        if (match(lines[i])) {
          found = lines[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  size_t count() {
    std::lock_guard lock(mu);
    return lines.size();
  }
  std::vector<std::string> realtimeLines() {
    std::lock_guard lock(mu);
    return realtime;
  }
  std::vector<std::string> since(size_t from) {
    std::lock_guard lock(mu);
    return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end()};
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  std::vector<std::string> realtime;
};

// Programme blocks seen by the tap, and how many carried sound.
struct Tap {
  std::atomic<int> blocks{0};
  std::atomic<int> loud{0};
  void attach(Station& st) {
    st.programTap = [this](std::span<const int16_t> b) {
      ++blocks;
      for (int16_t s : b) {
        if (s > 1000 || s < -1000) {
          ++loud;
          return;
        }
      }
    };
  }
  // The rig's sine source delivers in bursts of up to 2 s (it does not run
  // at low latency), and the engine keeps only the newest part of a burst:
  // its voice shows in a few blocks every 2 s.
  bool waitLoud(int n, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (loud.load() < n) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // Waits until `n` more blocks than `from` came; false after `limit`.
  bool waitBlocks(int from, int n, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (blocks.load() < from + n) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
};

bool pcAsMic(Station& st) {
  bool pc = false;
  st.engine->Set([&](Engine& e) { pc = e.PCAsMic; });
  return pc;
}

TEST(StationDevices, RestartsLogTheirOutcome) {
  auto pulse = startPulse();
  if (!pulse) return;
  Lines lines;
  auto st = NewStation(Config{}, lines.func());
  Tap tap;
  tap.attach(*st);
  // The voice always open, so that what the input delivers is heard in the
  // programme.
  st->engine->Set([](Engine& e) { e.MicFixed = true; });

  const DeviceLists lists = ListDevices();
  ASSERT_FALSE(lists.error) << lists.error->text;
  // Default entry, the sine microphone; the computer's sound comes after.
  ASSERT_EQ(lists.inputs.size(), 2u);
  const int loopback = static_cast<int>(lists.inputs.size());

  struct Case {
    const char* what;
    std::function<void()> act;
    std::string line;  // "" : nothing logged
    bool pc;
    bool voice;  // the programme carries sound afterwards
  };
  const Case cases[] = {
      {"output on the default device", [&] { st->restartOutput(0); }, "", false, false},
      {"the default microphone",
       [&] { st->restartInput(0, loopback, lists.inputs[0].name); },
       "Micrófono: Predeterminado del sistema", false, true},
      {"a missing output falls back to the clock", [&] { st->restartOutput(9); },
       "Sin salida de audio (pa_stream_connect_playback falló (código 5)). La transmisión funciona igual.", false,
       true},
      {"the microphone by its server name",
       [&] { st->restartInput(1, loopback, lists.inputs[1].name, lists.inputs[1].id); },
       "Micrófono: Sine source at 1000 Hz", false, true},
      {"a missing microphone", [&] { st->restartInput(5, loopback, "Otro"); },
       "No se pudo abrir el micrófono: pa_stream_connect_record falló (código 5)", false, false},
      {"the computer's sound", [&] { st->restartInput(loopback, loopback, kLoopbackEntry); }, kLoopbackLine, true,
       false},
      {"back to the microphone", [&] { st->restartInput(0, loopback, lists.inputs[0].name); },
       "Micrófono: Predeterminado del sistema", false, true},
      {"the clock alone", [&] { st->restartOutput(std::nullopt); }, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = lines.count();
    c.act();
    EXPECT_EQ(lines.since(before), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    EXPECT_EQ(pcAsMic(*st), c.pc);
    // The render thread keeps going whatever the input did.
    const int from = tap.blocks.load();
    ASSERT_TRUE(tap.waitBlocks(from, 20, 5s));
    if (c.voice) {
      EXPECT_TRUE(tap.waitLoud(tap.loud.load() + 1, 5s)) << "no voice in the programme";
    }
  }
  st->shutdown();
  EXPECT_EQ(lines.since(0).size(), 6u);  // nothing else was logged
  // Four render threads asked for real-time priority; the log says the
  // outcome once.
  EXPECT_EQ(lines.realtimeLines().size(), 1u);
}

// The computer's sound that cannot be opened leaves the speakers on: the
// mixer does not go on treating a dead input as the computer's own.
TEST(StationDevices, AComputerSoundThatFailsToOpenLeavesTheSpeakersOn) {
  test::TempDir dir;
  ::setenv("PULSE_SERVER", ("unix:" + dir.file("nobody-here")).c_str(), 1);
  Lines lines;
  auto st = NewStation(Config{}, lines.func());
  st->restartInput(1, 1, kLoopbackEntry);
  EXPECT_FALSE(pcAsMic(*st));
  ASSERT_EQ(lines.since(0).size(), 1u);
  EXPECT_EQ(lines.since(0)[0].rfind("No se pudo abrir el micrófono: ", 0), 0u) << lines.since(0)[0];
  st->shutdown();
}

TEST(StationDevices, ALostDeviceIsLoggedAndReopensByItselfWhenTheServerIsBack) {
  // When the server is gone, the context's error is "connection terminated"
  // (11), found in the stream's state.
  const std::string outputLost =
      "Se perdió la salida de audio (pa_stream_get_state falló (código 11)). La transmisión sigue con el reloj; la "
      "salida se reabrirá sola en cuanto vuelva.";
  const std::string micLost =
      "Se perdió el micrófono (pa_stream_get_state falló (código 11)). Se reabrirá solo en cuanto vuelva.";
  const std::string loopbackLost =
      "Se perdió el audio del PC (pa_stream_get_state (0x0000000B)). Se reabrirá solo en cuanto vuelva.";
  const std::string outputBack = "La salida de audio vuelve a estar disponible: reabierta.";
  const std::string micBack = "El micrófono vuelve a estar disponible: reabierto.";
  const std::string loopbackBack = "El audio del PC vuelve a estar disponible: reabierto.";
  const auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };

  for (bool pcSound : {false, true}) {
    SCOPED_TRACE(pcSound ? "the computer's sound" : "a microphone");
    Lines lines;
    auto st = NewStation(Config{}, lines.func());
    Tap tap;
    tap.attach(*st);
    auto pulse = startPulse();
    if (!pulse) return;
    st->restartOutput(0);
    if (pcSound) {
      st->restartInput(2, 2, kLoopbackEntry);
    } else {
      st->restartInput(1, 2, "Sine source at 1000 Hz");
    }
    ASSERT_TRUE(tap.waitBlocks(tap.blocks.load(), 10, 5s));
    const size_t before = lines.count();

    // The server dies as a crashed one does. Each device says so once, in
    // whichever order their threads notice.
    pulse->stop(/*crash=*/true);
    lines.waitFor(before + 1, [](const std::string&) { return true; }, 10s);
    EXPECT_EQ(sorted(lines.since(before)), sorted({outputLost, pcSound ? loopbackLost : micLost}));
    // The clock carries the programme on, and nothing more is said.
    EXPECT_TRUE(tap.waitBlocks(tap.blocks.load(), 20, 5s));
    EXPECT_EQ(lines.since(before).size(), 2u);

    // The server again, where it was: both devices come back by themselves.
    const size_t again = lines.count();
    ASSERT_TRUE(pulse->start()) << pulse->error();
    lines.waitFor(again + 1, [](const std::string&) { return true; }, 10s);
    EXPECT_EQ(sorted(lines.since(again)), sorted({outputBack, pcSound ? loopbackBack : micBack}));
    EXPECT_TRUE(tap.waitBlocks(tap.blocks.load(), 20, 5s));
    // Stopping on purpose is not a loss.
    st->stopDevices();
    pulse.reset();
    EXPECT_EQ(lines.since(again).size(), 2u);
  }
}

TEST(StationDevices, AHungServerCostsTheTimeLimitOnceAndTheClockRuns) {
  test::TempDir dir;
  test::SilentServer server(dir.file("native"));
  ASSERT_TRUE(server.ok()) << std::strerror(errno);
  ::setenv("PULSE_SERVER", ("unix:" + dir.file("native")).c_str(), 1);

  // Both lists within the one time limit of 5 s (plus scheduling slack).
  const auto t0 = Clock::now();
  const DeviceLists lists = ListDevices();
  const auto took = Clock::now() - t0;
  EXPECT_LT(took, 5500ms);
  ASSERT_TRUE(lists.error);
  EXPECT_EQ(lists.error->text, "pa_context_connect falló (código 8)");
  const std::vector<DeviceInfo> justDefault{{"Predeterminado del sistema", ""}};
  EXPECT_EQ(lists.outputs, justDefault);
  EXPECT_EQ(lists.inputs, justDefault);

  Lines lines;
  auto st = NewStation(Config{}, lines.func());
  Tap tap;
  tap.attach(*st);
  const auto t1 = Clock::now();
  st->restartOutput(0);
  EXPECT_LT(Clock::now() - t1, 5500ms);
  EXPECT_EQ(lines.since(0), std::vector<std::string>{"Sin salida de audio (pa_context_connect falló (código 8)). "
                                                     "La transmisión funciona igual."});
  EXPECT_TRUE(tap.waitBlocks(0, 20, 5s));
  st->shutdown();
}

}  // namespace
}  // namespace zc
