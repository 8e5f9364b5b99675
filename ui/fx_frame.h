#pragma once

// The frame the two effects windows share around their canvas: the window's
// title, font and sizes; a top row with the on switch and the preset list;
// a bottom row with a hint and "Cerrar". Window thread only.

#include <QSize>
#include <QString>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialog;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace zc {

// Titles and sizes the dialog and gives it its outer layout, top to bottom.
QVBoxLayout* fxFrame(QDialog& d, const QString& title, QSize minimum, QSize start);

struct FxTopRow {
  QHBoxLayout* row;  // ends in a stretch: the window adds what goes on the right, then the row
  QCheckBox* on;
  QComboBox* preset;
};

// The on switch in bold, then the labelled preset list: the presets' names,
// "Personalizado" last, and `current` chosen (or "Personalizado" when it is
// none of them).
FxTopRow fxTopRow(const QString& onText, bool on, const QString& presetLabel, const std::vector<std::string>& names,
                  const std::string& current);

// Adds the bottom row to `v`; returns its "Cerrar" button.
QPushButton* fxBottomRow(QVBoxLayout* v, const QString& hint);

}  // namespace zc
