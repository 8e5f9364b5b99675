#pragma once

// The window's custom-painted controls: knobs, switches, the talk and
// fixed-microphone cards, the round icon buttons, the record button, the
// connect button, and a plain painted canvas for the meters, the progress bar,
// the cover and the on-air indicator.
//
// Each control fills its whole area first, measures through Look::px and takes
// its brushes, pens and bitmaps from the Look's caches. Each takes keyboard
// focus (Tab), shows it with an accent ring, and activates on Return/Enter,
// and on Space when the application lets it through: the space bar is
// push-to-talk unless the control's focus came from the keyboard.
// Accessible interfaces for all of them live in ui/accessible.cpp.
//
// Threads: window thread only.

#include <QAccessible>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "ui/look.h"

namespace zc {

// Double presses: a second press within this many nanoseconds of the press
// that started a drag restores the control's default.
inline constexpr std::chrono::nanoseconds kDoublePress{349'999'999};

// What the controls share: the Look, focus, Return/Enter and the focus ring.
class Control : public QWidget {
  Q_OBJECT
 public:
  explicit Control(Look& look, QWidget* parent = nullptr);

  Look& look;

 protected:
  // Return or Enter went down (true) or up (false); repeats are dropped.
  virtual void keyActivate(bool down);
  // The accent ring, px(1) wide, drawn last when the control has focus.
  void paintFocus(QPainter& p);

  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
};

// A rotary knob 0..100 with its title and value under the dial. Drag up or
// down (px(150) is the whole range), turn the wheel (4 per notch), or press
// twice within 350 ms for the default. Keys: arrows ±1, Page Up/Down ±10,
// Home 0, End 100.
class Knob : public Control {
  Q_OBJECT
 public:
  using Clock = std::chrono::steady_clock;

  Knob(Look& look, QString title, int value, int def, std::function<void(int)> onChange = {},
       QWidget* parent = nullptr);

  QString Title;
  int Value = 0;
  int Default = 0;
  std::function<void(int)> OnChange;  // after every change of Value

  bool dragging = false;
  int startY = 0;
  int startV = 0;
  Clock::time_point lastDown{};  // the zero time after a double press

  // The clock the double press is timed with (tests step it by hand).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  // Clamps to 0..100; when that changes Value: repaint, then OnChange.
  void set(int v);
  // The fixed 72 x 64 in the window's pixels (again after a DPI change).
  void applyScale();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
};

// An on/off switch drawn as a check box with its caption. Reacts on the left
// button's press (not release), Return/Enter, and the accessible toggle.
class Toggle : public Control {
  Q_OBJECT
 public:
  Toggle(Look& look, QString text, bool on, std::function<void(bool)> onChange = {}, QWidget* parent = nullptr);

  QString Text;
  bool On = false;
  std::function<void(bool)> OnChange;  // after a click changed On

  // Sets On and repaints without running OnChange (mirroring a state).
  void Set(bool state);
  // What a left press does: invert On, repaint, OnChange(On).
  void click();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyActivate(bool down) override;
};

// The talk card and the fixed-microphone card: a rounded card with a
// microphone glyph, a title and a subtitle, red while active.
//
// The talk card is held: left press (or Return down) runs onPress, left
// release (or Return up) runs onRelease. Assistive technology cannot hold a
// button, so its press action latches: the first press runs onPress and
// leaves talking on, the next runs onRelease. The fixed-microphone card acts
// on its press alone (each press flips it), so its accessible press runs
// onPress then onRelease and it reads as a toggle button.
class Card : public Control {
  Q_OBJECT
 public:
  // The idle background and text colours, read from the theme at paint time.
  using IdleColours = std::function<std::pair<QColor, QColor>(const Theme&)>;

  Card(Look& look, QString title, QString idleSubtitle, QString activeSubtitle, IdleColours idleColours,
       bool holdable, QWidget* parent = nullptr);

  // "HABLAR" in the talk colours, held.
  static Card* talk(Look& look, QWidget* parent = nullptr);
  // "MIC FIJO" in the fixed-microphone colours, one press on, one press off.
  static Card* fixedMic(Look& look, QWidget* parent = nullptr);

  QString title;
  QString idleSubtitle;
  QString activeSubtitle;
  IdleColours idleColours;
  bool holdable = false;

