#pragma once

// The one QApplication of a Qt test executable, made on first use on the
// offscreen platform (no display, no window manager): widgets, painting,
// grab() and QTest's simulated input all work there. Its screen is a
// desktop's 1920 × 1080 rather than the platform's own 800 × 600, so that
// windows open at the size they would on a desktop.

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <functional>
#include <thread>

#include <unistd.h>

namespace zc::test {

inline QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "zc-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    const std::string config = "/tmp/zc-offscreen-" + std::to_string(getpid()) + ".json";
    std::ofstream(config) << R"({"screens": [{"name": "zc", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                             R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    auto* made = new QApplication(argc, argv);
    std::remove(config.c_str());  // read when the platform started
    return made;
  }();
  return *app;
}

// Runs the event loop until cond holds (true) or the limit passes (false).
inline bool spinUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace zc::test
