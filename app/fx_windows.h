#pragma once

// The application's side of the two processing windows: opening them
// modally, keeping the main window's buttons current, and the tick's and
// the theme's way to the open windows.
//
// Threads: window thread only.

#include "ui/meter.h"

namespace zc {

class App;
class MicWin;
class ProcWin;

class FxWindows {
 public:
  explicit FxWindows(App& app);

  // Open one modally and return when it closes; a second call while it is
  // open does nothing.
  void showProcessor();
  void showMicFX();
  // The main window's "Procesador" and "Efectos de micrófono" texts.
  void updateProcBtn();
  void updateMicBtn();
  // The open windows' canvases repainted (live meters and spectrum), and
  // re-themed.
  void repaint();
  void applyTheme();

 private:
  App& app;
  ProcWin* procW = nullptr;  // the open processor window, if any
  MicWin* micW = nullptr;    // the open microphone effects window, if any
  PeakHold procHold;         // the processor window's meter, across openings
};

}  // namespace zc
