#pragma once

// SIGTERM, SIGINT and SIGHUP (the desktop logging out, the system shutting
// down, Ctrl+C in a terminal) close the window the way the presenter would:
// the same shutdown runs, so the settings are saved, the recording finished
// and the stream ended. The handler only writes a byte to a pipe; the window
// thread reads it and runs `onSignal`.
//
// Threads: made and used on the window thread.

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace zc {

class ShutdownSignals {
 public:
  explicit ShutdownSignals(std::function<void()> onSignal);
  ~ShutdownSignals();
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

 private:
  std::function<void()> onSignal;
  std::unique_ptr<QSocketNotifier> notifier;
};

}  // namespace zc
