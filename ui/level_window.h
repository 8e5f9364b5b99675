#pragma once

// "Volumen y transiciones": every song at one loudness (on or off, and the
// loudness it is brought to), how long two songs overlap, and whether the
// silence at a song's start and end is left out. It takes and returns the
// values; the caller stores and applies them.
//
// Threads: window thread only.

#include <QDialog>

#include <functional>

#include "settings/level_settings.h"

class QSpinBox;

namespace zc {

class Look;
class Toggle;

struct LevelForm {
  LevelSettings Level;
  int Crossfade = 0;  // seconds, 0: none
  bool SkipSilence = false;

  bool operator==(const LevelForm&) const = default;
};

class LevelWindow : public QDialog {
 public:
  LevelWindow(Look& look, const LevelForm& form, QWidget* parent);

  // The form's values, each within its control's range.
  LevelForm get() const;

  // "Guardar": the form's values. Set before the window is shown.
  std::function<void(const LevelForm&)> saved;

 private:
  Toggle *level = nullptr, *skip = nullptr;
  QSpinBox *target = nullptr, *crossfade = nullptr;
};

}  // namespace zc
