/*
 * Paints the window's own controls and turns mouse, keyboard and assistive input into their
 * callbacks. Control supplies the focus frame and reduces Return, Enter and plain Space to
 * keyActivate(true) on press and keyActivate(false) on release; subclasses decide what those mean.
 * Knob and Toggle hold their own value, while Card, RecButton and ConnButton look up theirs during
 * painting and compare it with what they last showed, so a change there is announced to screen
 * readers only once a repaint happens. Every paintEvent covers the whole rectangle first and draws
 * the focus frame last.
 */
#include "ui/controls.h"

#include <QAccessibleEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

#include "ui/fill.h"
#include "ui/format.h"

namespace zc {

namespace {

const QColor kWhite(255, 255, 255);
const QColor kConnectGreen(22, 163, 74);

// Draws one line, cut with an ellipsis when it is wider than the box. The width is held at zero or
// more because callers subtract margins and can arrive at a negative one.
void text(QPainter& p, const QFont& font, const QColor& colour, const QRect& box, int align, const QString& s) {
  p.setFont(font);
  p.setPen(colour);
  const QString shown = QFontMetrics(font, p.device()).elidedText(s, Qt::ElideRight, std::max(0, box.width()));
  p.drawText(box, align | Qt::TextSingleLine, shown);
}

// Leaves the painter with no pen and with this brush, so a caller that draws an outline next has
// to set both, as Toggle does.
void roundRect(QPainter& p, Look& look, const QColor& colour, const QRect& r, int radius) {
  p.setPen(Qt::NoPen);
  p.setBrush(look.brush(colour));
  p.drawRoundedRect(r, radius, radius);
}

// The event can live on the stack because updateAccessibility() is done with it when it returns.
void announce(QWidget* w, QAccessible::Event kind) {
  QAccessibleEvent ev(w, kind);
  QAccessible::updateAccessibility(&ev);
}

void announceState(QWidget* w, void (*mark)(QAccessible::State&)) {
  // These flags say which states changed, not their new values. That is why callers set checked to
  // true when a control is switched off as well.
  QAccessible::State changed;
  mark(changed);
  QAccessibleStateChangeEvent ev(w, changed);
  QAccessible::updateAccessibility(&ev);
}

// Space only reaches a control when the application let it through (the
// control's focus came from the keyboard); then it presses like Return.
bool isActivateKey(const QKeyEvent* e) {
  const int key = e->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  // Space counts only without modifiers, so Ctrl+Space passes on; the keypad flag is masked out
  // because it is not a key the user holds. Return and Enter count whatever the modifiers.
  return key == Qt::Key_Space && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

// ---- Control ----

Control::Control(Look& l, QWidget* parent) : QWidget(parent), look(l) {
  // Takes focus by Tab and by click. Qt also skips clearing the background under the attribute set
  // below, so a subclass that leaves part of its rectangle unpainted would show stale pixels
  // there.
  setFocusPolicy(Qt::StrongFocus);
  // Everything is painted, every pixel, every time.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void Control::keyActivate(bool) {}

// Four filled strips just inside the edge. QRect::bottom() is the last row itself, hence the + 1:
// with height 20 and a 2-pixel frame the lower strip starts at 19 - 2 + 1 = 18 and covers rows 18
// and 19.
void Control::paintFocus(QPainter& p) {
  if (!hasFocus()) return;
  const int w = std::max(1, look.px(1));
  const QRect r = rect();
  const QBrush& b = look.brush(look.th.Accent);
  p.fillRect(QRect(r.left(), r.top(), r.width(), w), b);
  p.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), b);
  p.fillRect(QRect(r.left(), r.top(), w, r.height()), b);
  p.fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), b);
}

