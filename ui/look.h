#pragma once

// What every custom painting of the window shares: the theme, the fonts, the
// DPI conversion and the drawing caches. The App owns one Look; every control
// holds a reference to it.
//
// API summary (ui/):
//   Look                      th, fonts (fontUI … fontCardS), px(v), setWindow(mw),
//                             brush(c), pen(c, w), iconCache, iconBitmap(name, size, bg, plate),
//                             knobBitmap(size, value), the state providers playActive,
//                             recordActive, updateAvailable; Look::installFontSubstitutions()
//                             once before the first font is made.
//   Theme, DayTheme(), NightTheme()                                     ui/theme.h
//   fillPoly(p, colour, polygon), fillCircle(p, colour, cx, cy, r)      ui/fill.h
//   fmtDur(ns)                "mm:ss" below an hour, "h:mm:ss" above     ui/format.h
//   Controls                                                            ui/controls.h
//     Knob(look, title, value, default, onChange)   Title Value Default OnChange, set(v)
//     Toggle(look, text, on, onChange)              Text On OnChange, Set(state), click()
//     Card::talk(look) / Card::fixedMic(look)       active, onPress, onRelease
//     IconButton(look, name, tooltip, side, action) "prev" "play" "stop" "next" "update" "theme"
//     RecButton(look)                               elapsed, onLeft, onRight
//     ConnButton(look)                              active, action (on left release)
//     Canvas(look, accessible name, role)           paint, valueText, notifyValueText()
//   Every control: Tab focus, Return/Enter activates, an accent focus ring, and an
//   accessible interface (name, role, value/state, actions) from ui/accessible.cpp.
//
// Threads: window thread only (fonts, pixmaps and the caches are GUI objects).

#include <QBrush>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>

#include "ui/theme.h"

namespace zc {

struct Colour;
struct Image;

// The window's spacings, in 96-DPI pixels (Look::px scales them). Tighter
// than the window was first drawn with (rows 6 apart, panels padded 8 above
// and 10 below, sections 10 apart): Open Sans and these combo boxes stand
// taller than the fonts that drawing assumed, and the window must open whole
// at 1000 × 690, which a 1366 × 768 laptop screen holds under its panel.
inline constexpr int kRowGap = 4;          // between rows inside a section
inline constexpr int kSectionGap = 6;      // between the sections of a column
inline constexpr int kPanelTop = 4;        // a section's panel above its header
inline constexpr int kPanelBottom = 5;     // and below its content
// The right column's buttons, lists and fields, as tall as its switches
// (Open Sans makes them 23 to 25).
inline constexpr int kControlHeight = 22;

class Look {
 public:
  // Day theme; the fonts are made here, so font substitutions belong before.
  Look();

  Theme th;

  QFont fontUI;     // 9 pt
  QFont fontBold;   // 9 pt bold
  QFont fontBig;    // 14 pt bold
  QFont fontSm;     // 8 pt bold
  QFont fontTiny;   // 7 pt
  QFont fontCardT;  // 10 pt bold
  QFont fontCardS;  // 8 pt

  // State the icons show, set by the App; unset reads as false.
  std::function<bool()> playActive;       // playing and not paused
  std::function<bool()> recordActive;     // the recorder is active
  std::function<bool()> updateAvailable;  // a newer version is known

  // Rendered dials and icons by their key text; filled on first use, never
  // emptied (one entry per distinct size, value and theme state).
  QHash<QString, QPixmap> iconCache;

  // px follows this window's DPI from now on.
  void setWindow(QWidget* window);
  // Pins the DPI (screenshots at a chosen DPI); 0 follows the window again.
  void setDpi(int dpi);
  int dpi() const;
  // A length at 96 DPI in the window's pixels, rounded half away from zero;
  // unchanged before a window is set. Qt 6 usually keeps a logical DPI of 96
  // on high-DPI screens (and under QT_SCALE_FACTOR or QT_FONT_DPI) and scales
  // the painting by the device pixel ratio instead; px is then the identity
  // and the bitmaps are rendered at device pixels (devicePixels below).
  int px(double v) const;

  const QBrush& brush(const QColor& colour);
  // Widths up to 1 give a one-pixel pen; wider pens take device pixels
  // (pass widths already converted with px).
  const QPen& pen(const QColor& colour, int width);

  // The icon `name` at size x size device pixels over `plate`, with the
  // application state that name shows; a null pixmap when none can be made.
  // `background` is what the caller filled behind it (the icon is
  // transparent outside the plate).
  QPixmap iconBitmap(const QString& name, int size, const QColor& background, const QColor& plate);
  // The knob dial for `value` (0..100) at size x size device pixels in the
  // current theme.
  QPixmap knobBitmap(int size, int value);
  // `image` cut to its centred square and resampled to size x size device
  // pixels, cached under "key|size|image" (a new image object gets new
  // entries); null for a size of 3 or less or no image.
  QPixmap scaledBitmap(const QString& key, const std::shared_ptr<const Image>& image, int size);
  // Drops every cached bitmap whose key begins with prefix ("cover|").
  void forgetBitmaps(const QString& prefix);

  // Key texts of iconCache.
  static QString knobKey(int size, int value, bool dark, const QColor& accent);
  static QString iconKey(const QString& name, int size, bool dark, bool play, bool rec, bool update,
                         const QColor& plate);
  // A colour as the number the keys print: red in the low byte, then green, then blue.
  static quint32 colourWord(const QColor& colour);

  // "Segoe UI" and "Consolas" are not on Linux desktops: map them to
  // Open Sans / DejaVu Sans and Inconsolata / DejaVu Sans Mono.
  static void installFontSubstitutions();

 private:
  QPointer<QWidget> window;
  int fixedDpi = 0;
  std::unordered_map<QRgb, QBrush> brushes;
  std::map<std::pair<QRgb, int>, QPen> pens;
};

// A premultiplied rasteriser image as a 1:1 pixmap; null for an empty image.
QPixmap toPixmap(const Image& image);

// How many device pixels `size` painter units cover. Qt 6 draws high-DPI
// screens (and QT_SCALE_FACTOR, QT_FONT_DPI) through a device pixel ratio, so
// the rasterised bitmaps are rendered at this size and drawn into `size`
// units, one bitmap pixel per screen pixel.
int devicePixels(const QPainter& p, int size);

// A theme colour as the rasteriser's opaque colour.
Colour opaque(const QColor& c);

}  // namespace zc
