#pragma once

// Direct fills without anti-aliasing, for the few shapes drawn straight onto
// a control's canvas (the connect button's play triangle, the processor
// window's markers). Both leave the painter's pen, brush and hints as found.
//
// Threads: window thread (they paint).

#include <QColor>
#include <QPainter>
#include <QPolygon>

namespace zc {

// The polygon through the integer points, even-odd rule, no outline.
void fillPoly(QPainter& p, const QColor& colour, const QPolygon& points);

// The disc inscribed in the box (cx − r, cy − r) to (cx + r + 1, cy + r + 1),
// far edges excluded: 2r + 1 pixels across, centred on pixel (cx, cy). A pixel
// is filled when its centre lies in the disc. Nothing for r < 0.
void fillCircle(QPainter& p, const QColor& colour, int cx, int cy, int r);

}  // namespace zc
