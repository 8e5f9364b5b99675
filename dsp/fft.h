#pragma once

// Our own in-place radix-2 transform, for the spectrum display.

#include <span>

namespace zc {

// Forward discrete Fourier transform, in place, of re + i·im. Both spans have
// the same length, a power of two (anything else is left untouched and false
// is returned). Iterative: bit-reversal reordering, then butterfly passes of
// length 2, 4, … n with the twiddle e^(-2πi/len) advanced by complex
// multiplication within each group. Allocates nothing.
bool fft(std::span<double> re, std::span<double> im);

}  // namespace zc
