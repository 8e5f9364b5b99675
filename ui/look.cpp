/*
 * Turns theme colours, logical sizes and application state into the fonts, brushes, pens and
 * bitmaps that painting code uses, and keeps what it has made. A bitmap request first builds a
 * text key from what sets the picture apart: a hit in iconCache returns at once, a miss renders,
 * converts with toPixmap and stores the result. Play, record and update states are asked for on
 * each icon request, so a state change needs no clearing; it leads to another key. Entries stay
 * until forgetBitmaps drops them.
 */
#include "ui/look.h"

#include <QImage>

#include <algorithm>
#include <cmath>

#include "ui/accessible.h"
#include "ui/raster/icons.h"
#include "ui/raster/scale.h"

namespace zc {

namespace {

// Sizes are in points, which Qt converts by the DPI of the paint device, so px must not be applied
// to them.
QFont font(double points, bool bold) {
  QFont f(QStringLiteral("Segoe UI"));
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

const char* boolText(bool b) { return b ? "true" : "false"; }

// Calling an empty std::function throws, so an unset provider is tested first and counts as false.
bool ask(const std::function<bool()>& f) { return f && f(); }

}  // namespace

Look::Look()
    : th(DayTheme()),
      fontUI(font(9, false)),
      fontBold(font(9, true)),
      fontBig(font(14, true)),
      fontSm(font(8, true)),
      fontTiny(font(7, false)),
      fontCardT(font(10, true)),
      fontCardS(font(8, false)) {
  installAccessibleFactory();
}

void Look::setWindow(QWidget* w) { window = w; }

void Look::setDpi(int d) { fixedDpi = d > 0 ? d : 0; }

// A pinned DPI wins over the window. The QPointer turns null when its widget is destroyed, so a
// Look that outlives the window falls back to 96.
int Look::dpi() const {
  if (fixedDpi > 0) return fixedDpi;
  if (window) return window->logicalDpiX();
  return 96;
}

int Look::px(double v) const { return static_cast<int>(std::lround(v * dpi() / 96.0)); }

// The reference stays valid as more colours are added, because unordered_map does not move its
// elements when it rehashes.
const QBrush& Look::brush(const QColor& colour) {
  const QRgb key = colour.rgba();
  auto it = brushes.find(key);
  if (it == brushes.end()) it = brushes.emplace(key, QBrush(colour)).first;
  return it->second;
}

const QPen& Look::pen(const QColor& colour, int width) {
  // Qt treats width 0 as a cosmetic pen, so all widths up to 1 become 1 and share one entry.
  const int w = width <= 1 ? 1 : width;
  const auto key = std::make_pair(colour.rgba(), w);
  auto it = pens.find(key);
  if (it == pens.end()) {
    // Wide pens end and join round, as the check mark and the frames were drawn.
    QPen p(colour, w, Qt::SolidLine, w > 1 ? Qt::RoundCap : Qt::SquareCap, w > 1 ? Qt::RoundJoin : Qt::MiterJoin);
    it = pens.emplace(key, p).first;
  }
  return it->second;
}

// Alpha is left out, just as opaque drops it before rendering. QColor(220, 38, 38) gives 220 +
// 9728 + 2490368 = 2500316.
quint32 Look::colourWord(const QColor& c) {
  return static_cast<quint32>(c.red()) | static_cast<quint32>(c.green()) << 8 |
         static_cast<quint32>(c.blue()) << 16;
}

QString Look::knobKey(int size, int value, bool dark, const QColor& accent) {
  return QString::asprintf("knob|%d|%d|%s|%u", size, value, boolText(dark), colourWord(accent));
}

QString Look::iconKey(const QString& name, int size, bool dark, bool play, bool rec, bool update,
                      const QColor& plate) {
  return QString::asprintf("%s|%d|%s|%s|%s|%s|%u", name.toUtf8().constData(), size, boolText(dark),
                           boolText(play), boolText(rec), boolText(update), colourWord(plate));
}

QPixmap toPixmap(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return {};
  const QImage view(image.rgba.data(), image.width, image.height, image.width * 4,
                    image.premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888);
  // fromImage copies the pixels, so the view may go.
  return QPixmap::fromImage(view);
}

int devicePixels(const QPainter& p, int size) {
  const qreal k = p.deviceTransform().m11();
  // Zero, negative and NaN scales all fail this test and leave the size as it is. With a scale of
  // 1.5, size 34 gives 51.
  if (!(k > 0)) return size;
  return std::max(1, static_cast<int>(std::lround(size * k)));
}

QPixmap Look::iconBitmap(const QString& name, int size, const QColor& /*background*/, const QColor& plate) {
  const bool playing = ask(playActive);
  const bool recording = ask(recordActive);
  const bool update = ask(updateAvailable);
  // A flag enters the key only for the icon that shows it, so that the other
  // icons are not rendered again when it changes.
  const bool keyPlay = name == QLatin1String("play") && playing;
  const bool keyRec = name == QLatin1String("rec") && recording;
  const bool keyUpdate = name == QLatin1String("update") && update;
  const QString key = iconKey(name, size, th.Dark, keyPlay, keyRec, keyUpdate, plate);
  if (auto it = iconCache.constFind(key); it != iconCache.constEnd()) return *it;

  IconStyle style;
  style.plate = opaque(plate);
  style.foreground = opaque(th.Text);
  style.accent = opaque(th.Accent);
  style.red = opaque(th.LiveRed);
  // The style gets all three flags as they are, while the key holds only the one matched by name.
  // An icon that starts to show another flag needs that flag in its key too.
  style.playing = playing;
  style.recording = recording;
  style.updateAvailable = update;
  QPixmap pm = toPixmap(RenderIcon(name.toStdString(), size, style));
  // A null result is not stored, so the next request tries to render again.
  if (!pm.isNull()) iconCache.insert(key, pm);
  return pm;
}

QPixmap Look::knobBitmap(int size, int value) {
  const QString key = knobKey(size, value, th.Dark, th.Accent);
  if (auto it = iconCache.constFind(key); it != iconCache.constEnd()) return *it;
  QPixmap pm = toPixmap(RenderKnob(size, opaque(th.Border), opaque(th.Accent), value / 100.0, th.Dark));
  if (!pm.isNull()) iconCache.insert(key, pm);
  return pm;
}

QPixmap Look::scaledBitmap(const QString& key, const std::shared_ptr<const Image>& image, int size) {
  if (size <= 3 || !image) return {};
  const QString k = QStringLiteral("%1|%2|%3").arg(key).arg(size).arg(reinterpret_cast<quintptr>(image.get()), 0, 16);
  if (auto it = iconCache.constFind(k); it != iconCache.constEnd()) return *it;
  QPixmap pm = toPixmap(ScaleSquare(*image, size));
  if (!pm.isNull()) iconCache.insert(k, pm);
  return pm;
}

// End the prefix with the separator: "cover" alone would also match a key that begins with
// "covers|".
void Look::forgetBitmaps(const QString& prefix) {
  for (auto it = iconCache.begin(); it != iconCache.end();) {
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
    if (it.key().startsWith(prefix))
      it = iconCache.erase(it);
    else
      ++it;
  }
}

void Look::installFontSubstitutions() {
  QFont::insertSubstitutions(QStringLiteral("Segoe UI"), {QStringLiteral("Open Sans"), QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("Consolas"),
                             {QStringLiteral("Inconsolata"), QStringLiteral("DejaVu Sans Mono")});
}

Colour opaque(const QColor& c) {
  return Colour{static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()),
                255};
}

}  // namespace zc
