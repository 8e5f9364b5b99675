#pragma once

// The painted kit of the two processing windows (the air processor and the
// microphone effects): panels, switches, pill buttons, the horizontal slider
// and the vertical fader, the fader descriptors with their step rounding,
// the hit areas each drawing leaves behind, and the canvas that turns
// presses, drags, the wheel and the keyboard into changes of those faders.
//
// Each paint rebuilds the hit list in drawing order; the pointer rules and
// the accessible children (one per hit area, ui/fx_kit.cpp) both read the
// list the latest paint left, so what a hand can reach is exactly what a
// screen reader lists.
//
// Threads: window thread only.

#include <QPainter>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include "ui/controls.h"
#include "ui/look.h"

namespace zc {

// Pixel positions are truncated toward zero, never rounded: the painted
// layout of the two windows depends on it.
inline int trunc(double v) { return static_cast<int>(v); }

// The meter bars of both windows: their empty track and the gain reduction.
inline const QColor kBarBack(32, 37, 48);
inline const QColor kReduction(96, 150, 255);

// How one number of a settings record is edited.
struct Fader {
  double min = 0;
  double max = 1;
  double step = 1;
  double def = 0;
  std::function<double()> get;
  std::function<void(double)> set;
  bool zeroMid = false;  // the fill starts at the middle of the travel
};

// v rounded to the nearest multiple of the step (halves away from zero),
// then limited to min … max.
double clampStep(const Fader& f, double v);
// x0 + truncate(width × ln(f / 20) / ln(1000)): 20 Hz at x0, 20 kHz at x0 + width.
int logX(int x0, int width, double f);
// "+3.0", "0" (within ±0.04, the lower end excluded), "-6.0".
QString fmtDB(double v);
// "31.5", "250", "1.6k", "20k".
QString freqName(double f);

// What a press on a hit area does.
enum HitKind : int {
  kVFader = 0,
  kHSlider = 1,
  kSwitch = 2,
  kTabPill = 3,
  kFlatPill = 4,
  kStylePill = 5,
  kCurvePill = 6,
};

struct HitArea {
  QRect r;
  int kind = kVFader;
  QString id;
  int idx = 0;
  // For assistive technology: the control's spoken name, whether it is on
  // (switches) or selected (pills), and the value as shown (faders).
  QString name;
  bool on = false;
  QString shown;
  // The value as a screen reader says it, when the painted one leaves out
  // its unit for want of room; else `shown` is said.
  QString spoken;
};

// One text a paint asked the kit for, before any eliding: what the layout
// check (ui/layout_audit.h) measures.
struct KitText {
  QRect box;
  int align = 0;
  QFont font;
  QString text;
  bool fit = true;  // elided to the box; false: free to run past its ends
};

// The drawing routines and the state they leave: the hit list of the latest
// paint and the faders by id. Each window owns one.
class FxKit {
 public:
  explicit FxKit(Look& l) : look(l) {}

  Look& look;
  std::vector<HitArea> hits;
  std::map<QString, Fader> faders;
  // When set, every text() call is appended here (the layout check; null
  // while the window runs).
  std::vector<KitText>* drawnTexts = nullptr;

  // A single-line text, vertically centred, elided to the box; or, with
  // `fit` false, whole and free to run past the box's ends (fader captions
  // and scale labels: the substituted Linux fonts are wider than the boxes
  // were made for, and half a word helps nobody).
  void text(QPainter& p, const QRect& box, int align, const QFont& font, const QColor& colour,
            const QString& s, bool fit = true) const;
  void panel(QPainter& p, const QRect& r);
  void toggle(QPainter& p, int x, int y, const QString& id, bool on, const QString& name);
  void pill(QPainter& p, const QRect& r, const QString& label, bool selected, int kind, const QString& id,
            int idx, const QString& name = {});
  void hslider(QPainter& p, const QRect& r, const QString& id, const QString& name, const QString& shown);
  // `small` draws both captions in the tiny font (31 bands side by side).
  // `spoken`: the value as said aloud when `top` leaves out its unit.
  void vfader(QPainter& p, const QRect& r, const QString& id, bool active, const QString& bottom,
              const QString& top, const QString& name, bool small = false, const QString& spoken = {});

  // The first area in drawing order holding the point (right and bottom
  // edges outside); nullptr when none does.
  const HitArea* hitAt(QPoint pt) const;
  const HitArea* find(const QString& id, int kind) const;
  Fader* fader(const QString& id);
};

// The one painted canvas of a processing window. The window paints it
// (`paint`, which must rebuild the kit's hit list) and answers presses on
// switches and pills (`press`); the canvas itself handles the faders: a
// press starts a drag, a second press on the same control within 350 ms
// restores the default, the wheel steps by notches of 120. After every
// change of a fader it runs `changed`.
//
// Keyboard: Tab and Shift+Tab walk the controls inside the canvas before
// leaving it; Up/Right and Down/Left step a fader, Page Up/Down by ten
// steps, Home/End to its ends, Delete to its default; Return/Enter presses
// a switch or a pill.
class FxCanvas : public Control {
  Q_OBJECT
 public:
  using Clock = std::chrono::steady_clock;

  FxCanvas(Look& look, FxKit& kit, QString name, QWidget* parent = nullptr);

  FxKit& kit;
  QString name;
  std::function<void(QPainter&, const QRect&)> paint;
  std::function<void(const HitArea&)> press;
  std::function<void()> changed;
  // Which kinds the wheel reaches (the microphone window: faders only).
  bool wheelSliders = true;

  // The clock double presses are timed with (tests step it by hand).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  // The drag under way, if any (kind and id of its area).
  bool dragging = false;
  HitArea drag;
  Clock::time_point lastDown{};
  QString lastHit;

  // The control the keyboard is on: index into kit.hits, -1 for none.
  int focusIdx = -1;

  // Sets a fader through its descriptor (rounded and limited), then
  // `changed`. Used by the pointer, the keyboard and assistive technology.
  void setFader(const QString& id, double value);
  // What a left press on the area does (faders: reset or start a drag).
  void pressArea(const HitArea& a, QPoint at);
  // What assistive technology's press does: switches and pills as a click.
  void activate(const HitArea& a);
  void dragTo(QPoint at);
  // Renders into an image the size of the canvas (with the device pixel
  // ratio given), so that the hit list exists without a screen; or into
  // the caller's image (the same size and ratio).
  QImage render(qreal ratio = 1);
  void render(QImage* into);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyActivate(bool down) override;
  bool focusNextPrevChild(bool next) override;
  void focusInEvent(QFocusEvent* e) override;

 private:
  void paintAll(QPainter& p);
  void announceFocus();
  // After a change made here: the hit list brought up to date at once, and
  // a screen reader told what changed on the control of this kind and id.
  void announceChange(int kind, const QString& id);
  QString shownKeys;  // the ids of the controls of the last paint, to announce a new set
};

// Registers the accessible interfaces of FxCanvas and its children once.
void installFxAccessible();

}  // namespace zc
