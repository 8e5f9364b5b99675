#pragma once

// The small pieces the main window's views are built from: a label with its
// buddy, a slider, a line edit with its cue, a device list that shrinks, a
// label that elides, and texts set only when they changed (an unchanged
// label is not laid out or redrawn).
//
// Threads: window thread only.

#include <QLabel>
#include <QString>

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QSlider;

namespace zc {

QLabel* buddyLabel(const QString& text, QWidget* buddy = nullptr);
// A horizontal slider 0..max at 0.
QSlider* slider(int max, const QString& accessibleName);
QLineEdit* lineEdit(const QString& cue, const QString& accessibleName);
// A list whose long entries (device names) are cut to the column's width
// instead of widening the whole right-hand column.
QComboBox* shrinkingCombo(const QString& accessibleName);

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
