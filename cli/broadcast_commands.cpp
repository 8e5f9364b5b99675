// Subcommands over broadcasting and recording: transmit, the headless
// transmitter.

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "broadcast/output_url.h"
#include "settings/config.h"
#include "station/station.h"
#include "cli/commands.h"
#include "common/denormals.h"
#include "common/logline.h"
#include "common/sample.h"
#include "engine/engine.h"

namespace zc::cli {

namespace {

struct TransmitOptions {
  double seconds = -1;  // below 0: no time limit
  bool record = false;
  bool stream = true;
  bool output = false;
  bool fast = false;
  // More outputs for this run only, after the settings' own; each is on.
  std::vector<ServerConfig> extra;
};

int parseTransmit(const Command& self, const Args& a, TransmitOptions& o) {
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string& arg = a[i];
    if (arg == "--seconds") {
      if (i + 1 >= a.size()) return usageError(self);
      const std::string& v = a[++i];
      if (!parseSeconds(v, o.seconds)) return fail("--seconds: número de segundos no válido: " + v);
    } else if (arg == "--record") {
      o.record = true;
    } else if (arg == "--no-stream") {
      o.stream = false;
    } else if (arg == "--output") {
      o.output = true;
    } else if (arg == "--fast") {
      o.fast = true;
    } else if (arg == "--to") {
      if (i + 1 >= a.size()) return usageError(self);
      auto server = parseOutputUrl(a[++i]);
      if (!server) return fail("--to: " + server.error().text);
      if (static_cast<int>(o.extra.size()) + 1 >= kMaxOutputs)
        return fail("--to: se admiten " + std::to_string(kMaxOutputs) + " servidores en total.");
      o.extra.push_back(std::move(server.value()));
    } else {
      return usageError(self);
    }
  }
  if (o.fast && o.output) return fail("--fast y --output no van juntos: --fast no usa ningún dispositivo.");
  // A stream faster than real time would overrun any server.
  if (o.fast) o.stream = false;
  return -1;
}

// SIGINT and SIGTERM are blocked in every thread (the mask is inherited by
// the threads started after this) and taken synchronously by the main
// thread, which then stops everything in order. SIGUSR1, blocked the same
// way, is how the station's threads wake it when the run is over, so that it
// does not have to look every few milliseconds.
class StopSignals {
 public:
  StopSignals() : main_(pthread_self()) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  // Waits up to `limit` for a stop signal; true when one came. A wake ends
  // the wait early with false (or the next one, if none is under way).
  bool wait(std::chrono::nanoseconds limit) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit);
    const timespec t{static_cast<time_t>(secs.count()), static_cast<long>((limit - secs).count())};
    const int sig = sigtimedwait(&set_, nullptr, &t);
    return sig == SIGINT || sig == SIGTERM;
  }
  // Any thread, once in a while (it is a system call).
  void wake() { pthread_kill(main_, SIGUSR1); }

 private:
  sigset_t set_;
  pthread_t main_;
};

