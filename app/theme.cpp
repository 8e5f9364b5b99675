// Day and night, applied in place: the window's palettes (ui/), the
// playlist's row colours, the open processing windows, the title bar, and a
// repaint of every custom-painted control.

#include "app/app.h"
#include "app/fx_windows.h"
#include "app/servers_control.h"
#include "app/x11_desktop.h"
#include "ui/main_window.h"

namespace zc {

void App::toggleTheme() {
  look.th = look.th.Dark ? DayTheme() : NightTheme();
  cfg.Dark = look.th.Dark;
  // Knobs and icons are drawn again in the new colours; brushes and pens
  // stay (they are keyed by colour).
  look.iconCache.clear();
  applyTheme();
}

void App::applyTheme() {
  if (!mw) return;
  mw->applyTheme(look.th);
  model.setTheme(&look.th);  // the rows' colours
  if (fxWindows) fxWindows->applyTheme();
  if (servers) servers->applyTheme();
  SetDarkTitleBar(mw->winId(), look.th.Dark);
  mw->repaintAll();
}

}  // namespace zc