void Control::keyPressEvent(QKeyEvent* e) {
  if (isActivateKey(e)) {
    // Repeats of a held key are swallowed but still accepted: the control sees a single press, and
    // the repeats do not travel up to a parent, where a dialog would take Return for its default
    // button.
    if (!e->isAutoRepeat()) keyActivate(true);
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void Control::keyReleaseEvent(QKeyEvent* e) {
  if (isActivateKey(e)) {
    // Some platforms send a release with each repeat; acting on those would end a hold while the
    // key is still down.
    if (!e->isAutoRepeat()) keyActivate(false);
    e->accept();
    return;
  }
  QWidget::keyReleaseEvent(e);
}

void Control::focusInEvent(QFocusEvent* e) {
  // The frame exists only in paintEvent, so gaining or losing focus needs a repaint to show.
  update();
  QWidget::focusInEvent(e);
}

void Control::focusOutEvent(QFocusEvent* e) {
  update();
  QWidget::focusOutEvent(e);
}

// ---- Knob ----

Knob::Knob(Look& l, QString title, int value, int def, std::function<void(int)> onChange, QWidget* parent)
    : Control(l, parent),
      Title(std::move(title)),
      Value(std::clamp(value, 0, 100)),
      Default(def),
      OnChange(std::move(onChange)) {
  applyScale();
}

void Knob::applyScale() { setFixedSize(look.px(72), look.px(64)); }

// The one way Value changes after construction: drag, wheel, keys and the reset to Default all
// come through here and are held to 0..100. An unchanged value stops early, so dragging on past an
// end does not call OnChange again. OnChange runs last and sees the new Value.
void Knob::set(int v) {
  v = std::clamp(v, 0, 100);
  if (v == Value) return;
  Value = v;
  update();
  QAccessibleValueChangeEvent ev(this, Value);
  QAccessible::updateAccessibility(&ev);
  if (OnChange) OnChange(v);
}

void Knob::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int W = width();
  const int H = height();
  const int T = look.px(26);  // the text strip
  // The dial is a square in what the text strip leaves. With px(n) = n the knob is 72 by 64, so D
  // = min(72, 64 - 26) = 38 and the dial starts at x = (72 - 38) / 2 = 17. Below 8 pixels only the
  // panel and the focus frame are drawn.
  const int D = std::min(W, H - T);
  p.fillRect(rect(), look.brush(look.th.Panel));
  if (D >= 8) {
    const QPixmap dial = look.knobBitmap(devicePixels(p, D), Value);
    if (!dial.isNull()) {
      p.drawPixmap(QRect((W - D) / 2, 0, D, D), dial);
      text(p, look.fontSm, look.th.Text, QRect(0, H - T, W, look.px(1) + T / 2), Qt::AlignCenter, Title);
      // The value in 8 pt: at 7 pt its digits stood 7 pixels tall.
      text(p, look.fontCardS, look.th.Muted, QRect(0, H - T / 2, W, T / 2), Qt::AlignCenter,
           QString::asprintf("%d%%", Value));
    }
  }
  paintFocus(p);
}

void Knob::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const Clock::time_point t = now();
  // A zero lastDown means no earlier press to pair with. The second press within kDoublePress
  // restores Default and leaves dragging off, so a small slip of the hand cannot pull the knob
  // away from it again.
  if (lastDown == Clock::time_point{} || t - lastDown > kDoublePress) {
    lastDown = t;
    dragging = true;
    startY = static_cast<int>(e->position().y());
    startV = Value;
  } else {
    set(Default);
    lastDown = Clock::time_point{};  // a third quick press starts a new drag
  }
}

void Knob::mouseMoveEvent(QMouseEvent* e) {
  // The value is worked out from where the drag began, not from the last move, so rounding does
  // not add up. Upwards raises it, px(150) being the full range: from 40, moving up 30 of 150
  // pixels gives 40 + 30 * 100 / 150 = 60.
  if (!dragging || !(e->buttons() & Qt::LeftButton)) return;
  const int y = static_cast<int>(e->position().y());
  set(startV + (startY - y) * 100 / look.px(150));
}

void Knob::mouseReleaseEvent(QMouseEvent*) { dragging = false; }

void Knob::wheelEvent(QWheelEvent* e) {
  const int d = e->angleDelta().y();
  set(Value + d / 120 * 4);
  // Accepted at both ends of the range too, so the wheel does not go on to scroll a parent.
  e->accept();
}