int transmit(const Command& self, const Args& a) {
  TransmitOptions o;
  if (const int status = parseTransmit(self, a, o); status >= 0) return status;
  StopSignals signals;  // before any thread starts

  LoadReport loaded;
  const Config cfg = LoadConfig(loaded);
  if (!loaded.Warning.empty()) std::fputs((logLine(loaded.Warning, std::time(nullptr)) + "\n").c_str(), stderr);
  if (cfg.Playlist.empty())
    return fail("La lista de reproducción está vacía: no hay nada que transmitir (" + configPath() + ").");
  // The settings' outputs after the first, then this run's.
  std::vector<OutputConfig> outputs = cfg.Outputs;
  for (const auto& server : o.extra) outputs.push_back({server, true});
  if (o.stream) {
    const bool othersOn = std::any_of(outputs.begin(), outputs.end(), [](const OutputConfig& out) { return out.On; });
    if (auto checked = CheckServer(cfg.Server); !checked && !othersOn) return fail(checked.error().text);
  }
  if (o.fast && o.seconds < 0 && cfg.Repeat) return fail("Con Repeat activado, --fast necesita --seconds.");
  // With a fallback the station stays on air after the list: the fallback
  // fills the silence until S s or Ctrl+C, as it does in the window.
  const bool stopAtEnd = cfg.Silence.Fallback.empty();
  if (o.fast && o.seconds < 0 && !stopAtEnd)
    return fail("Con un relleno para el silencio, --fast necesita --seconds.");

  std::mutex logMu;
  std::atomic<bool> ended{false};
  auto log = [&](const std::string& message) {
    const std::string line = logLine(message, std::time(nullptr)) + "\n";
    std::lock_guard lock(logMu);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  };

  // What the station's threads share with this one; declared before the
  // station so that it outlives every thread the station runs.
  std::atomic<int> decided{0};       // outputs whose connection's first outcome came
  std::array<std::atomic<bool>, kMaxOutputs> outcome{};  // which outputs have had theirs
  std::atomic<bool> full{false};     // the last block is rendered
  std::atomic<int64_t> blocks{0};
  auto st = NewStation(cfg, log, {}, defaultLoudnessCache());
  st->session->SetOutputs(cfg.Server, outputs);
  st->session->OnEnded = [&ended, &signals] {
    ended = true;
    signals.wake();
  };
  Engine& engine = *st->engine;
  if (o.fast) {
    // Without a clock: a read waits for the disk rather than sound as
    // silence. The fallback was opened before: again, so paced.
    engine.FilePacing = Pacing::Offline;
    if (!cfg.Silence.Fallback.empty()) engine.SetFallback(cfg.Silence.Fallback);
  }
  engine.AddAt(cfg.Playlist, -1);
  engine.WaitIdle();  // the probe's titles, before the first track starts

  std::string recording;
  if (o.record) {
    auto started = st->session->StartRecording(cfg.RecDir, RecordingOptionsFrom(cfg));
    if (!started) return fail(started.error().text);
    recording = started.value();
  }

  bool interrupted = false;
  if (o.stream) {
    // The first song should go out from its first note: wait for the first
    // outcome of every output's connection (on air, or a failure that the
    // output retries by itself) before playing.
    st->session->OnOutput = [&decided, &outcome](int index, const StreamEvent& event) {
      if (event.state != StreamState::Connecting && !outcome[static_cast<size_t>(index)].exchange(true)) ++decided;
    };
    if (auto started = st->session->StartStream(cfg.Server); !started) return fail(started.error().text);
    int starting = 0;
    for (int i = 0; i < st->broadcast->Count(); ++i) starting += st->broadcast->Active(i) ? 1 : 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (decided < starting && std::chrono::steady_clock::now() < giveUp) {
      if (signals.wait(std::chrono::milliseconds(50))) {
        interrupted = true;
        break;
      }
    }
  }

  const int64_t maxBlocks = blocksFor(o.seconds);
  full = maxBlocks == 0;
  if (!interrupted) engine.Play(0);

  if (interrupted) {
    // Nothing played.
  } else if (o.fast) {
    disableDenormals();  // this thread renders
    engine.Set([](Engine& e) { e.Speakers = false; });  // no device: nobody listens
    std::vector<int16_t> block(kBlockSamples);
    for (int64_t n = 0;; ++n) {
      // Opens and advances run on the engine's threads; waiting for them
      // makes the result independent of this machine's speed.
      engine.WaitIdle();
      if (maxBlocks >= 0 && n >= maxBlocks) break;
      if (stopAtEnd && (ended || !engine.Status().Playing)) break;
      if (signals.wait(std::chrono::nanoseconds(0))) {
        interrupted = true;
        break;
      }
      // The recorder's worker is the slower side here: wait for room rather
      // than let the queue drop blocks, and once it is full, for room for a
      // good batch (a wake-up per block cost more than the mixing).
      while (!st->recorder.WaitForRoom(std::chrono::milliseconds(200), 64) && st->recorder.Active()) {
        if (signals.wait(std::chrono::nanoseconds(0))) {
          interrupted = true;
          break;
        }
      }
      if (interrupted) break;
      engine.Render(block);
      blocks = n + 1;
    }
  } else {
    // --output: the user's default device, whatever the settings choose.
    st->restartOutput(o.output ? std::optional<int>(0) : std::nullopt, {},
                      [&engine, &full, &ended, &blocks, &signals, maxBlocks, stopAtEnd](std::span<int16_t> block) {
                        // Past the limit or the end of the list nothing more goes out: the
                        // recording holds exactly the blocks counted.
                        if (full.load(std::memory_order_relaxed) ||
                            (stopAtEnd && ended.load(std::memory_order_relaxed))) {
                          std::fill(block.begin(), block.end(), int16_t{0});
                          return;
                        }
                        engine.Render(block);
                        const int64_t n = blocks.fetch_add(1, std::memory_order_relaxed) + 1;
                        if (maxBlocks >= 0 && n >= maxBlocks) {
                          full = true;
                          signals.wake();
                        }
                      });
    // Woken when the last block is out or the list has ended; the second
    // is only a safety net.
    while (!full && !(stopAtEnd && ended)) {
      if (signals.wait(std::chrono::seconds(1))) {
        interrupted = true;
        break;
      }
      st->reportStall();  // --output: the card resumes after a stall without a word
    }
  }
  if (interrupted) log("Interrumpido: cerrando la transmisión.");

  // The render thread first, so that nothing is counted that the recording
  // does not hold; then the recording and the stream.
  st->stopDevices();
  // What each server said last, before the stop forgets it.
  std::vector<std::optional<int>> listeners;
  std::vector<std::string> tls;
  for (int i = 0; i < st->broadcast->Count(); ++i) {
    const OutputStatus out = st->broadcast->Status(i);
    listeners.push_back(out.ReadBack.Listeners);
    tls.push_back(out.Tls);
  }
  st->shutdown();
  const RecStats rec = st->recorder.Stats();
  const StreamStats stream = st->broadcast->Stats(0);
  // Every output in order, the settings' first; listeners as the server
  // last reported them, null when never asked or never answered.
  nlohmann::ordered_json perOutput = nlohmann::ordered_json::array();
  for (int i = 0; i < st->broadcast->Count(); ++i) {
    const OutputStatus out = st->broadcast->Status(i);
    const ServerConfig server = st->broadcast->Output(i).Server;
    perOutput.push_back({{"url", outputUrl(server)},
                         {"bytes", out.Bytes},
                         {"reconnects", out.Reconnects},
                         {"listeners", listeners[static_cast<size_t>(i)]
                                           ? nlohmann::ordered_json(*listeners[static_cast<size_t>(i)])
                                           : nlohmann::ordered_json(nullptr)},
                         // The TLS version of its last connection; null when plain.
                         {"tls", tls[static_cast<size_t>(i)].empty()
                                     ? nlohmann::ordered_json(nullptr)
                                     : nlohmann::ordered_json(tls[static_cast<size_t>(i)])}});
  }
  printJson({{"blocks", blocks.load()},
             {"stream_bytes", stream.Bytes},
             {"recording", recording},
             {"recording_bytes", recording.empty() ? 0 : rec.Bytes},
             {"outputs", perOutput}});
  return 0;
}

}  // namespace

std::vector<Command> broadcastCommands() {
  return {
      {"transmit", "[--seconds S] [--record] [--no-stream] [--output] [--fast] [--to URL]...",
       "Transmite la lista de la configuración sin ventana: reloj de render (o la salida con --output), "
       "stream a cada servidor encendido y grabación; --fast graba sin reloj. --to suma un servidor solo "
       "para esta vez: icecast://USUARIO:CONTRASEÑA@HOST:PUERTO/MONTAJE o "
       "shoutcast://:CONTRASEÑA@HOST:PUERTO, con ?bitrate=N y, en Icecast, format=vorbis|opus, tls=1 y "
       "ca=RUTA.",
       transmit},
  };
}

}  // namespace zc::cli
