#pragma once

// A presenter of their own for tests and benchmarks of the real window: a
// home with settings, a playlist and a recordings folder, and `zorzalcast`
// started for them on a private desktop and sound server. The program is
// found through ZC_APP_PATH (or set in `program`), the helpers through
// ZC_TESTS_DIR.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/sample.h"
#include "media/test_audio.h"
#include "tests/support/desktop.h"
#include "tests/support/icecast.h"
#include "tests/support/pulse.h"
#include "tests/support/tempdir.h"

extern char** environ;

namespace zc::test {

inline constexpr const char* kAppName = "Zorzalcast";

// A sine in both channels, as a 16-bit 44.1 kHz WAV.
inline std::vector<uint8_t> sineWav(double seconds, double hz) {
  const auto frames = static_cast<size_t>(seconds * kSampleRate);
  std::vector<int16_t> s;
  s.reserve(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(9000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / kSampleRate));
    s.push_back(v);
    s.push_back(v);
  }
  return wavBytes(fmtBody(1, 2, kSampleRate, 16), le16Bytes(s));
}

// A server record of the settings file for an Icecast test server on this
// machine: its port, the test's source password, a mount and a bitrate.
inline nlohmann::json serverSettings(int port, const std::string& mount, int bitrate = 128) {
  return nlohmann::json{{"Host", "127.0.0.1"},
                        {"Port", port},
                        {"Password", IcecastServer::kSourcePassword},
                        {"Mount", mount},
                        {"Bitrate", bitrate}};
}

// A user with a settings file, a playlist and a recordings folder, and the
// program started for them on a desktop.
class Presenter {
 public:
  Presenter(const Desktop& desk, const PulseDaemon& pulse, const std::string& extraEnv = "")
      : Presenter(desk, pulse.server(), extraEnv) {}
  // pulseServer: what PULSE_SERVER says ("unix:PATH").
  Presenter(const Desktop& desk, std::string pulseServer, const std::string& extraEnv = "")
      : desk_(desk), pulse_(std::move(pulseServer)), extra_(extraEnv) {
    std::filesystem::create_directories(dir.file("config/Zorzalcast"));
    std::filesystem::create_directories(dir.file("run"));
    ::chmod(dir.file("run").c_str(), 0700);
    cfg["RecDir"] = dir.file("grabaciones");
  }
  ~Presenter() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  void addTrack(const std::string& name, double seconds, double hz) {
    const std::string path = dir.file(name);
    writeFile(path, sineWav(seconds, hz));
    cfg["Playlist"].push_back(path);
  }
  std::string env() const {
    return desk_.env() + "HOME=" + dir.file("") + " XDG_CONFIG_HOME=" + dir.file("config") +
           " XDG_DATA_HOME=" + dir.file("data") + " XDG_CACHE_HOME=" + dir.file("cache") +
           " XDG_RUNTIME_DIR=" + dir.file("run") + " PULSE_SERVER=" + pulse_ +
           " QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 LC_ALL=C.UTF-8 " + extra_;
  }
  // Starts the program; returns its PID.
  pid_t launch() const {
    const std::string cmd = "exec env " + env() + " " + program + " >" + dir.file("out.log") + " 2>&1";
    pid_t p = -1;
    const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
    posix_spawn(&p, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    return p;
  }
  bool start() {
    writeFile(dir.file("config/Zorzalcast/config.json"), cfg.dump(2));
    pid = launch();
    if (desk_.atspi(std::string("wait ") + kAppName + " 20") != "ok") return false;
    for (int i = 0; i < 100 && window.empty(); ++i) {
      window = desk_.xdotool("search --name 'Transmisor de radio'");
      if (window.find('\n') != std::string::npos) window = window.substr(0, window.find('\n'));
      if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (window.empty()) return false;
    desk_.xdotool("windowmove " + window + " 0 0");
    desk_.xdotool("windowfocus --sync " + window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
  }
  // A left click in the middle of the control with this accessible name.
  void click(const std::string& name, const std::string& role = "") const {
    const std::string at =
        desk_.atspi(std::string("center ") + kAppName + " " + shellQuote(name) + (role.empty() ? "" : " " + shellQuote(role)));
    ASSERT_FALSE(at.empty()) << "no control named " << name;
    desk_.xdotool("mousemove " + at + " click 1");
  }
  // Waits for the program to exit; its status, or -1 after the limit.
  int waitExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  nlohmann::json saved() const {
    const auto bytes = readFile(dir.file("config/Zorzalcast/config.json"));
    return nlohmann::json::parse(std::string(bytes.begin(), bytes.end()), nullptr, false);
  }
  std::string log() const {
    const auto bytes = readFile(dir.file("out.log"));
    return std::string(bytes.begin(), bytes.end());
  }

  TempDir dir;
  nlohmann::json cfg = nlohmann::json::object();
  pid_t pid = -1;
  std::string window;
  std::string program = ZC_APP_PATH;

 private:
  const Desktop& desk_;
  std::string pulse_;
  std::string extra_;
};


}  // namespace zc::test