void Knob::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Up:
    case Qt::Key_Right: set(Value + 1); break;
    case Qt::Key_Down:
    case Qt::Key_Left: set(Value - 1); break;
    case Qt::Key_PageUp: set(Value + 10); break;
    case Qt::Key_PageDown: set(Value - 10); break;
    case Qt::Key_Home: set(0); break;
    case Qt::Key_End: set(100); break;
    // Control accepts or passes on the remaining keys itself, so this returns before the accept
    // below.
    default: Control::keyPressEvent(e); return;
  }
  e->accept();
}

// ---- Toggle ----

Toggle::Toggle(Look& l, QString txt, bool on, std::function<void(bool)> onChange, QWidget* parent)
    : Control(l, parent), Text(std::move(txt)), On(on), OnChange(std::move(onChange)) {}

// For the program's side: updates the picture and tells screen readers but does not call OnChange.
// Use click() for a user's action.
void Toggle::Set(bool state) {
  if (On == state) return;
  On = state;
  update();
  announceState(this, [](QAccessible::State& s) { s.checked = true; });
}

// On flips before OnChange runs, and handlers may rely on reading it from the toggle.
void Toggle::click() {
  On = !On;
  update();
  announceState(this, [](QAccessible::State& s) { s.checked = true; });
  if (OnChange) OnChange(On);
}

QSize Toggle::sizeHint() const {
  const QFontMetrics fm(look.fontUI, this);
  // Box, gap, text and a little spare: with px(n) = n and a 100-pixel text the width is 16 + 8 +
  // 100 + 2 = 126. paintEvent starts the text at 24, leaving it 102 pixels, so it is not cut.
  return {look.px(16) + look.px(8) + fm.horizontalAdvance(Text) + look.px(2),
          std::max(look.px(22), fm.height())};
}

void Toggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int W = width();
  const int H = height();
  const int B = look.px(16);
  const int y0 = (H - B) / 2;
  p.fillRect(rect(), look.brush(look.th.Panel));
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRect box(1, y0, B, B);
  // A switch that does not apply here (encryption for Shoutcast) keeps its
  // place and its state, drawn muted.
  const bool enabled = isEnabled();
  if (On) {
    roundRect(p, look, enabled ? look.th.Accent : look.th.Muted, box, look.px(4));
    p.setBrush(Qt::NoBrush);
    p.setPen(look.pen(kWhite, look.px(2)));
    // The tick is placed in twelfths of the box. For B = 16 in a height of 22, y0 is 3 and the
    // points are (5, 11), (7, 13) and (13, 8).
    const QPoint a(B * 3 / 12 + 1, y0 + B * 6 / 12);
    const QPoint b(B * 5 / 12 + 1, y0 + B * 8 / 12);
    const QPoint c(B * 9 / 12 + 1, y0 + B * 4 / 12);
    const QPoint mark[] = {a, b, c};
    p.drawPolyline(mark, 3);
  } else {
    roundRect(p, look, look.th.Edit, box, look.px(4));
    // The one-pixel outline inside the box, as a filled square would have it.
    p.setBrush(Qt::NoBrush);
    p.setPen(look.pen(look.th.Muted, 1));
    p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), look.px(4), look.px(4));
  }
  p.setRenderHint(QPainter::Antialiasing, false);
  text(p, look.fontUI, enabled ? look.th.Text : look.th.Muted, QRect(B + look.px(8), 0, W - B - look.px(8), H),
       Qt::AlignLeft | Qt::AlignVCenter, Text);
  paintFocus(p);
}

void Toggle::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) click();
}

void Toggle::keyActivate(bool down) {
  if (down) click();
}

// ---- Card ----

Card::Card(Look& l, QString t, QString idleSub, QString activeSub, IdleColours idle, bool hold, QWidget* parent)
    : Control(l, parent),
      title(std::move(t)),
      idleSubtitle(std::move(idleSub)),
      activeSubtitle(std::move(activeSub)),
      idleColours(std::move(idle)),
      holdable(hold) {}

