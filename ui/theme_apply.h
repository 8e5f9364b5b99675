#pragma once

// The theme on the standard controls: the Fusion style with a palette made
// from the theme, applied in place (nothing is recreated). The custom-painted
// controls read the theme themselves; they only need a repaint.
//
// Threads: window thread only.

#include <QPalette>

#include "ui/theme.h"

class QWidget;

namespace zc {

// The application-wide palette: window Bg, text Text, lists Panel with
// RowAlt, buttons and edits Edit, selection Accent, disabled text Muted.
QPalette ThemePalette(const Theme& th);

// A secondary window (processor, microphone effects, update) in the theme:
// background Bg, edit fields and text boxes Edit, every label Text (no muted
// labels there), every child repainted.
void themeDialog(QWidget* dialog, const Theme& th);
// The same for a form of switches (dead air, outputs, archive): it stands on
// the panel colour the switches paint, as a section of the main window does.
void themeFormDialog(QWidget* dialog, const Theme& th);

}  // namespace zc
