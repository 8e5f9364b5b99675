#pragma once

// "Alarma de silencio": the dead-air settings as a form — the alarm, its
// threshold and time, the alert on the speakers, the fallback that fills
// the silence (a file, or a folder played shuffled), and the web address
// told when the alarm starts and ends. It takes and returns the record; the
// caller stores and applies it.
//
// Threads: window thread only.

#include <QDialog>

#include <functional>

#include "settings/silence_settings.h"

class QLineEdit;
class QSpinBox;

namespace zc {

class Look;
class Toggle;

class SilenceWindow : public QDialog {
 public:
  SilenceWindow(Look& look, const SilenceSettings& settings, QWidget* parent);

  // The form's values: numbers within their ranges, paths and address trimmed.
  SilenceSettings get() const;

  // "Guardar": the form's values. Set before the window is shown.
  std::function<void(const SilenceSettings&)> saved;

 private:
  void chooseFallback(bool folder);

  Look& look;
  Toggle *alarm = nullptr, *sound = nullptr;
  QSpinBox *threshold = nullptr, *seconds = nullptr;
  QLineEdit *fallback = nullptr, *webHook = nullptr;
};

}  // namespace zc