// The colours come as a function of the theme rather than as fixed values, so each repaint takes
// them from the current one. The card belongs to parent when there is one, otherwise to the
// caller.
Card* Card::talk(Look& look, QWidget* parent) {
  return new Card(
      look, QStringLiteral("HABLAR"), QStringLiteral("Mantener  ·  Espacio"), QStringLiteral("Al aire…"),
      [](const Theme& t) { return std::make_pair(t.TalkIdle, t.TalkIdleText); }, true, parent);
}

Card* Card::fixedMic(Look& look, QWidget* parent) {
  return new Card(
      look, QStringLiteral("MIC FIJO"), QStringLiteral("1 clic ON  ·  1 clic OFF"),
      QStringLiteral("Abierto · clic para cerrar"),
      [](const Theme& t) { return std::make_pair(t.FixIdle, t.FixIdleText); }, false, parent);
}

// Kept while the card is idle but announced only while it is active, since shownSubtitle() shows
// the warning only then.
void Card::setWarning(const QString& text) {
  if (text == warning) return;
  warning = text;
  update();
  if (isActive()) announce(this, QAccessible::DescriptionChanged);
}

QString Card::shownSubtitle() const {
  if (!isActive()) return idleSubtitle;
  return warning.isEmpty() ? activeSubtitle : warning;
}

// Assistive technology can press but not hold. A holdable card therefore latches: the first call
// presses, the next releases. Other cards get the press and the release in one call.
void Card::accessiblePress() {
  if (!holdable) {
    if (onPress) onPress();
    if (onRelease) onRelease();
    return;
  }
  latched = !latched;
  if (latched) {
    if (onPress) onPress();
  } else if (onRelease) {
    onRelease();
  }
}

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int W = width();
  const int H = height();
  const int m = H / 2;
  const bool on = isActive();
  // shownActive remembers the state of the last paint, so repaints without a change stay silent.
  if (on != shownActive) {
    shownActive = on;
    announceState(this, [](QAccessible::State& s) {
      s.pressed = true;
      s.checked = true;
    });
  }
  p.fillRect(rect(), look.brush(look.th.Panel));
  QColor bg, fg;
  if (on) {
    bg = look.th.LiveRed;
    fg = kWhite;
  } else if (idleColours) {
    std::tie(bg, fg) = idleColours(look.th);
  } else {
    bg = look.th.Edit;
    fg = look.th.Text;
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  roundRect(p, look, bg, rect(), look.px(10));
  // The microphone: capsule, stem and base, centred on x = px(22).
  const int gx = look.px(22);
  // With px(n) = n and H = 60, m is 30: the capsule covers rows 20 to 33, the stem 35 to 40 and
  // the base 40 and 41, joined to the stem at row 40.
  const int cap = look.px(14);
  roundRect(p, look, fg, QRect(gx - look.px(8) / 2, m - cap / 2 - look.px(3), look.px(8), cap), look.px(8));
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(QRect(gx - look.px(1), m + cap / 2 - look.px(2), look.px(2), look.px(6)), look.brush(fg));
  p.fillRect(QRect(gx - look.px(5), m + cap / 2 + look.px(3), look.px(10), look.px(2)), look.brush(fg));
  const int tx = look.px(40);
  if (on && !warning.isEmpty()) {
    // The warning is longer than a subtitle line: it takes the whole text
    // block, wrapped, in the title's weight.
    QFont f = look.fontCardS;
    f.setBold(true);
    p.setFont(f);
    p.setPen(fg);
    p.drawText(QRect(tx, 0, W - tx - 4, H), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, warning);
  } else {
    // Title and subtitle meet at m + px(2): the title rests on that line from above and the
    // subtitle hangs from it, so the pair stays together at any height.
    text(p, look.fontCardT, fg, QRect(tx, 0, W - tx - 4, m + look.px(2)), Qt::AlignLeft | Qt::AlignBottom, title);
    text(p, look.fontCardS, fg, QRect(tx, m + look.px(2), W - tx - 4, m - look.px(2)), Qt::AlignLeft | Qt::AlignTop,
         shownSubtitle());
  }
  paintFocus(p);
}

