#include "ui/raster/raster.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zc {

namespace {

constexpr double kDegrees = 180.0 / std::numbers::pi;

// Clockwise from 12 o'clock, 0 <= angle < 360 (or exactly 360 after rounding).
double clockAngle(double dx, double dy) {
  double theta = std::atan2(dx, -dy) * kDegrees;
  if (theta < 0) theta += 360;
  return theta;
}

}  // namespace

raster::raster(int w, int h)
    : width_(4 * std::max(0, w)),
      height_(4 * std::max(0, h)),
      scale_(std::max(0, w)),
      samples_(static_cast<size_t>(width_) * static_cast<size_t>(height_)) {}

raster::Span raster::span(double lo, double hi, int limit) {
  const double first = 4 * lo;
  const double last = 4 * hi + 1;
  // A box with a NaN edge covers nothing; clamping before the conversion keeps
  // far-off shapes (and infinities) from overflowing the integer.
  if (std::isnan(first) || std::isnan(last)) return {};
  const double begin = std::min(std::max(0.0, first), static_cast<double>(limit));
  const double end = std::max(0.0, std::min(static_cast<double>(limit), last));
  return {static_cast<int>(begin), static_cast<int>(end)};
}

void raster::circle(Colour colour, double cx, double cy, double r) {
  const double r2 = r * r;
  fill([&](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2; },
       [colour](double, double) { return colour; }, cx - r, cy - r, cx + r, cy + r);
}

void raster::poly(const std::vector<Point>& points, Colour colour) {
  if (points.empty()) return;
  double x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
  for (const Point& p : points) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  const size_t n = points.size();
  auto inside = [&](double x, double y) {
    bool odd = false;
    for (size_t k = 0, prev = n - 1; k < n; prev = k++) {
      const Point& a = points[prev];
      const Point& b = points[k];
      // Exactly one end strictly below the sample (screen y grows downwards),
      // and the edge lies to the right of it at that height.
      if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y)) odd = !odd;
    }
    return odd;
  };
  fill(
      inside, [colour](double, double) { return colour; }, x0, y0, x1, y1);
}

void raster::rrect(Colour colour, double x, double y, double w, double h, double r) {
  const double left = x + r, right = x + w - r, top = y + r, bottom = y + h - r;
  const double r2 = r * r;
  auto inside = [&](double px, double py) {
    if (px < x || px > x + w || py < y || py > y + h) return false;
    // Nearest point of the rectangle inset by r. When the rectangle is
    // narrower than 2r the inset collapses onto its near edge.
    const double nx = std::max(left, std::min(px, right));
    const double ny = std::max(top, std::min(py, bottom));
    return (px - nx) * (px - nx) + (py - ny) * (py - ny) <= r2;
  };
  fill(
      inside, [colour](double, double) { return colour; }, x, y, x + w, y + h);
}

void raster::ring(Colour colour, double cx, double cy, double outer, double inner, double from, double to) {
  auto inside = [&](double x, double y) {
    const double dx = x - cx, dy = y - cy;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < inner || d > outer) return false;
    const double theta = clockAngle(dx, dy);
    return from <= theta && theta <= to;
  };
  fill(
      inside, [colour](double, double) { return colour; }, cx - outer, cy - outer, cx + outer, cy + outer);
}

void raster::ringWrap(Colour colour, double cx, double cy, double outer, double inner, double start,
                      double sweep) {
  auto inside = [&](double x, double y) {
    const double dx = x - cx, dy = y - cy;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < inner || d > outer) return false;
    return std::fmod(clockAngle(dx, dy) - start + 720, 360) <= sweep;
  };
  fill(
      inside, [colour](double, double) { return colour; }, cx - outer, cy - outer, cx + outer, cy + outer);
}

Image raster::image() const {
  Image out;
  out.width = static_cast<int>(scale_);
  out.height = height_ / 4;
  out.rgba.resize(4 * static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
  for (int py = 0; py < out.height; ++py) {
    for (int px = 0; px < out.width; ++px) {
      unsigned r = 0, g = 0, b = 0, a = 0;
      for (int i = 4 * py; i < 4 * py + 4; ++i) {
        const Colour* s = samples_.data() + static_cast<size_t>(i) * static_cast<size_t>(width_) + 4 * px;
        for (int j = 0; j < 4; ++j) {
          // Premultiplied per sample, truncating, before the sum: a
          // transparent sample adds nothing whatever colour it carries.
          r += s[j].r * s[j].a / 255u;
          g += s[j].g * s[j].a / 255u;
          b += s[j].b * s[j].a / 255u;
          a += s[j].a;
        }
      }
      uint8_t* o = out.rgba.data() + 4 * (static_cast<size_t>(py) * static_cast<size_t>(out.width) + px);
      o[0] = static_cast<uint8_t>(r / 16);
      o[1] = static_cast<uint8_t>(g / 16);
      o[2] = static_cast<uint8_t>(b / 16);
      o[3] = static_cast<uint8_t>(a / 16);
    }
  }
  return out;
}

Point polar(double cx, double cy, double r, double degrees) {
  const double theta = degrees * std::numbers::pi / 180;
  return {cx + r * std::sin(theta), cy - r * std::cos(theta)};
}

Colour mix(Colour a, Colour b, double t) {
  // The negated test also sends NaN to 0, so a degenerate gradient stays a
  // colour instead of an out-of-range conversion.
  if (!(t > 0)) t = 0;
  if (t > 1) t = 1;
  auto channel = [t](uint8_t from, uint8_t to) { return static_cast<uint8_t>(from + (to - from) * t); };
  return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), 255};
}

}  // namespace zc
