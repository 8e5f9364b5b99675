#pragma once

// The one QApplication of a Qt test executable, made on first use on the
// offscreen platform (no display, no window manager): widgets, painting,
// grab() and QTest's simulated input all work there.

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace zc::test {

inline QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "zc-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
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