void Card::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onPress) onPress();
}

void Card::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  latched = false;  // the hand let go: a latch from assistive technology is over too
  if (onRelease) onRelease();
}

void Card::keyActivate(bool down) {
  // Only a real change gets through. With Return held, pressing Space adds no second onPress, and
  // a key-up arriving after focusOutEvent() has already released the card is ignored.
  if (down == keyHeld) return;
  keyHeld = down;
  if (!down) latched = false;
  if (down) {
    if (onPress) onPress();
  } else if (onRelease) {
    onRelease();
  }
}

void Card::focusOutEvent(QFocusEvent* e) {
  // Return held while the focus moves away never comes back up here.
  if (keyHeld) keyActivate(false);
  Control::focusOutEvent(e);
}

// ---- Icon buttons ----

void drawIcon(QPainter& p, Look& look, const QWidget& widget, const QString& name, const QColor& background,
              const QColor& plate) {
  const int W = widget.width();
  const int H = widget.height();
  p.fillRect(widget.rect(), look.brush(background));
  const int s = std::min(W, H);
  // Too small for an icon: the background alone is left.
  if (s <= 3) return;
  const QPixmap icon = look.iconBitmap(name, devicePixels(p, s), background, plate);
  if (!icon.isNull()) p.drawPixmap(QRect((W - s) / 2, (H - s) / 2, s, s), icon);
}

IconButton::IconButton(Look& l, QString n, const QString& tooltip, int sideAt96, std::function<void()> act,
                       QWidget* parent)
    : Control(l, parent), name(std::move(n)), side(sideAt96), action(std::move(act)) {
  setToolTip(tooltip);
  applyScale();
}

void IconButton::applyScale() {
  // A side of zero or less leaves the size to whoever lays the button out. A fixed one is worked
  // out from px() when this runs, so a new scale needs another call.
  if (side > 0) setFixedSize(look.px(side), look.px(side));
}

QString IconButton::iconName() const {
  // "theme" is not a picture of its own: it becomes the moon or the sun at each paint, so a theme
  // change needs only a repaint.
  if (name == QLatin1String("theme")) return look.th.Dark ? QStringLiteral("moon") : QStringLiteral("sun");
  return name;
}

void IconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The bottom row's buttons sit on the window background; the transport on a panel.
  const bool onWindow = name == QLatin1String("theme") || name == QLatin1String("update");
  if (onWindow) {
    drawIcon(p, look, *this, iconName(), look.th.Bg, look.th.Panel);
  } else {
    drawIcon(p, look, *this, iconName(), look.th.Panel, look.th.Edit);
  }
  paintFocus(p);
}

void IconButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && action) action();
}

void IconButton::keyActivate(bool down) {
  if (down && action) action();
}

// ---- Record button ----

RecButton::RecButton(Look& l, QWidget* parent) : Control(l, parent) {}

QString RecButton::caption() const {
  // The time is read as the caption is drawn, so it advances only with repaints; without an
  // elapsed callback it shows zero.
  if (recording()) return fmtDur(elapsed ? elapsed() : 0);
  return QStringLiteral("Grabar");
}

void RecButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int W = width();
  const int H = height();
  const int T = look.px(15);
  const int s = std::min(W, H - T);
  const bool rec = recording();
  if (rec != shownRecording) {
    shownRecording = rec;
    announceState(this, [](QAccessible::State& st) { st.checked = true; });
  }
  p.fillRect(rect(), look.brush(look.th.Panel));
  if (s > 0) {
    const QPixmap icon = look.iconBitmap(QStringLiteral("rec"), devicePixels(p, s), look.th.Panel, look.th.Edit);
    if (!icon.isNull()) p.drawPixmap(QRect((W - s) / 2, 0, s, s), icon);
  }
  text(p, look.fontSm, rec ? look.th.LiveRed : look.th.Muted, QRect(0, H - T, W, T), Qt::AlignCenter, caption());
  paintFocus(p);
}

void RecButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    if (onLeft) onLeft();
  } else if (e->button() == Qt::RightButton) {
    if (onRight) onRight();
  }
}