  std::function<bool()> active;     // painted red with the active subtitle while true
  // While active and not empty, the card shows this instead of its title
  // and subtitle (an open microphone that brings no sound); see setWarning.
  QString warning;
  std::function<void()> onPress;    // left press, Return down
  std::function<void()> onRelease;  // left release, Return up

  // The accessible press (see the class comment).
  void accessiblePress();
  // True between a latching accessible press and the one that releases it.
  bool latched = false;

  bool isActive() const { return active && active(); }
  // Sets `warning`, repaints, and tells a screen reader.
  void setWarning(const QString& text);
  // The warning when it shows, else the subtitle of the present state.
  QString shownSubtitle() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyActivate(bool down) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  bool shownActive = false;  // what the last paint showed, to announce changes
  bool keyHeld = false;      // Return is down on this card
};

// A round icon button: "prev", "play", "stop", "next" on the panel with the
// edit colour as plate; "update" and "theme" (the moon at night, the sun by
// day) on the window background with the panel colour as plate. The action
// runs on the left press, and on Return/Enter.
class IconButton : public Control {
  Q_OBJECT
 public:
  // side: the square's side at 96 DPI (0 leaves the size to the layout).
  IconButton(Look& look, QString name, const QString& tooltip, int side, std::function<void()> action = {},
             QWidget* parent = nullptr);

  QString name;
  int side = 0;
  std::function<void()> action;

  // The icon's name as painted now ("theme" paints "moon" or "sun").
  QString iconName() const;
  void applyScale();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyActivate(bool down) override;
};

// Fills with the background, then the icon iconBitmap gives for the largest
// centred square. Shared by the icon buttons.
void drawIcon(QPainter& p, Look& look, const QWidget& widget, const QString& name, const QColor& background,
              const QColor& plate);

// The record button: the rendered button with the running time under it while
// recording ("Grabar" otherwise). Left press (or Return) runs onLeft, right
// press (or the Menu key, Shift+F10, the accessible menu action) runs onRight.
class RecButton : public Control {
  Q_OBJECT
 public:
  explicit RecButton(Look& look, QWidget* parent = nullptr);

  std::function<int64_t()> elapsed;  // nanoseconds since the recording began
  std::function<void()> onLeft;
  std::function<void()> onRight;

  bool recording() const { return look.recordActive && look.recordActive(); }
  // The caption under the button: the running time, or "Grabar".
  QString caption() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyActivate(bool down) override;

 private:
  bool shownRecording = false;
};

// The connect button: green "CONECTAR" with a play triangle, or framed
// "DESCONECTAR" with a red stop square while the streamer is active. The
// action runs on the left button's release over the button (a press that
// slides off cancels), and on Return/Enter going down.
class ConnButton : public Control {
  Q_OBJECT
 public:
  explicit ConnButton(Look& look, QWidget* parent = nullptr);

  std::function<bool()> active;  // connecting or on air
  std::function<void()> action;

  bool isActive() const { return active && active(); }
  // Sets `warning`, repaints, and tells a screen reader.
  void setWarning(const QString& text);
  // The warning when it shows, else the subtitle of the present state.
  QString shownSubtitle() const;
  QString caption() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyActivate(bool down) override;

 private:
  QString shownCaption;
};

// A painted area whose drawing belongs to someone else (level meter, progress
// bar, cover, on-air indicator), with an accessible name and role and a
// text that assistive technology reads as its value. Without `paint` it
// shows the panel colour. Not focusable unless the owner says so.
class Canvas : public Control {
  Q_OBJECT
 public:
  Canvas(Look& look, QString name, QAccessible::Role role, QWidget* parent = nullptr);

  QString name;
  QAccessible::Role role;
  std::function<void(QPainter&, const QRect&)> paint;
  std::function<QString()> valueText;
  // A number for assistive technology (the meter's level in dB), within
  // minimum..maximum; none when not set.
  std::function<double()> value;
  double minimum = 0;
  double maximum = 100;

  QString currentText() const { return valueText ? valueText() : QString(); }
  // Tells assistive technology that valueText changed (call when it does).
  void notifyValueText();

 protected:
  void paintEvent(QPaintEvent* e) override;
};

}  // namespace zc
