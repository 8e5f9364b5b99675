#pragma once

// A private desktop for window tests: an X server (Xvfb) on a free display,
// a session D-Bus and the accessibility (AT-SPI) bus on it, so that the real
// program can be driven from outside with xdotool and read through AT-SPI
// the way a screen reader reads it. Every process is stopped by its PID.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace zc::test {

// Starts argv with `env` added to this process's environment, its standard
// input and error on /dev/null, its standard output on outFd (or /dev/null
// when -1) and keepFd as its descriptor 3; -1 when it could not start.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd = -1,
                   int keepFd = -1);
// SIGTERM, then SIGKILL after `grace`; reaps it and sets pid to -1.
void stopProcess(pid_t& pid, std::chrono::milliseconds grace = std::chrono::seconds(2));

class Desktop {
 public:
  Desktop() = default;
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Starts Xvfb (width x height x 24) and the buses; false with error() set
  // when something could not start.
  bool start(int width = 1280, int height = 800);
  const std::string& error() const { return error_; }

  // "DISPLAY=:N DBUS_SESSION_BUS_ADDRESS=... " for a command line.
  std::string env() const;
  const std::string& display() const { return display_; }
  const std::string& busAddress() const { return bus_; }

  // Runs a shell command on this desktop; its standard output.
  std::string capture(const std::string& command) const;
  // xdotool with these arguments on this desktop; its output, trimmed.
  std::string xdotool(const std::string& args) const;
  // The accessibility helper (tests/gui/atspi_tool.py) with these arguments.
  std::string atspi(const std::string& args) const;
  // A screenshot of the whole screen as PNG.
  bool screenshot(const std::string& path) const;
  // A stand-in notification service on this desktop's bus
  // (tests/gui/notifications.py) writing each notification it gets as a
  // line of JSON to `path`; false when it did not take the name. Stopped
  // with the desktop.
  bool startNotifications(const std::string& path);

 private:
  TempDir dir_;
  pid_t xvfb_ = -1;
  pid_t dbus_ = -1;
  pid_t atspi_ = -1;
  pid_t notifications_ = -1;
  std::string display_;
  std::string bus_;
  std::string error_;
};

// True when Xvfb, xdotool, dbus-launch and the AT-SPI bus are installed;
// otherwise the current test fails (CI) or is skipped, and the caller returns.
bool haveDesktop();

}  // namespace zc::test