void RecButton::keyPressEvent(QKeyEvent* e) {
  // The keyboard's right click: the Menu key, or Shift+F10.
  const bool menuKey = e->key() == Qt::Key_Menu && e->modifiers() == Qt::NoModifier;
  const bool shiftF10 = e->key() == Qt::Key_F10 && e->modifiers() == Qt::ShiftModifier;
  // Handled before Control sees the key. Repeats are accepted without effect, so holding the key
  // calls onRight once.
  if (menuKey || shiftF10) {
    e->accept();
    if (!e->isAutoRepeat() && onRight) onRight();
    return;
  }
  Control::keyPressEvent(e);
}

void RecButton::keyActivate(bool down) {
  if (down && onLeft) onLeft();
}

// ---- Connect button ----

ConnButton::ConnButton(Look& l, QWidget* parent) : Control(l, parent) {}

QString ConnButton::caption() const {
  return isActive() ? QStringLiteral("DESCONECTAR") : QStringLiteral("CONECTAR");
}

void ConnButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int W = width();
  const int H = height();
  const int r = look.px(8);
  const bool on = isActive();
  const QString cap = caption();
  if (cap != shownCaption) {
    // The first paint only records the caption: nothing has changed yet for a screen reader to
    // hear.
    const bool first = shownCaption.isEmpty();
    shownCaption = cap;
    if (!first) announce(this, QAccessible::NameChanged);
  }
  p.fillRect(rect(), look.brush(look.th.Panel));
  p.setRenderHint(QPainter::Antialiasing, true);
  QColor fg;
  if (on) {
    const int b = look.px(2);
    roundRect(p, look, look.th.Border, rect(), r);
    roundRect(p, look, look.th.Panel, QRect(b, b, W - 2 * b, H - 2 * b), r);
    fg = look.th.Text;
  } else {
    roundRect(p, look, kConnectGreen, rect(), r);
    fg = kWhite;
  }
  p.setRenderHint(QPainter::Antialiasing, false);
  // Glyph and caption together are px(118) wide, centred as one.
  const int x = (W - look.px(118)) / 2;
  // With px(n) = n and W = 200, x is 41 and the caption starts at 59, running to the right edge.
  // Around the middle row the triangle spans 6 pixels up and down and is 9 wide; the square is 10
  // by 10.
  const int y = H / 2;
  const int f = look.px(6);
  if (on) {
    p.fillRect(QRect(x, y - f + 1, 2 * f - 2, 2 * f - 2), look.brush(look.th.LiveRed));
  } else {
    fillPoly(p, fg, QPolygon({QPoint(x, y - f), QPoint(x + 3 * f / 2, y), QPoint(x, y + f)}));
  }
  text(p, look.fontCardT, fg, QRect(x + look.px(18), 0, W - (W - look.px(118)) / 2 - look.px(18), H),
       Qt::AlignLeft | Qt::AlignVCenter, cap);
  paintFocus(p);
}

void ConnButton::mouseReleaseEvent(QMouseEvent* e) {
  // Acts on release, and only inside the button, so sliding off before letting go cancels the
  // click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && action) action();
}

void ConnButton::keyActivate(bool down) {
  if (down && action) action();
}

// ---- Canvas ----

Canvas::Canvas(Look& l, QString n, QAccessible::Role r, QWidget* parent)
    : Control(l, parent), name(std::move(n)), role(r) {
  // Undoes the focus policy Control has just set, so this has to stay in the constructor's body: a
  // canvas is for looking at, and Tab and clicks pass it by.
  setFocusPolicy(Qt::NoFocus);
}

void Canvas::notifyValueText() {
  announce(this, QAccessible::DescriptionChanged);
  if (name.isEmpty()) announce(this, QAccessible::NameChanged);
}

void Canvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), look.brush(look.th.Panel));
  if (paint) {
    // Saved and restored around the callback so that a clip or transform it leaves behind cannot
    // distort the focus frame.
    p.save();
    paint(p, rect());
    p.restore();
  }
  paintFocus(p);
}

}  // namespace zc
