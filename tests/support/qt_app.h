#pragma once

// The one QApplication of a Qt test executable, made on first use on the
// offscreen platform (no display, no window manager): widgets, painting,
// grab() and QTest's simulated input all work there.

#include <QApplication>

#include <cstdlib>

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

}  // namespace zc::test
