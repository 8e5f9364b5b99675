#pragma once

// PNG files for zorzalcast-cli's raster commands, over libpng. (The window
// decodes pictures with its toolkit; this is the CLI's own path.)

#include <string>

#include "common/result.h"
#include "ui/raster/raster.h"

namespace zc::cli {

// The largest side readPng accepts: a 8192 x 8192 picture already takes
// 256 MiB once decoded, far beyond any cover or logo.
inline constexpr int kMaxPngSide = 8192;

// Any common PNG (palette, grey, 1 to 16 bits, with or without alpha or a
// transparency chunk, interlaced or not) as straight 8-bit RGBA, the stored
// values without gamma correction. Errors are the CLI's Spanish texts.
Result<Image> readPng(const std::string& path);

// An 8-bit RGBA PNG with straight alpha; a premultiplied image is converted.
Result<void> writePng(const std::string& path, const Image& image);

}  // namespace zc::cli
