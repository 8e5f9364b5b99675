#pragma once

// "Archivo y registro" from the window: the now-playing files, the play log,
// the hourly split and the recording's format, stored and applied as soon as
// the window saves them; and the record button's tooltip, which names the
// format and carries the recorder's low-space warning.
//
// Threads: window thread only.

#include <QPointer>

#include <string>

#include "settings/config.h"
#include "ui/archive_window.h"

namespace zc {

class App;

class ArchiveControl {
 public:
  explicit ArchiveControl(App& app);

  // Opens the window (a second call brings the open one to the front).
  void show();
  // The recorder's warning about the recordings' disk (empty: none); the
  // record button's tooltip shows it.
  void setLowSpace(const std::string& warning);
  // The record button's tooltip as the format and the warning say.
  void updateRecordTip();

  static ArchiveForm formOf(const Config& cfg);
  static void store(Config& cfg, const ArchiveForm& form);
  // The program's data folder ($XDG_DATA_HOME or ~/.local/share, then
  // Zorzalcast): where the now-playing files go unless another is chosen.
  static std::string dataFolder();

 private:
  void saved(const ArchiveForm& form);

  App& app;
  std::string lowSpace;
  QPointer<ArchiveWindow> window;
};

}  // namespace zc
