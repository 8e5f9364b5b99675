#pragma once

// The outputs from the window: the "Servidores" window opened beside the
// main window (which stays usable), the outputs after the first stored and
// handed to the session as the presenter edits them, one output connected
// or disconnected alone, and the rows kept current by the refresh; the
// statistics line's summary when there are several outputs.
//
// Threads: window thread only; stopping an output runs on a worker.

#include <QPointer>
#include <QString>

#include <cstdint>

namespace zc {

class App;
class ServersWindow;

class ServersControl {
 public:
  explicit ServersControl(App& app);

  // Opens the window, or brings it forward when it is open. Returns at once.
  void show();
  // The refresh: the open window's rows.
  void refresh();
  // The day or night palette on the open window.
  void applyTheme();
  // "3/3 servidores al aire · 42 oyentes" with more than one output; empty
  // with one.
  QString summary() const;
  // Any output on air, and the longest time on air among them: what the
  // on-air indicator shows when output 1 is not the one on air.
  bool anyOnAir(int64_t* onAirNs) const;

 private:
  void toggle(size_t index);
  struct OnAir {
    int total = 0;  // outputs in all
    int count = 0;  // on air
    int listeners = -1;
    int64_t longestNs = 0;
  };
  OnAir onAirOutputs() const;

  App& app;
  QPointer<ServersWindow> window;
};

}  // namespace zc
