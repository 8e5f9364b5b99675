/*
 * Reordering the input first lets each pass merge neighbouring half-length transforms in place,
 * until one unscaled transform spans all n samples.
 */
#include "dsp/fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace zc {

bool fft(std::span<double> re, std::span<double> im) {
  const size_t n = re.size();
  if (im.size() != n || n == 0 || (n & (n - 1)) != 0) return false;

  // j is i with its bits reversed, counted by carrying from the top bit down: for n = 8 it runs 4,
  // 2, 6, 1, 5, 3, 7.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    // Each pair is met twice; this swaps it only once.
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }

  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2 * std::numbers::pi / static_cast<double>(len);
    const double wr = std::cos(ang), wi = std::sin(ang);
    const size_t half = len / 2;
    for (size_t i = 0; i < n; i += len) {
      double cr = 1, ci = 0;
      for (size_t k = 0; k < half; ++k) {
        const size_t a = i + k, b = a + half;
        const double tr = re[b] * cr - im[b] * ci;
        const double ti = re[b] * ci + im[b] * cr;
        // b goes first, while a still holds its old value.
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
        // ci below still needs the old cr.
        const double nr = cr * wr - ci * wi;
        ci = cr * wi + ci * wr;
        cr = nr;
      }
    }
  }
  return true;
}

}  // namespace zc
