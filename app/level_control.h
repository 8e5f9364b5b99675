#pragma once

// "Volumen y transiciones" from the window, and what the playlist shows of
// the measuring: the window's values stored in cfg and the settings file and
// applied to the engine on "Guardar"; the "Volumen" column and the rows'
// tooltips fed from the station's loudness scan; the scan's progress read on
// each refresh ("Midiendo volumen 120/1000"), never waited for.
//
// Threads: window thread only.

#include <QPointer>

#include <functional>
#include <optional>
#include <string>

#include "media/loudness.h"
#include "settings/config.h"
#include "ui/level_window.h"

namespace zc {

class App;
struct Station;

class LevelControl {
 public:
  // The measuring as the window sees it: both return at once.
  struct Scan {
    std::function<std::optional<TrackLoudness>(const std::string& path)> lookup;
    // Files measured of those queued; nothing to do when done == total.
    std::function<std::pair<int, int>()> progress;
  };

  // `scan`: empty when the station measures nothing.
  LevelControl(App& app, Scan scan);
  // The station's scan (none while it has none), read without waiting.
  static Scan scanOf(Station& station);

  // Opens the window (a second call brings the open one to the front).
  void show();
  // The presenter showed or hid the "Volumen" column (HideLoudness).
  void showLoudness(bool shown);
  // The refresh: the scan's progress, and the rows when it moved.
  void refresh();
  // The playlist's column and tooltips as cfg says (start-up, after a save).
  void applyToList();

  static LevelForm formOf(const Config& cfg);
  static void store(Config& cfg, const LevelForm& form);

 private:
  void saved(const LevelForm& form);

  App& app;
  Scan scan;
  std::pair<int, int> lastProgress{0, 0};  // the progress last shown
  QPointer<LevelWindow> window;
};

}  // namespace zc
