#include "ui/raster/icons.h"

#include <algorithm>
#include <cmath>

namespace zc {

namespace {

constexpr Colour kWhite{255, 255, 255, 255};

// A disc whose colour varies over it (the metal gradients).
template <class ColourAt>
void shadedDisc(raster& r, double cx, double cy, double radius, ColourAt&& colourAt) {
  const double r2 = radius * radius;
  r.fill([&](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2; }, colourAt,
         cx - radius, cy - radius, cx + radius, cy + radius);
}

void glyph(raster& r, std::string_view name, double n, Colour plate, Colour ink, const IconStyle& style) {
  const double c = n / 2;
  if (name == "play") {
    if (style.playing) {
      r.rrect(ink, 0.35 * n, 0.31 * n, 0.11 * n, 0.38 * n, 0.03 * n);
      r.rrect(ink, 0.54 * n, 0.31 * n, 0.11 * n, 0.38 * n, 0.03 * n);
    } else {
      r.poly({{0.40 * n, 0.29 * n}, {0.73 * n, 0.50 * n}, {0.40 * n, 0.71 * n}}, ink);
    }
  } else if (name == "prev") {
    r.rrect(ink, 0.29 * n, 0.32 * n, 0.075 * n, 0.36 * n, 0.02 * n);
    r.poly({{0.71 * n, 0.32 * n}, {0.38 * n, 0.50 * n}, {0.71 * n, 0.68 * n}}, ink);
  } else if (name == "next") {
    r.rrect(ink, 0.635 * n, 0.32 * n, 0.075 * n, 0.36 * n, 0.02 * n);
    r.poly({{0.29 * n, 0.32 * n}, {0.62 * n, 0.50 * n}, {0.29 * n, 0.68 * n}}, ink);
  } else if (name == "stop") {
    r.rrect(ink, 0.34 * n, 0.34 * n, 0.32 * n, 0.32 * n, 0.05 * n);
  } else if (name == "sun") {
    // The sun and moon keep their own colours in both themes.
    constexpr Colour kSun{245, 158, 11, 255};
    r.circle(kSun, c, c, 0.15 * n);
    for (int k = 0; k < 360; k += 45) {
      r.poly({polar(c, c, 0.24 * n, k - 7), polar(c, c, 0.24 * n, k + 7), polar(c, c, 0.35 * n, k + 3.5),
              polar(c, c, 0.35 * n, k - 3.5)},
             kSun);
    }
  } else if (name == "moon") {
    r.circle({250, 204, 21, 255}, c, c, 0.23 * n);
    // A disc in the plate colour bites the crescent out of the full moon.
    r.circle(plate, 0.61 * n, 0.41 * n, 0.19 * n);
  } else if (name == "update") {
    r.ring(style.accent, c, c, 0.27 * n, 0.18 * n, 30, 300);
    r.poly({polar(c, c, 0.36 * n, 300), polar(c, c, 0.09 * n, 300), polar(c, c, 0.225 * n, 345)},
           style.accent);
    if (style.updateAvailable) r.circle(style.red, 0.80 * n, 0.20 * n, 0.13 * n);
  }
}

}  // namespace

Image RenderIcon(std::string_view name, int size, const IconStyle& style) {
  if (name == "rec") return renderRec(size, style.recording);
  const double n = size;
  const double c = n / 2;
  // Play always sits on the accent plate with a white glyph: it is the one
  // button that must stand out whatever the surrounding panel.
  const bool play = name == "play";
  const Colour plate = play ? style.accent : style.plate;
  const Colour ink = play ? kWhite : style.foreground;
  raster r(size, size);
  r.circle(plate, c, c, c - 0.25);  // a quarter pixel inside, so the rim is anti-aliased
  glyph(r, name, n, plate, ink, style);
  return r.image();
}

Image renderRec(int size, bool recording) {
  const double n = size;
  const double c = n / 2;
  const double R = c - 0.25;
  raster r(size, size);
  // Bezel: lighter at the top.
  shadedDisc(r, c, c, R, [&](double, double y) {
    return mix({92, 96, 106, 255}, {30, 32, 38, 255}, (y - (c - R)) / (2 * R));
  });
  // Face, with a diagonal highlight band from top-left to bottom-right.
  const double F = 0.4 * n;
  shadedDisc(r, c, c, F, [&](double x, double y) {
    const Colour base = mix({215, 219, 226, 255}, {120, 126, 136, 255}, (y - (c - F)) / (2 * F));
    const double h = std::max(0.0, 1 - std::fabs(((x - c) - (y - c)) / (2 * F) * 2.4));
    return mix(base, kWhite, h * 0.25);
  });
  r.ringWrap(recording ? Colour{255, 80, 70, 255} : Colour{200, 40, 40, 255}, c, c, 0.33 * n, 0.295 * n, 0,
             360);
  if (recording) r.circle({255, 120, 110, 255}, c, c, 0.15 * n);
  r.circle(recording ? Colour{255, 50, 40, 255} : Colour{230, 30, 30, 255}, c, c, 0.11 * n);
  return r.image();
}

Image RenderKnob(int size, Colour track, Colour value, double fraction, bool dark) {
  const double n = size;
  const double c = n / 2;
  double f = fraction;
  if (!(f > 0)) f = 0;  // NaN too
  if (f > 1) f = 1;
  raster r(size, size);
  r.ringWrap(track, c, c, 0.49 * n, 0.4 * n, 225, 270);
  // Below this the arc would be a speck of a few samples at the start.
  if (f > 0.002) r.ringWrap(value, c, c, 0.49 * n, 0.4 * n, 225, f * 270);
  r.circle({0, 0, 0, static_cast<uint8_t>(dark ? 90 : 55)}, c, c + 0.015 * n, 0.355 * n);
  const double A = 0.34 * n;
  shadedDisc(r, c, c, A, [&](double x, double y) {
    const Colour base = mix({250, 251, 253, 255}, {150, 156, 166, 255}, (y - (c - A)) / (2 * A) * 0.85);
    const double h = std::max(0.0, 1 - std::fabs(((x - c) - (y - c)) / (2 * A) * 2.2));
    return mix(base, kWhite, h * 0.18);
  });
  // The cap is darker at the top, the reverse of the body, so it looks recessed.
  const double B = 0.27 * n;
  shadedDisc(r, c, c, B, [&](double, double y) {
    return mix({214, 218, 224, 255}, {238, 240, 244, 255}, (y - (c - B)) / (2 * B));
  });
  const double theta = 225 + f * 270;
  const Point p1 = polar(c, c, 0.08 * n, theta);
  const Point p2 = polar(c, c, 0.31 * n, theta);
  const double len = std::sqrt((p2.x - p1.x) * (p2.x - p1.x) + (p2.y - p1.y) * (p2.y - p1.y));
  const double nx = (p2.y - p1.y) / len * 0.035 * n;
  const double ny = -(p2.x - p1.x) / len * 0.035 * n;
  r.poly({{p1.x + nx, p1.y + ny}, {p2.x + nx, p2.y + ny}, {p2.x - nx, p2.y - ny}, {p1.x - nx, p1.y - ny}},
         {40, 44, 54, 255});
  return r.image();
}

Image RenderSwitch(int width, int height, bool on, Colour off, Colour onColour) {
  const double W = width;
  const double H = height;
  // Half the pill's height; not rounded, or even heights would lose the pill.
  const double m = (H - 1) / 2;
  raster r(width, height);
  r.rrect(on ? onColour : off, 0.5, 0.5, W - 1, H - 1, m);
  const double tx = on ? W - 0.5 - m : 0.5 + m;
  const double tr = 0.78 * m;
  r.circle({0, 0, 0, 40}, tx, 0.5 * H + 0.6, tr);
  r.circle(kWhite, tx, 0.5 * H, tr);
  return r.image();
}

}  // namespace zc
