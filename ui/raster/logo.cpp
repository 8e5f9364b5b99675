#include "ui/raster/logo.h"

namespace zc {

Image RenderLogo(int size) {
  raster r(size, size);
  if (size < 1) return r.image();
  const double n = size;
  constexpr Colour kNavy{16, 30, 62, 255};
  constexpr Colour kLogoWhite{255, 255, 255, 255};
  constexpr Colour kOrange{249, 115, 22, 255};

  r.rrect(kNavy, 0, 0, n, n, 0.22 * n);

  // The mast: a tall narrow trapezoid standing on the bottom, cross-braced by
  // the navy showing through two cut-outs, with the antenna ball on top.
  const double cx = 0.5 * n;
  const double top = 0.40 * n;
  const double foot = 0.84 * n;
  r.poly({{cx - 0.035 * n, top}, {cx + 0.035 * n, top}, {cx + 0.13 * n, foot}, {cx - 0.13 * n, foot}}, kLogoWhite);
  r.poly({{cx, 0.52 * n}, {cx + 0.045 * n, 0.62 * n}, {cx - 0.045 * n, 0.62 * n}}, kNavy);
  r.poly({{cx, 0.66 * n}, {cx + 0.075 * n, 0.80 * n}, {cx - 0.075 * n, 0.80 * n}}, kNavy);
  r.rrect(kLogoWhite, cx - 0.17 * n, foot, 0.34 * n, 0.045 * n, 0.02 * n);
  const double by = 0.33 * n;
  r.circle(kLogoWhite, cx, by, 0.055 * n);

  // Waves around the ball: white close in, orange further out, on both sides.
  const double w = 0.045 * n;
  for (const double side : {90.0, 270.0}) {
    r.ring(kLogoWhite, cx, by, 0.16 * n, 0.16 * n - w, side - 40, side + 40);
    r.ring(kOrange, cx, by, 0.27 * n, 0.27 * n - w, side - 38, side + 38);
  }
  return r.image();
}

}  // namespace zc
