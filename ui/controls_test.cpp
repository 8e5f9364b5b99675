/*
 * Sends synthesised mouse, wheel and key events to the controls and checks the values, captions
 * and callbacks that result. The mouse and wheel helpers deliver straight to a widget at
 * coordinates the test picks, so the control need not be shown or lie under the pointer. The knob
 * tests share a rig whose clock moves only when the test moves it, which makes the double-press
 * limit exact. Every test asks for the Qt application before it builds a widget, because a QWidget
 * cannot exist without one.
 */
#include "ui/controls.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/qt_app.h"

namespace zc {
namespace {

using namespace std::chrono_literals;

// `held` is the button state after the event, as Qt defines it: a press includes its own button, a
// release leaves it out. sendEvent returns once the widget has handled the event, so a test can
// check the result on its next line.
void mouse(QWidget& w, QEvent::Type type, Qt::MouseButton button, QPoint at, Qt::MouseButtons held) {
  QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &e);
}
// Only the height varies, because the knob follows vertical movement; x stays at 10.
void press(QWidget& w, int y, Qt::MouseButton b = Qt::LeftButton) {
  mouse(w, QEvent::MouseButtonPress, b, {10, y}, b);
}
// No button causes a move, so the left one appears only among the held buttons.
void moveHeld(QWidget& w, int y) { mouse(w, QEvent::MouseMove, Qt::NoButton, {10, y}, Qt::LeftButton); }
void release(QWidget& w, QPoint at, Qt::MouseButton b = Qt::LeftButton) {
  mouse(w, QEvent::MouseButtonRelease, b, at, Qt::NoButton);
}
void wheel(QWidget& w, int delta) {
  // The movement goes in the angle delta, where 120 is one notch of an ordinary wheel; the pixel
  // delta stays empty.
  QWheelEvent e(QPointF(10, 10), w.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&w, &e);
}

// A knob with a hand-stepped clock and a record of every OnChange.
struct KnobRig {
  // The default of 80 differs from the usual start of 50, so a restored default shows in Value.
  // Both callbacks capture `this`, so the rig must stay where it was built.
  explicit KnobRig(int dpi, int value = 50) {
    test::qtApp();
    // The DPI comes before the knob is built; a later change would need applyScale to correct the
    // fixed size.
    look.setDpi(dpi);
    knob = std::make_unique<Knob>(look, "Música", value, 80, [this](int v) { changes.push_back(v); });
    knob->now = [this] { return clock; };
  }
  // Declared before the knob so that it is destroyed after it: the knob keeps a reference to this
  // Look.
  Look look;
  std::unique_ptr<Knob> knob;
  std::vector<int> changes;
  // Starts an hour past the zero time. lastDown begins at zero, so a clock near zero would make
  // the very first press look like a double press.
  Knob::Clock::time_point clock = Knob::Clock::time_point{} + 1h;
};

TEST(Knob, DragCoversTheWholeRangeInPx150AndStopsAtTheEnds) {
  for (const int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    KnobRig r(dpi);
    EXPECT_EQ(r.knob->size(), QSize(r.look.px(72), r.look.px(64)));
    const int y0 = 200;
    press(*r.knob, y0);
    // Half of the px(150) range is 50 points, so the knob goes from 50 to exactly 100.
    moveHeld(*r.knob, y0 - r.look.px(75));
    EXPECT_EQ(r.knob->Value, 100);
    moveHeld(*r.knob, y0 - r.look.px(75) - 40);
    EXPECT_EQ(r.knob->Value, 100);
    EXPECT_EQ(r.changes, std::vector<int>{100});  // no second OnChange at the stop
    // Travel counts from the press and not from the last move: a full range downwards gives 50 −
    // 100 = −50, which clamps to 0.
    moveHeld(*r.knob, y0 + r.look.px(150));
    EXPECT_EQ(r.knob->Value, 0);
    release(*r.knob, {10, y0});
    EXPECT_FALSE(r.knob->dragging);
    // The event still reports the left button as held, so it is the knob's own dragging flag that
    // must stop the change.
    moveHeld(*r.knob, y0 - 100);  // not dragging any more
    EXPECT_EQ(r.knob->Value, 0);
  }
}

// Each move is worked out afresh from the press at y = 100 with value 50. The last one, at 97,
// therefore gives 50 + 2 = 52, whatever the move to 102 did. Rounding down instead of toward zero
// would give 48 at 102.
TEST(Knob, DragStepsTruncateTowardZero) {
  KnobRig r(96);
  press(*r.knob, 100);
  moveHeld(*r.knob, 99);  // 100 / 150 → 0
  EXPECT_EQ(r.knob->Value, 50);
  moveHeld(*r.knob, 102);  // −200 / 150 → −1, not −2
  EXPECT_EQ(r.knob->Value, 49);
  moveHeld(*r.knob, 97);  // 300 / 150 → +2
  EXPECT_EQ(r.knob->Value, 52);
  EXPECT_EQ(r.changes, (std::vector<int>{49, 52}));
}

TEST(Knob, SecondPressWithin350msRestoresTheDefault) {
  struct Case {
    std::chrono::nanoseconds gap;
    bool restores;
  };
  // The cases sit on both sides of kDoublePress: 349'999'999 ns still counts as a double press,
  // 350 ms no longer does.
  for (const Case c : {Case{300ms, true}, Case{349'999'999ns, true}, Case{350ms, false}, Case{400ms, false}}) {
    SCOPED_TRACE(c.gap.count());
    KnobRig r(96);
    press(*r.knob, 100);
    release(*r.knob, {10, 100});
    r.clock += c.gap;
    press(*r.knob, 100);
    if (c.restores) {
      EXPECT_EQ(r.knob->Value, 80);
      // Back to the zero time, so the press that restored the default cannot be the first half of
      // another pair.
      EXPECT_EQ(r.knob->lastDown, Knob::Clock::time_point{});
    } else {
      EXPECT_EQ(r.knob->Value, 50);
      EXPECT_TRUE(r.knob->dragging);
      EXPECT_EQ(r.knob->lastDown, r.clock);
    }
  }
}

// Had the second press left its time in lastDown, the third, 100 ms later, would restore the
// default again. Instead it drags from 80, and 15 of 150 pixels upwards add 10.
TEST(Knob, ThirdQuickPressStartsANewDrag) {
  KnobRig r(96, 30);
  press(*r.knob, 100);
  r.clock += 100ms;
  press(*r.knob, 100);
  ASSERT_EQ(r.knob->Value, 80);
  r.clock += 100ms;
  press(*r.knob, 120);
  EXPECT_EQ(r.knob->startY, 120);
  EXPECT_EQ(r.knob->startV, 80);
  moveHeld(*r.knob, 120 - 15);
  EXPECT_EQ(r.knob->Value, 90);
}

// The clock stands still between the two presses, so a right press that touched lastDown would
// turn the left one into a double press.
TEST(Knob, RightButtonNeitherDragsNorCountsAsAPress) {
  KnobRig r(96);
  press(*r.knob, 100, Qt::RightButton);
  EXPECT_FALSE(r.knob->dragging);
  press(*r.knob, 100);
  EXPECT_TRUE(r.knob->dragging);  // the first left press: a drag, not a double
}

// Each event is cut to whole notches on its own and the rest is dropped: three deltas of 40 move
// nothing, and −130 counts as one notch, 50 − 4 = 46. Two deltas of 1200 are 40 points each, which
// stops at 100.
TEST(Knob, WheelMovesFourPerWholeNotch) {
  struct Case {
    std::vector<int> deltas;
    int value;
  };
  for (const Case& c : {Case{{40, 40, 40}, 50}, Case{{120}, 54}, Case{{-240}, 42}, Case{{119}, 50},
                        Case{{-130}, 46}, Case{{1200, 1200}, 100}}) {
    KnobRig r(96);
    for (int d : c.deltas) wheel(*r.knob, d);
    EXPECT_EQ(r.knob->Value, c.value) << c.deltas.front();
  }
}

TEST(Knob, KeysStepTheValue) {
  struct Case {
    int key;
    int value;
  };
  for (const Case c : {Case{Qt::Key_Up, 51}, Case{Qt::Key_Right, 51}, Case{Qt::Key_Down, 49}, Case{Qt::Key_Left, 49},
                       Case{Qt::Key_PageUp, 60}, Case{Qt::Key_PageDown, 40}, Case{Qt::Key_Home, 0},
                       Case{Qt::Key_End, 100}}) {
    KnobRig r(96);
    QTest::keyClick(r.knob.get(), static_cast<Qt::Key>(c.key));
    EXPECT_EQ(r.knob->Value, c.value) << c.key;
    // One key press makes one change, so OnChange runs exactly once with the final value.
    EXPECT_EQ(r.changes, std::vector<int>{c.value});
  }
}

// 150 clamps to 100 and is reported, 100 is then no change, and −3 clamps to 0, which leaves two
// reports for three calls.
TEST(Knob, SetClampsAndSkipsUnchangedValues) {
  KnobRig r(96);
  r.knob->set(150);
  r.knob->set(100);
  r.knob->set(-3);
  EXPECT_EQ(r.changes, (std::vector<int>{100, 0}));
}

TEST(Toggle, LeftPressAndReturnFlipItSetDoesNotNotify) {
  test::qtApp();
  Look look;
  std::vector<bool> seen;
  Toggle t(look, "Repetir lista", false, [&](bool on) { seen.push_back(on); });
  QTest::mousePress(&t, Qt::LeftButton, {}, {5, 5});
  EXPECT_TRUE(t.On);
  QTest::mouseRelease(&t, Qt::LeftButton, {}, {5, 5});
  EXPECT_TRUE(t.On);  // reacts on the press only
  QTest::mousePress(&t, Qt::RightButton, {}, {5, 5});
  EXPECT_TRUE(t.On);
  QTest::keyClick(&t, Qt::Key_Return);
  EXPECT_FALSE(t.On);
  // A space that reaches the switch presses it (the application keeps it
  // for talking unless the keyboard brought focus here).
  QTest::keyClick(&t, Qt::Key_Space);
  EXPECT_TRUE(t.On);
  // Set changes On but adds nothing to `seen`, whose three entries come from the left press,
  // Return and Space.
  t.Set(false);
  EXPECT_FALSE(t.On);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST(ConnButton, ActsOnReleaseOverTheButton) {
  test::qtApp();
  Look look;
  ConnButton b(look);
  // The button is never laid out, so its size is set here; it decides that x = 20 is over the
  // button and x = 300 is not.
  b.resize(240, 42);
  int runs = 0;
  b.action = [&] { ++runs; };
  press(b, 20);
  EXPECT_EQ(runs, 0);
  release(b, {20, 20});
  EXPECT_EQ(runs, 1);
  press(b, 20);
  release(b, {300, 20});  // slid off before letting go
  EXPECT_EQ(runs, 1);
  press(b, 20, Qt::RightButton);
  release(b, {20, 20}, Qt::RightButton);
  EXPECT_EQ(runs, 1);
  // keyClick sends both press and release, yet the count rises by one because only the press acts.
  QTest::keyClick(&b, Qt::Key_Enter);
  EXPECT_EQ(runs, 2);
}

TEST(ConnButton, CaptionFollowsTheStreamer) {
  test::qtApp();
  Look look;
  ConnButton b(look);
  bool on = false;
  // The state is asked for through the callback, so the caption follows `on` without any
  // notification.
  b.active = [&] { return on; };
  EXPECT_EQ(b.caption(), "CONECTAR");
  on = true;
  EXPECT_EQ(b.caption(), "DESCONECTAR");
}

TEST(RecButton, LeftAndRightPressesRunTheirActions) {
  test::qtApp();
  Look look;
  RecButton b(look);
  b.resize(56, 60);
  std::vector<char> runs;
  b.onLeft = [&] { runs.push_back('L'); };
  b.onRight = [&] { runs.push_back('R'); };
  QTest::mousePress(&b, Qt::LeftButton, {}, {5, 5});
  QTest::mousePress(&b, Qt::RightButton, {}, {5, 5});
  QTest::mousePress(&b, Qt::MiddleButton, {}, {5, 5});
  QTest::keyClick(&b, Qt::Key_Return);
  // The keyboard's right click: the Menu key and Shift+F10; plain F10 is not one.
  QTest::keyClick(&b, Qt::Key_Menu);
  QTest::keyClick(&b, Qt::Key_F10, Qt::ShiftModifier);
  QTest::keyClick(&b, Qt::Key_F10);
  // Space reaches a control only when the application lets it (keyboard focus).
  QTest::keyClick(&b, Qt::Key_Space);
  // The middle button and plain F10 leave no entry. The rest, in order: left, right, Return, Menu,
  // Shift+F10, Space.
  EXPECT_EQ(runs, (std::vector<char>{'L', 'R', 'L', 'R', 'R', 'L'}));
}

TEST(RecButton, CaptionShowsTheRunningTimeWhileRecording) {
  test::qtApp();
  Look look;
  RecButton b(look);
  bool rec = false;
  int64_t ns = 0;
  look.recordActive = [&] { return rec; };
  b.elapsed = [&] { return ns; };
  EXPECT_EQ(b.caption(), "Grabar");
  rec = true;
  // 65.4 s shows as 01:05, since the fraction is dropped. 3725 s is 1 h 2 min 5 s, and the hours
  // appear only once there are some.
  ns = 65'400'000'000;
  EXPECT_EQ(b.caption(), "01:05");
  ns = 3'725'000'000'000;
  EXPECT_EQ(b.caption(), "1:02:05");
}

TEST(IconButton, ActsOnPressAndPaintsTheThemeIcon) {
  test::qtApp();
  Look look;
  int runs = 0;
  IconButton play(look, "play", "Reproducir / Pausa", 40, [&] { ++runs; });
  EXPECT_EQ(play.size(), QSize(40, 40));
  QTest::mousePress(&play, Qt::LeftButton, {}, {5, 5});
  EXPECT_EQ(runs, 1);
  QTest::mouseRelease(&play, Qt::LeftButton, {}, {5, 5});
  EXPECT_EQ(runs, 1);
  QTest::keyClick(&play, Qt::Key_Return);
  EXPECT_EQ(runs, 2);

  IconButton theme(look, "theme", "Modo día / noche", 28);
  // A new Look carries the day theme. The button keeps the name "theme" and works out the icon
  // from look.th on each call, so replacing the theme is enough.
  EXPECT_EQ(theme.iconName(), "sun");
  look.th = NightTheme();
  EXPECT_EQ(theme.iconName(), "moon");
}

TEST(Card, TalkCardFollowsPressAndReleaseOfMouseAndReturn) {
  test::qtApp();
  Look look;
  // Made without a parent, so the test owns the card and has to delete it.
  std::unique_ptr<Card> card(Card::talk(look));
  card->resize(200, 50);
  bool talking = false;
  card->onPress = [&] { talking = true; };
  card->onRelease = [&] { talking = false; };
  press(*card, 10);
  EXPECT_TRUE(talking);
  release(*card, {10, 10});
  EXPECT_FALSE(talking);
  QTest::keyPress(card.get(), Qt::Key_Return);
  EXPECT_TRUE(talking);
  QTest::keyPress(card.get(), Qt::Key_Return, {}, -1);  // a second press without release: ignored
  QTest::keyRelease(card.get(), Qt::Key_Return);
  EXPECT_FALSE(talking);
}

TEST(Controls, TabVisitsEveryControlButNotTheCanvas) {
  test::qtApp();
  Look look;
  // Declared after the Look, so the window and the controls it owns are destroyed while the Look
  // they refer to still exists.
  QWidget window;
  auto* knob = new Knob(look, "Música", 80, 80, {}, &window);
  // Created between two focusable controls, so Tab would stop here if the canvas took focus. Tab
  // follows the order of creation.
  auto* canvas = new Canvas(look, "Nivel", QAccessible::Indicator, &window);
  auto* toggle = new Toggle(look, "Repetir lista", false, {}, &window);
  Card* card = Card::talk(look, &window);
  auto* icon = new IconButton(look, "play", "Reproducir / Pausa", 40, {}, &window);
  auto* rec = new RecButton(look, &window);
  auto* conn = new ConnButton(look, &window);
  window.show();
  window.activateWindow();
  knob->setFocus();
  // Lets the window's activation arrive; hasFocus is false while the window is inactive.
  QCoreApplication::processEvents();
  ASSERT_TRUE(knob->hasFocus());
  std::vector<QWidget*> order{knob};
  for (int i = 0; i < 5; ++i) {
    // The focus widget is looked up again for each key because the previous Tab moved it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  EXPECT_EQ(order, (std::vector<QWidget*>{knob, toggle, card, icon, rec, conn}));
  EXPECT_EQ(canvas->focusPolicy(), Qt::NoFocus);
}

}  // namespace
}  // namespace zc
