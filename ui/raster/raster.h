#pragma once

// The software rasteriser behind every round button, knob dial, record button
// and switch: the controls ship no artwork and are drawn at exactly the pixel
// size the current DPI asks for. Each output pixel holds a 4 x 4 grid of
// samples; shapes overwrite the samples whose centres they contain, and
// image() averages them, which anti-aliases every edge at any size.
//
// Plain C++ with no toolkit: the window turns the returned images into its own
// bitmaps and caches them, so rendering happens once per size, value and theme.
// Not thread-safe per object; separate rasters may be used on any thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zc {

// Straight (not premultiplied) 8-bit red, green, blue and alpha.
struct Colour {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// A position in output pixels; (0, 0) is the top-left corner of the image.
struct Point {
  double x = 0;
  double y = 0;
};

// An RGBA image, 8 bits per channel, rows top to bottom without padding.
// Everything the renderers return is premultiplied; decoded files arrive
// straight, and ScaleSquare accepts both.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // 4 * width * height bytes
  bool premultiplied = true;
};

class raster {
 public:
  // A surface for a w x h output image, every sample transparent.
  // Sizes below zero are taken as zero (an empty surface draws nothing).
  raster(int w, int h);

  int width() const { return width_; }    // in samples: 4 * w
  int height() const { return height_; }  // in samples: 4 * h
  double scale() const { return scale_; }
  const std::vector<Colour>& samples() const { return samples_; }

  // Shapes overwrite the samples they cover with one colour, without blending.
  // Angles are degrees clockwise from 12 o'clock (y grows downwards).
  void circle(Colour colour, double cx, double cy, double r);
  // Even-odd rule.
  void poly(const std::vector<Point>& points, Colour colour);
  void rrect(Colour colour, double x, double y, double w, double h, double r);
  // Annulus sector between the angles from <= to, no wrap through 0.
  void ring(Colour colour, double cx, double cy, double outer, double inner, double from, double to);
  // Annulus sector from start, clockwise over sweep degrees; may cross 0.
  void ringWrap(Colour colour, double cx, double cy, double outer, double inner, double start, double sweep);

  // Any shape: every sample in the box (x0, y0)-(x1, y1) whose centre passes
  // test(x, y) takes colourAt(x, y) (gradients).
  template <class Test, class ColourAt>
  void fill(Test&& test, ColourAt&& colourAt, double x0, double y0, double x1, double y1);

  // The premultiplied output image, each pixel the average of its 16 samples.
  Image image() const;

 private:
  struct Span {
    int begin = 0;
    int end = 0;  // exclusive; begin >= end when the box misses the surface
  };
  // Sample indices whose centres may lie in [lo, hi] output pixels on an axis
  // of `limit` samples.
  static Span span(double lo, double hi, int limit);

  int width_ = 0;
  int height_ = 0;
  double scale_ = 0;
  std::vector<Colour> samples_;
};

// The point r away from (cx, cy) at the given angle, clockwise from the top.
Point polar(double cx, double cy, double r, double degrees);

// a + (b - a) * t per colour channel, t clamped to 0..1 and the result
// truncated; the alpha of the result is always 255.
Colour mix(Colour a, Colour b, double t);

template <class Test, class ColourAt>
void raster::fill(Test&& test, ColourAt&& colourAt, double x0, double y0, double x1, double y1) {
  const Span cols = span(x0, x1, width_);
  const Span rows = span(y0, y1, height_);
  for (int i = rows.begin; i < rows.end; ++i) {
    const double y = (i + 0.5) / 4;
    Colour* row = samples_.data() + static_cast<size_t>(i) * static_cast<size_t>(width_);
    for (int j = cols.begin; j < cols.end; ++j) {
      const double x = (j + 0.5) / 4;
      if (test(x, y)) row[j] = colourAt(x, y);
    }
  }
}

}  // namespace zc
