#pragma once

// What the end-to-end tests of the outputs share: a programme clock standing
// in for the render thread, an output aimed at a test Icecast, and the title
// the server shows for one mount.

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "broadcast/broadcast.h"
#include "broadcast/server_config.h"
#include "common/sample.h"
#include "record/recorder.h"
#include "tests/support/icecast.h"
#include "tests/support/stream_helpers.h"

namespace zc::test {

// Stands in for the render thread: a 1 kHz programme block every 26 ms.
class ProgrammeClock {
 public:
  // recorder: fed every block after the broadcast, as the station does.
  explicit ProgrammeClock(Broadcast& b, Recorder* recorder = nullptr)
      : thread_([this, &b, recorder] {
          test::ToneBlocks tone(1000);
          auto next = std::chrono::steady_clock::now();
          while (!stop_) {
            const auto block = tone.Next();
            b.Push(block);
            if (recorder) recorder->Push(block);
            ++blocks_;
            next += std::chrono::microseconds(1000000LL * kBlockFrames / kSampleRate);
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~ProgrammeClock() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int64_t blocks() const { return blocks_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> blocks_{0};
  std::thread thread_;
};

inline ServerConfig outputTo(const IcecastServer& server, const std::string& mount, int bitrate = 128) {
  ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Port = server.Port();
  cfg.Mount = mount;
  cfg.Password = IcecastServer::kSourcePassword;
  cfg.Name = "Radio de prueba";
  cfg.Bitrate = bitrate;
  return cfg;
}

// The title Icecast shows for one mount ("" when none, or no such source).
inline std::string mountTitle(const IcecastServer& server, const std::string& mount) {
  const auto json = nlohmann::json::parse(server.Get("/status-json.xsl"), nullptr, false);
  if (json.is_discarded() || !json.contains("icestats") || !json["icestats"].contains("source")) return "";
  auto sources = json["icestats"]["source"];
  if (!sources.is_array()) sources = nlohmann::json::array({sources});
  for (const auto& s : sources) {
    if (!s.value("listenurl", "").ends_with(mount)) continue;
    // An Ogg mount shows the stream's ARTIST and TITLE comments apart.
    const std::string artist = s.value("artist", "");
    const std::string title = s.value("title", "");
    return artist.empty() ? title : artist + " - " + title;
  }
  return "";
}

inline bool showsTitleOn(const IcecastServer& server, const std::string& mount, const std::string& title) {
  return waitUntil([&] { return mountTitle(server, mount) == title; }, std::chrono::milliseconds(5000));
}

}  // namespace zc::test
