#pragma once

// The program's own icon: a white broadcast mast sending white inner and
// orange outer wave arcs, on a dark navy rounded square. The window icon, the
// cover placeholder and the desktop icons are all rendered from it.

#include "ui/raster/raster.h"

namespace zc {

// size x size, premultiplied RGBA; transparent outside the rounded square.
Image RenderLogo(int size);

}  // namespace zc
