#pragma once

// A check of a shown window as a person sees it at one device pixel ratio:
//   - no text of a label, a button or a header section is cut: its width,
//     measured with the widget's own font at that ratio, fits the rectangle
//     the style draws it in (a word-wrapped label: the wrapped height fits);
//     list boxes are left alone (the main window's shrink and cut their
//     entries by design);
//   - a painted control (ui/controls.h) paints no text past its edges and
//     none of its own texts elided;
//   - no two visible controls overlap (controls: widgets that are not pure
//     containers such as a plain QWidget, QFrame or scroll area; the inside
//     of a control is its own business and is not looked into);
//   - on the painted canvases of the effects windows, which the kit draws
//     (ui/fx_kit.h), no boxed text is cut, no two texts run into each other
//     and no two controls' areas overlap.
// The screenshot tests run it on every window in both themes at 96 and
// 144 DPI; any test that can build a window can run it on that window.
//
// Threads: window thread only.

#include <QString>
#include <QWidget>

#include <vector>

namespace zc {

// Where a check runs, for the messages: "procesador, 144 dpi, noche".
struct AuditPlace {
  QString window;
  int dpi = 96;
  QString theme;
};

// Two controls allowed to overlap by design, by accessible or object name
// (or, for a canvas, the ids of their areas), with the reason.
struct AllowedOverlap {
  QString a, b;
  const char* why = "";
};

// One message per fault: the place, the widget (accessible name, else object
// name, else its text, and its class) and the overflow in pixels. `top` must
// be shown and laid out; its canvases are repainted at the ratio.
std::vector<QString> auditLayout(QWidget& top, const AuditPlace& place,
                                 const std::vector<AllowedOverlap>& allowed = {});

}  // namespace zc
