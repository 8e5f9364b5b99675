/*
 * Each output pixel is mapped back to a box in the source's centred square; pixel16 brings the
 * source pixels it touches to one premultiplied scale, and their overlap-weighted mean is cut back
 * to 8 bits.
 */
#include "ui/raster/scale.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zc {

namespace {

// One source pixel as 16-bit premultiplied channels. Straight sources are
// premultiplied at 16 bits, not 8, so faint edges keep their colour.
std::array<double, 4> pixel16(const Image& im, int u, int v) {
  const uint8_t* p = im.rgba.data() + 4 * (static_cast<size_t>(v) * static_cast<size_t>(im.width) + u);
  const double a = p[3] * 257.0;
  if (im.premultiplied) return {p[0] * 257.0, p[1] * 257.0, p[2] * 257.0, a};
  const uint32_t alpha = p[3];
  // Multiplying before dividing keeps small values: channel 1 at alpha 128 gives 257 * 128 / 255 =
  // 129, where 8 bits would give 0.
  auto pre = [alpha](uint8_t ch) { return static_cast<double>(ch * 0x101u * alpha / 0xFFu); };
  return {pre(p[0]), pre(p[1]), pre(p[2]), a};
}

}  // namespace

Image ScaleSquare(const Image& source, int n) {
  Image out;
  if (n < 1) return out;
  out.width = n;
  out.height = n;
  out.rgba.assign(4 * static_cast<size_t>(n) * static_cast<size_t>(n), 0);
  const int S = std::min(source.width, source.height);
  // A buffer shorter than its stated size would be read past its end below, so the result stays
  // transparent.
  if (S < 1 ||
      source.rgba.size() < 4 * static_cast<size_t>(source.width) * static_cast<size_t>(source.height)) {
    return out;
  }
  const int left = (source.width - S) / 2;
  const int top = (source.height - S) / 2;
  const double k = static_cast<double>(S) / n;

  for (int y = 0; y < n; ++y) {
    const double ay0 = y * k, ay1 = (y + 1) * k;
    const int v0 = static_cast<int>(std::floor(ay0));
    // The cap keeps a box edge that rounds just above S from reaching a row outside the square.
    const int v1 = std::min(S, static_cast<int>(std::ceil(ay1)));
    for (int x = 0; x < n; ++x) {
      const double ax0 = x * k, ax1 = (x + 1) * k;
      const int u0 = static_cast<int>(std::floor(ax0));
      const int u1 = std::min(S, static_cast<int>(std::ceil(ax1)));
      std::array<double, 4> sum{};
      double total = 0;
      for (int v = v0; v < v1; ++v) {
        // The height of row v inside the box: from 3 to 2 rows, k is 1.5 and y = 1 spans 1.5 to 3,
        // so row 1 weighs 0.5 and row 2 weighs 1.
        const double wy = std::min(v + 1.0, ay1) - std::max(static_cast<double>(v), ay0);
        for (int u = u0; u < u1; ++u) {
          const double w = (std::min(u + 1.0, ax1) - std::max(static_cast<double>(u), ax0)) * wy;
          const auto p = pixel16(source, left + u, top + v);
          for (int ch = 0; ch < 4; ++ch) sum[ch] += p[ch] * w;
          total += w;
        }
      }
      if (total > 0) {
        uint8_t* o = out.rgba.data() + 4 * (static_cast<size_t>(y) * static_cast<size_t>(n) + x);
        // Dividing by 257 undoes the 16-bit scaling, and the cap keeps rounding in the sums from
        // exceeding a byte.
        for (int ch = 0; ch < 4; ++ch) o[ch] = static_cast<uint8_t>(std::min(255.0, sum[ch] / total / 257));
      }
    }
  }
  return out;
}

}  // namespace zc
