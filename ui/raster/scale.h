#pragma once

// Cover pictures and the logo are shown in square boxes: ScaleSquare takes the
// largest centred square of a picture and resamples it to n x n by area
// averaging, which neither drops detail when shrinking nor blurs when
// enlarging.

#include "ui/raster/raster.h"

namespace zc {

// The n x n premultiplied image. The source may be straight or premultiplied
// (Image::premultiplied). n below 1 or an empty source gives an empty or a
// transparent image.
Image ScaleSquare(const Image& source, int n);

}  // namespace zc
