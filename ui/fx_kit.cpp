/*
 * Draws the effects controls and turns mouse, wheel, keyboard and screen-reader input into changed
 * settings. Each paint empties kit.hits and the drawing calls refill it in drawing order, so hit
 * tests, focusIdx and the accessible children all index the latest picture. A pointer into that
 * list is good only until the next paint. Fader changes meet in FxCanvas::setFader, which rounds,
 * limits, stores and reports them, while the other controls go to the press callback.
 */
#include "ui/fx_kit.h"

#include <QAccessible>
#include <QAccessibleEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "ui/raster/icons.h"

namespace zc {

namespace {

const QColor kKnobFill(235, 238, 243);
const QColor kCapFill(232, 235, 240);
const QColor kCapLine(120, 126, 136);

void roundRectEllipse(QPainter& p, Look& look, const QColor& colour, const QRect& r, int ellipse) {
  p.setPen(Qt::NoPen);
  p.setBrush(look.brush(colour));
  // A corner ellipse of e pixels across is a radius of e / 2.
  p.drawRoundedRect(r, ellipse / 2.0, ellipse / 2.0);
}

}  // namespace

// ---- helpers ----

double clampStep(const Fader& f, double v) {
  // Steps are counted from zero, not from f.min, and clamping comes last so that the limits hold
  // even if they are not multiples of the step. With step 0.5 and limits -12 and 12, 3.3 becomes
  // 3.5, and 12.4 rounds to 12.5 and is brought back to 12. The step must not be zero.
  const double stepped = std::round(v / f.step) * f.step;
  return std::clamp(stepped, f.min, f.max);
}

// Spreads the three decades from 20 Hz to 20 kHz evenly over the width; f must be above zero. With
// x0 = 10 and width 300, 100 Hz gives 300 * ln 5 / ln 1000, about 69.9, cut to 69, so x = 79.
int logX(int x0, int width, double f) { return x0 + trunc(width * std::log(f / 20) / std::log(1000.0)); }

// A band around zero reads as a bare "0", so tiny negatives do not show as "-0.0": -0.03 gives
// "0", 2.5 gives "+2.5".
QString fmtDB(double v) {
  if (v > 0.04) return QString::asprintf("+%.1f", v);
  if (v > -0.04) return QStringLiteral("0");
  return QString::asprintf("%.1f", v);
}

// %g drops trailing zeros: 1000 gives "1k", 2500 gives "2.5k" and 62.5 stays "62.5".
QString freqName(double f) {
  if (f >= 1000) return QString::asprintf("%gk", f / 1000);
  return QString::asprintf("%g", f);
}

// ---- drawing ----

void FxKit::text(QPainter& p, const QRect& box, int align, const QFont& font, const QColor& colour,
                 const QString& s, bool fit) const {
  // When a recorder is set it gets the whole string, before any shortening.
  if (drawnTexts) drawnTexts->push_back({box, align, font, s, fit});
  p.setFont(font);
  p.setPen(colour);
  if (!fit) {
    p.drawText(box, align | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, s);
    return;
  }
  // Measured with the metrics of the device being painted, so the cut suits that device. A box of
  // negative width counts as zero.
  const QString shown =
      QFontMetrics(font, p.device()).elidedText(s, Qt::ElideRight, std::max(0, box.width()));
  p.drawText(box, align | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void FxKit::panel(QPainter& p, const QRect& r) {
  p.fillRect(r, look.brush(look.th.Border));
  p.fillRect(r.adjusted(1, 1, -1, -1), look.brush(look.th.Panel));
}

void FxKit::toggle(QPainter& p, int x, int y, const QString& id, bool on, const QString& name) {
  const int w = look.px(38), h = look.px(20);
  const int dw = devicePixels(p, w), dh = devicePixels(p, h);
  // Everything that alters the picture is in the key: pixel size, state and both colours. A change
  // of theme or screen scale therefore makes a new pixmap instead of reusing a stale one.
  const QString key = QString::asprintf("switch|%d|%d|%s|%u|%u", dw, dh, on ? "true" : "false",
                                        Look::colourWord(look.th.Border), Look::colourWord(look.th.Accent));
  auto it = look.iconCache.constFind(key);
  if (it == look.iconCache.constEnd()) {
    it = look.iconCache.insert(
        key, toPixmap(RenderSwitch(dw, dh, on, opaque(look.th.Border), opaque(look.th.Accent))));
  }
  // The hit area below is added even when there is no picture, so the switch can still be
  // operated.
  if (!it->isNull()) p.drawPixmap(QRect(x, y, w, h), *it);
  hits.push_back({QRect(x, y, w, h), kSwitch, id, 0, name, on, {}, {}});
}

void FxKit::pill(QPainter& p, const QRect& r, const QString& label, bool selected, int kind,
                 const QString& id, int idx, const QString& name) {
  p.setRenderHint(QPainter::Antialiasing, true);
  if (selected) {
    roundRectEllipse(p, look, look.th.Accent, r, look.px(6));
    p.setRenderHint(QPainter::Antialiasing, false);
    text(p, r, Qt::AlignHCenter, look.fontBold, QColor(Qt::white), label);
  } else {
    roundRectEllipse(p, look, look.th.Border, r, look.px(6));
    roundRectEllipse(p, look, look.th.Edit, r.adjusted(1, 1, -1, -1), look.px(6));
    p.setRenderHint(QPainter::Antialiasing, false);
    text(p, r, Qt::AlignHCenter, look.fontUI, look.th.Text, label);
  }
  // Without a name of its own the pill is announced by its label. The label is also stored as the
  // shown text, which the accessible side reads as the curve pill's value.
  hits.push_back({r, kind, id, idx, name.isEmpty() ? label : name, selected, label, {}});
}

void FxKit::hslider(QPainter& p, const QRect& r, const QString& id, const QString& name,
                    const QString& shown) {
  // at() throws for an id with no fader, so faders must be registered before they are drawn. Their
  // max must differ from min, since the position divides by the range.
  const Fader& f = faders.at(id);
  const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
  const double frac = (f.get() - f.min) / (f.max - f.min);
  const int u = trunc(frac * w);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRect track(x, y + h / 2 - look.px(3), w, look.px(6));
  roundRectEllipse(p, look, look.th.Border, track, look.px(6));
  if (u > 0) {
    p.save();
    // The whole track is drawn again in the accent colour but clipped to the first u pixels, so
    // the left end keeps its rounding. With a range of 0 to 10, a value of 2.5 and w = 200, u is
    // 50.
    p.setClipRect(QRect(x, track.y(), u, track.height()));
    roundRectEllipse(p, look, look.th.Accent, track, look.px(6));
    p.restore();
  }
  p.setRenderHint(QPainter::Antialiasing, false);
  const QBrush& tick = look.brush(look.th.Muted);
  // Multiplying before dividing keeps rounding errors from adding up: for w = 105 the marks fall
  // at 0, 10, 21, 31 and so on to 105.
  for (int i = 0; i <= 10; ++i) p.fillRect(QRect(x + w * i / 10, y + h - look.px(2), 1, look.px(3)), tick);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRect knob(x + u - look.px(6), y, look.px(12), h - look.px(2));
  p.setPen(look.pen(look.th.Muted, 1));
  p.setBrush(look.brush(kKnobFill));
  p.drawRoundedRect(knob, look.px(3) / 2.0, look.px(3) / 2.0);
  p.setRenderHint(QPainter::Antialiasing, false);
  // Half a knob wider than the track on each side, so that the knob can be grabbed at either end.
  hits.push_back({QRect(x - look.px(6), y, w + look.px(12), h), kHSlider, id, 0, name, false, shown, {}});
}

// Stacks the top text, the track and the bottom text. Both texts get boxes wider than the fader
// and are not shortened, so a number is shown whole even in a narrow band.
void FxKit::vfader(QPainter& p, const QRect& r, const QString& id, bool active, const QString& bottom,
                   const QString& top, const QString& name, bool small, const QString& spoken) {
  const Fader& f = faders.at(id);
  const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
  text(p, QRect(x - look.px(20), y, w + look.px(40), look.px(16)), Qt::AlignHCenter,
       small ? look.fontTiny : look.fontSm, look.th.Text, top, false);
  text(p, QRect(x - look.px(24), y + h - look.px(16), w + look.px(48), look.px(16)), Qt::AlignHCenter,
       small ? look.fontTiny : look.fontSm, look.th.Muted, bottom, false);
  const int ty = y + look.px(16) + look.px(2);
  const int th = h - 2 * look.px(16) - look.px(4);
  const int cx = x + w / 2;
  const int tw = look.px(4);
  // L is the cap's travel, the track less a margin at each end. At a scale of 1, h = 220 gives th
  // = 184 and L = 172. When the height leaves no travel the track is skipped, but the texts and
  // the hit area remain.
  const int L = th - 2 * look.px(6);
  if (L > 0) {
    p.fillRect(QRect(cx - tw / 2, ty + look.px(6), tw, L), look.brush(look.th.Border));
    const QBrush& tick = look.brush(look.th.Muted);
    for (int i = 0; i <= 8; ++i) {
      const int yy = ty + look.px(6) + L * i / 8;
      p.fillRect(QRect(cx + look.px(6), yy, look.px(4), 1), tick);
      p.fillRect(QRect(cx - look.px(9), yy, look.px(3), 1), tick);
    }
    // y grows downwards, so the value is measured up from the bottom. With L = 172 and limits -12
    // and 12, a value of 6 lies 172 * 18 / 24 = 129 pixels above the lower end.
    const int vy = ty + th - look.px(6) - trunc(L * (f.get() - f.min) / (f.max - f.min));
    const QBrush& fill = look.brush(active ? look.th.Accent : look.th.Muted);
    // The bar grows from the middle, up or down, and the extra pixel keeps a mark there at zero.
    // The middle stands for zero only if min and max mirror each other.
    if (f.zeroMid) {
      const int my = ty + th / 2;
      p.fillRect(QRect(cx - tw / 2, std::min(my, vy), tw, std::abs(vy - my) + 1), fill);
    } else {
      p.fillRect(QRect(cx - tw / 2, vy, tw, ty + th - look.px(6) - vy), fill);
    }
    const int cw = std::min(look.px(18), w);
    const int ch = look.px(9);
    const QRect cap(cx - cw / 2, vy - ch / 2, cw, ch);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(look.pen(kCapLine, 1));
    p.setBrush(look.brush(kCapFill));
    // The half-pixel inset puts the one-pixel outline on pixel centres, which keeps it sharp with
    // antialiasing on.
    p.drawRoundedRect(QRectF(cap).adjusted(0.5, 0.5, -0.5, -0.5), look.px(3) / 2.0, look.px(3) / 2.0);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(cap.x() + look.px(3), vy, cw - look.px(6), 1), look.brush(kCapLine));
  }
  hits.push_back({QRect(x, ty, w, th), kVFader, id, 0, name, active, top, spoken});
}

// The right and bottom edges are excluded, so two touching areas never both claim a point. Where
// areas overlap, the one drawn first wins.
const HitArea* FxKit::hitAt(QPoint pt) const {
  for (const HitArea& a : hits) {
    if (pt.x() >= a.r.x() && pt.x() < a.r.x() + a.r.width() && pt.y() >= a.r.y() &&
        pt.y() < a.r.y() + a.r.height())
      return &a;
  }
  return nullptr;
}

const HitArea* FxKit::find(const QString& id, int kind) const {
  for (const HitArea& a : hits) {
    if (a.id == id && a.kind == kind) return &a;
  }
  return nullptr;
}

// Gives null for an unknown id, unlike the at() lookups used while drawing, so input handlers can
// just ignore it.
Fader* FxKit::fader(const QString& id) {
  auto it = faders.find(id);
  return it == faders.end() ? nullptr : &it->second;
}

// ---- canvas ----

FxCanvas::FxCanvas(Look& l, FxKit& k, QString n, QWidget* parent)
    : Control(l, parent), kit(k), name(std::move(n)) {
  setMouseTracking(false);
}

// Used for the screen and for off-screen images alike, so either one rebuilds the hit list.
void FxCanvas::paintAll(QPainter& p) {
  kit.hits.clear();
  if (paint) {
    paint(p, rect());
  } else {
    p.fillRect(rect(), look.brush(look.th.Bg));
  }
  // The new layout may have fewer controls. With five areas left, an index of 7 goes back to 0;
  // with none it becomes -1.
  if (focusIdx >= static_cast<int>(kit.hits.size())) focusIdx = kit.hits.empty() ? -1 : 0;
}

QImage FxCanvas::render(qreal ratio) {
  QImage img((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  // Set before painting so that the drawing code goes on working in logical pixels: a 300 by 200
  // canvas at ratio 1.5 fills a 450 by 300 image.
  img.setDevicePixelRatio(ratio);
  render(&img);
  return img;
}

void FxCanvas::render(QImage* into) {
  QPainter p(into);
  paintAll(p);
}

void FxCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintAll(p);
  // The set of controls changes with the band layout: tell assistive
  // technology to read the children again.
  QString keys;
  keys.reserve(static_cast<qsizetype>(kit.hits.size()) * 6);
  for (const HitArea& a : kit.hits) keys += a.id;
  if (keys != shownKeys) {
    const bool first = shownKeys.isEmpty();
    shownKeys = keys;
    // The first paint is not announced, since no earlier set of controls is being replaced.
    if (!first && QAccessible::isActive()) {
      QAccessibleEvent ev(this, QAccessible::ObjectReorder);
      QAccessible::updateAccessibility(&ev);
    }
  }
  // Drawn after paintAll, so the frame lies on top and follows the rectangle just laid out. Images
  // from render() do not have it.
  if (hasFocus() && focusIdx >= 0 && focusIdx < static_cast<int>(kit.hits.size())) {
    const QRect r =
        kit.hits[static_cast<size_t>(focusIdx)].r.adjusted(-look.px(2), -look.px(2), look.px(2), look.px(2));
    p.setPen(look.pen(look.th.Accent, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
  }
}

void FxCanvas::setFader(const QString& id, double value) {
  Fader* f = kit.fader(id);
  if (!f) return;
  const double before = f->get();
  f->set(clampStep(*f, value));
  if (changed) changed();
  // The setting is read back because rounding and limits can leave it as it was, for instance a
  // step up at the maximum, and then nothing is announced. The changed callback runs either way.
  // kVFader here stands for both fader kinds.
  if (f->get() != before) announceChange(kVFader, id);
}

void FxCanvas::dragTo(QPoint at) {
  Fader* f = kit.fader(drag.id);
  if (!f) return;
  // The rectangle is the one copied at the press, so repaints during the drag do not disturb it. A
  // pointer beyond its ends gives t below 0 or above 1, and setFader limits the result.
  const QRect& r = drag.r;
  double t;
  if (drag.kind == kHSlider) {
    t = static_cast<double>(at.x() - r.x()) / r.width();
  } else {
    // Undoes the placing in vfader, margins included. With a track height of 212 and margins of 6,
    // a pointer 56 below the top gives 1 - 50 / 200 = 0.75 of the range.
    t = 1 - static_cast<double>(at.y() - r.y() - look.px(6)) / (r.height() - 2 * look.px(6));
  }
  setFader(drag.id, f->min + t * (f->max - f->min));
}

void FxCanvas::pressArea(const HitArea& a, QPoint at) {
  const Clock::time_point t = now();
  // Both presses must hit the same id within kDoublePress. Presses on other controls are recorded
  // too, so one in between breaks the pair. A default time point means no press has come yet.
  const bool twice = a.id == lastHit && lastDown != Clock::time_point{} && t - lastDown <= kDoublePress;
  lastHit = a.id;
  lastDown = t;
  if (a.kind == kVFader || a.kind == kHSlider) {
    // The second press restores the default and starts no drag, so a slight move of the hand does
    // not shift the value again.
    if (twice) {
      if (Fader* f = kit.fader(a.id)) setFader(a.id, f->def);
      return;
    }
    drag = a;
    dragging = true;
    dragTo(at);
    return;
  }
  if (press) press(a);
}

// The way in for keys and screen readers; unlike a mouse press it announces the result. The press
// may rebuild kit.hits, so `a` must be a copy and not a reference into that list.
void FxCanvas::activate(const HitArea& a) {
  if (a.kind == kVFader || a.kind == kHSlider || !press) return;
  press(a);
  announceChange(a.kind, a.id);
}

void FxCanvas::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint at = e->position().toPoint();
  const HitArea* a = kit.hitAt(at);
  if (!a) return;
  focusIdx = static_cast<int>(a - kit.hits.data());
  const HitArea copy = *a;  // the press may repaint and rebuild the list
  pressArea(copy, at);
}

void FxCanvas::mouseMoveEvent(QMouseEvent* e) {
  if (dragging && (e->buttons() & Qt::LeftButton)) dragTo(e->position().toPoint());
}

void FxCanvas::mouseReleaseEvent(QMouseEvent*) { dragging = false; }

void FxCanvas::wheelEvent(QWheelEvent* e) {
  const QPoint at = e->position().toPoint();
  for (const HitArea& a : kit.hits) {
    const bool reach = a.kind == kVFader || (wheelSliders && a.kind == kHSlider);
    if (!reach || !a.r.contains(at)) continue;
    const int notches = e->angleDelta().y() / 120;
    // Accepted even for less than a whole notch, so the wheel does not also scroll something
    // behind the canvas.
    e->accept();
    if (notches == 0) return;
    Fader* f = kit.fader(a.id);
    if (f) setFader(a.id, f->get() + notches * f->step);
    return;
  }
}

void FxCanvas::keyPressEvent(QKeyEvent* e) {
  if (focusIdx < 0 || focusIdx >= static_cast<int>(kit.hits.size())) {
    Control::keyPressEvent(e);
    return;
  }
  const HitArea& a = kit.hits[static_cast<size_t>(focusIdx)];
  Fader* f = (a.kind == kVFader || a.kind == kHSlider) ? kit.fader(a.id) : nullptr;
  if (!f) {
    Control::keyPressEvent(e);
    return;
  }
  // Copied because setFader may repaint, which empties the list that `a` refers to.
  const QString id = a.id;
  switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right: setFader(id, f->get() + f->step); break;
    case Qt::Key_Down:
    case Qt::Key_Left: setFader(id, f->get() - f->step); break;
    // Steps past a limit need no check here, since setFader clamps: ten steps from near the top
    // end at the maximum.
    case Qt::Key_PageUp: setFader(id, f->get() + 10 * f->step); break;
    case Qt::Key_PageDown: setFader(id, f->get() - 10 * f->step); break;
    case Qt::Key_Home: setFader(id, f->min); break;
    case Qt::Key_End: setFader(id, f->max); break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace: setFader(id, f->def); break;
    default: Control::keyPressEvent(e); return;
  }
  e->accept();
}

void FxCanvas::keyActivate(bool down) {
  if (!down || focusIdx < 0 || focusIdx >= static_cast<int>(kit.hits.size())) return;
  const HitArea copy = kit.hits[static_cast<size_t>(focusIdx)];
  activate(copy);
}

// Tab walks through the controls inside the canvas and leaves it only past either end. With five
// controls, Tab from index 3 goes to 4, and the next Tab goes to the base class.
bool FxCanvas::focusNextPrevChild(bool next) {
  const int n = static_cast<int>(kit.hits.size());
  const int to = focusIdx + (next ? 1 : -1);
  if (hasFocus() && to >= 0 && to < n) {
    focusIdx = to;
    update();
    announceFocus();
    return true;
  }
  return Control::focusNextPrevChild(next);
}

void FxCanvas::focusInEvent(QFocusEvent* e) {
  const int n = static_cast<int>(kit.hits.size());
  // Coming in backwards starts at the last control, or -1 when there are none. Reasons other than
  // the two Tab ones keep an index already set, such as the one a mouse press or a screen reader
  // chose.
  if (e->reason() == Qt::BacktabFocusReason) {
    focusIdx = n - 1;
  } else if (e->reason() == Qt::TabFocusReason || focusIdx < 0) {
    focusIdx = n > 0 ? 0 : -1;
  }
  Control::focusInEvent(e);
  // Qt tells assistive technology that the canvas took focus after this
  // handler returns; the control inside is told after that, or a screen
  // reader would end on the canvas ("panel") instead of the control.
  QTimer::singleShot(0, this, [this] {
    if (hasFocus()) announceFocus();
  });
}

void FxCanvas::announceChange(int kind, const QString& id) {
  if (!QAccessible::isActive()) return;
  // A fader's area and a slider's share the value's kind for this purpose.
  const auto same = [&](const HitArea& h) {
    const bool fader = h.kind == kVFader || h.kind == kHSlider;
    return h.id == id && (fader ? (kind == kVFader || kind == kHSlider) : h.kind == kind);
  };
  // The list is rebuilt before the event goes out, so a reader that asks at once gets the new
  // texts and states. A hidden canvas does not paint, so it is rendered to an image that is thrown
  // away.
  if (isVisible()) {
    repaint();
  } else {
    render(devicePixelRatioF());
  }
  for (size_t i = 0; i < kit.hits.size(); ++i) {
    const HitArea& h = kit.hits[i];
    if (!same(h)) continue;
    if (h.kind == kVFader || h.kind == kHSlider) {
      // Screen readers read the new number from the value interface; the
      // unit is in the description, read with the name on focus.
      Fader* f = kit.fader(id);
      QAccessibleValueChangeEvent ev(this, f ? QVariant(f->get()) : QVariant());
      // The position in the fresh list is the child index, because FxCanvasAccessible::child
      // numbers the same list.
      ev.setChild(static_cast<int>(i));
      QAccessible::updateAccessibility(&ev);
    } else {
      QAccessible::State checked;
      // Marks which state changed, not its new value; the reader gets that from the control's
      // state().
      checked.checked = true;
      QAccessibleStateChangeEvent ev(this, checked);
      ev.setChild(static_cast<int>(i));
      QAccessible::updateAccessibility(&ev);
    }
    return;
  }
}

void FxCanvas::announceFocus() {
  if (!QAccessible::isActive() || focusIdx < 0) return;
  QAccessibleEvent ev(this, QAccessible::Focus);
  ev.setChild(focusIdx);
  QAccessible::updateAccessibility(&ev);
}

}  // namespace zc
