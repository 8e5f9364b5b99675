#pragma once

// The application's side of the two processing windows: opening them beside
// the main window (which stays usable: the show goes on while the sound is
// adjusted), keeping the main window's buttons current, and the tick's and
// the theme's way to the open windows.
//
// Threads: window thread only.

#include <QPointer>

#include "ui/meter.h"

class QDialog;

namespace zc {

class App;
class MicWin;
class ProcWin;

class FxWindows {
 public:
  explicit FxWindows(App& app);

  // Open one, at most one of each: a second call while it is open brings it
  // to the front. Both return at once.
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
  void openBeside(QDialog* w);

  App& app;
  QPointer<ProcWin> procW;  // the open processor window, if any
  QPointer<MicWin> micW;    // the open microphone effects window, if any
  PeakHold procHold;         // the processor window's meter, across openings
};

}  // namespace zc
