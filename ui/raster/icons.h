#pragma once

// The controls' artwork, rendered at the exact pixel size a control needs:
// the round transport, theme and update icons, the record button, the knob
// dial and the pill switch. Every renderer returns a premultiplied RGBA image,
// transparent outside the drawn shapes; sizes below 1 give an empty image.
// The callers cache the results per size, value, state and theme.

#include <string_view>

#include "ui/raster/raster.h"

namespace zc {

// What an icon is drawn with: the theme's colours and the application state.
struct IconStyle {
  Colour plate;       // the round plate behind the glyph
  Colour foreground;  // the glyph (the theme's text colour)
  Colour accent;
  Colour red;  // the theme's live red
  bool playing = false;
  bool recording = false;
  bool updateAvailable = false;
};

// size x size. Names: "play", "prev", "stop", "next", "rec", "sun", "moon",
// "update"; any other name gives the plate alone.
Image RenderIcon(std::string_view name, int size, const IconStyle& style);

// size x size: the record button, lit while recording.
Image renderRec(int size, bool recording);

// size x size: a knob dial with its track from the lower left clockwise over
// the top to the lower right, the value arc over fraction (clamped to 0..1)
// of it, and a pointer. `dark` deepens the shadow for the night theme.
Image RenderKnob(int size, Colour track, Colour value, double fraction, bool dark);

// width x height: a pill switch with its thumb at the right when on.
Image RenderSwitch(int width, int height, bool on, Colour off, Colour onColour);

}  // namespace zc
