#include "ui/fill.h"

#include <cmath>

namespace zc {

void fillPoly(QPainter& p, const QColor& colour, const QPolygon& points) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(QBrush(colour));
  p.drawPolygon(points, Qt::OddEvenFill);
  p.restore();
}

void fillCircle(QPainter& p, const QColor& colour, int cx, int cy, int r) {
  if (r < 0) return;
  // Centre (cx + 0.5, cy + 0.5) and radius r + 0.5 in pixel-edge coordinates:
  // a pixel's centre is inside when dx² + dy² ≤ r² + r + ¼, that is
  // dx² + dy² ≤ r² + r for whole offsets (never a tie). One span per row keeps
  // the shape exact and symmetric, whatever the painter's curve flattening.
  const long long limit = static_cast<long long>(r) * r + r;
  for (int dy = -r; dy <= r; ++dy) {
    const long long rest = limit - static_cast<long long>(dy) * dy;
    int dx = static_cast<int>(std::sqrt(static_cast<double>(rest)));
    while (static_cast<long long>(dx) * dx > rest) --dx;
    while (static_cast<long long>(dx + 1) * (dx + 1) <= rest) ++dx;
    p.fillRect(cx - dx, cy + dy, 2 * dx + 1, 1, colour);
  }
}

}  // namespace zc
