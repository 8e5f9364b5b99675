#pragma once

// The small pieces the main window's views are built from: a label with its
// buddy, a slider, a line edit with its cue, a spin box with its unit, a device list that shrinks, a
// label that elides, and texts set only when they changed (an unchanged
// label is not laid out or redrawn).
//
// Threads: window thread only.

#include <QLabel>
#include <QString>

#include <QComboBox>

#include <functional>
#include <string>

class QAbstractButton;
class QDialog;
class QDialogButtonBox;
class QLineEdit;
class QSlider;
class QSpinBox;

namespace zc {

QLabel* buddyLabel(const QString& text, QWidget* buddy = nullptr);
// A horizontal slider 0..max at 0.
QSlider* slider(int max, const QString& accessibleName);
QLineEdit* lineEdit(const QString& cue, const QString& accessibleName);
// A list whose long entries (device names, "128 kbps  (44.1 kHz)  — recomendado")
// fit the column's width instead of widening the whole right-hand column: the
// closed box drops the entry's trailing parts set off by two blanks while it
// does not fit, then ends it in "…". The open list and the screen reader keep
// the whole entry. As tall as a plain combo box (the icon room that
// shrinking asks for would make it taller).
class ShrinkingCombo : public QComboBox {
 public:
  explicit ShrinkingCombo(const QString& accessibleName);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // What the closed box shows of `entry` in `width` pixels.
  static QString fitted(const QString& entry, const QFontMetrics& fm, int width);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
ShrinkingCombo* shrinkingCombo(const QString& accessibleName);

// A format's quality list: one entry per bitrate, each carrying its kbps as
// its data. `kbps` is chosen when the list has it, else the format's default.
// An unchanged list is left as it is (no flicker, no screen-reader chatter).
void fillBitrates(QComboBox* quality, const std::string& format, int kbps);
// The chosen entry's kbps; 0 when nothing is chosen.
int chosenBitrate(const QComboBox* quality);

// A spin box min..max showing `value` brought into it, with its unit after
// the number (" s", " dBFS") and its accessible name.
QSpinBox* rangeBox(int min, int max, int value, const QString& suffix, const QString& name);

// A form's "Guardar" (the default button) and "Cancelar": Guardar calls
// onSave (when set) and closes the form accepted; Cancelar rejects it.
QDialogButtonBox* saveCancelButtons(QDialog* form, std::function<void()> onSave = {});

void setTextIfChanged(QLabel* label, const QString& text);
void setTextIfChanged(QAbstractButton* button, const QString& text);

// A label whose text ends in "…" when it does not fit.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace zc
