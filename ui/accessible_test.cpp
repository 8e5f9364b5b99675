/*
 * Drives the accessible interfaces as a screen reader would, but without one. A control's test
 * builds the widget, asks Qt for its interface, then reads names, values and states or runs
 * actions and looks at what the control's callbacks saw. The fixture sets up the application and
 * the Look before any control is made. Callbacks capture local variables, so a test changes a
 * variable and queries again to see that the interface reads live state. The last two cases cover
 * the playlist's model signals and selection, and the turn-taking of the announcer.
 */
#include "ui/accessible.h"

#include <QAccessible>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QTableView>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/qt_app.h"
#include "ui/announcer.h"
#include "ui/controls.h"
#include "ui/mixer_controls.h"
#include "ui/playlist_model.h"
#include "ui/playlist_view.h"

namespace zc {
namespace {

// Qt creates the interface on the first query and keeps it for the widget, so asking twice gives
// the same object and the tests never delete it. EXPECT is used because gtest's fatal ASSERT needs
// a function returning void.
QAccessibleInterface* of(QWidget& w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&w);
  EXPECT_NE(a, nullptr);
  return a;
}

QAccessibleActionInterface* actions(QAccessibleInterface* a) {
  QAccessibleActionInterface* act = a->actionInterface();
  EXPECT_NE(act, nullptr);
  return act;
}

// The application before the Look: the Look installs our interfaces, and Qt
// asks the factory installed last first, so its own widgets' factory (made
// with the application) must not come after ours.
struct QtFirst {
  QtFirst() { test::qtApp(); }
};

// Base classes are constructed before members, so qtApp() has run by the time look is made. Moving
// that call into the fixture's constructor body or SetUp would put it after look.
struct A11y : ::testing::Test, QtFirst {
  Look look;
};

TEST_F(A11y, KnobIsASliderThatReadsAndTakesItsValue) {
  int changed = -1;
  Knob k(look, "Música", 80, 80, [&](int v) { changed = v; });
  k.setToolTip("Volumen de la música AL AIRE");
  QAccessibleInterface* a = of(k);
  EXPECT_EQ(a->role(), QAccessible::Slider);
  EXPECT_EQ(a->text(QAccessible::Name), "Música");
  EXPECT_EQ(a->text(QAccessible::Value), "80%");
  EXPECT_EQ(a->text(QAccessible::Description), "Volumen de la música AL AIRE");
  EXPECT_TRUE(a->state().focusable);
  QAccessibleValueInterface* v = a->valueInterface();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->currentValue().toInt(), 80);
  EXPECT_EQ(v->minimumValue().toInt(), 0);
  EXPECT_EQ(v->maximumValue().toInt(), 100);
  v->setCurrentValue(35.4);  // AT-SPI writes doubles
  // 35.4 goes through lround to 35 before Knob::set, and the callback gets that same rounded
  // number.
  EXPECT_EQ(k.Value, 35);
  EXPECT_EQ(changed, 35);
  // Out of range on purpose: the interface passes 140 on unchanged and the knob's own set() holds
  // it at 100, from which one decrease gives 99.
  v->setCurrentValue(140);
  EXPECT_EQ(k.Value, 100);
  actions(a)->doAction(QAccessibleActionInterface::decreaseAction());
  EXPECT_EQ(v->currentValue().toInt(), 99);
}

TEST_F(A11y, ToggleIsACheckableCheckBoxFlippedByItsActions) {
  int runs = 0;
  Toggle t(look, "Bajar música al hablar", true, [&](bool) { ++runs; });
  QAccessibleInterface* a = of(t);
  EXPECT_EQ(a->role(), QAccessible::CheckBox);
  EXPECT_EQ(a->text(QAccessible::Name), "Bajar música al hablar");
  EXPECT_TRUE(a->state().checkable);
  EXPECT_TRUE(a->state().checked);
  QAccessibleActionInterface* act = actions(a);
  // withActions puts the control's own names ahead of Qt's and drops repeats, which is what keeps
  // press at index 0.
  EXPECT_EQ(act->actionNames().value(0), QAccessibleActionInterface::pressAction());
  act->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(a->state().checked);
  act->doAction(QAccessibleActionInterface::pressAction());
  // On goes true, false, true: both action names reach the same click(), which runs the callback
  // once per flip.
  EXPECT_TRUE(t.On);
  EXPECT_EQ(runs, 2);
}

TEST_F(A11y, TalkCardPressLatchesAndTheNextReleases) {
  std::unique_ptr<Card> card(Card::talk(look));
  bool talking = false;
  card->active = [&] { return talking; };
  card->onPress = [&] { talking = true; };
  card->onRelease = [&] { talking = false; };
  QAccessibleInterface* a = of(*card);
  EXPECT_EQ(a->role(), QAccessible::Button);
  EXPECT_EQ(a->text(QAccessible::Name), "HABLAR");
  // The test sets no tool tip; with one, the idle description would be that text instead of the
  // hint.
  EXPECT_EQ(a->text(QAccessible::Description), "Mantener  ·  Espacio");
  EXPECT_FALSE(a->state().pressed);
  actions(a)->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(talking);
  EXPECT_TRUE(a->state().pressed);
  EXPECT_EQ(a->text(QAccessible::Description), "Al aire…");
  actions(a)->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_FALSE(talking);

  // A latch ended by a mouse release leaves the next accessible press talking.
  actions(a)->doAction(QAccessibleActionInterface::pressAction());
  // Both events go straight to the card, so no window has to be shown. On release, the set of
  // buttons still down is empty.
  QMouseEvent down(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QMouseEvent up(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::NoButton,
                 Qt::NoModifier);
  QCoreApplication::sendEvent(card.get(), &down);
  QCoreApplication::sendEvent(card.get(), &up);
  ASSERT_FALSE(talking);
  // Were the old latch still remembered, this press would count as the releasing one and talking
  // would stay false.
  actions(a)->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(talking);
}

TEST_F(A11y, FixedMicCardIsACheckableButtonFlippedByEachPress) {
  std::unique_ptr<Card> card(Card::fixedMic(look));
  bool fixed = false;
  card->active = [&] { return fixed; };
  card->onPress = [&] { fixed = !fixed; };
  QAccessibleInterface* a = of(*card);
  EXPECT_EQ(a->text(QAccessible::Name), "MIC FIJO");
  // This card is not holdable, so state() reports active as checked, where the talk card reports
  // it as pressed.
  EXPECT_TRUE(a->state().checkable);
  actions(a)->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(a->state().checked);
  actions(a)->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_FALSE(a->state().checked);
}

// An open microphone that brings nothing: the card that holds it says so,
// to the eye and to a screen reader, only while it is open.
TEST_F(A11y, AMicrophoneWarningShowsOnTheOpenCardOnly) {
  std::unique_ptr<Card> card(Card::fixedMic(look));
  bool fixed = false;
  card->active = [&] { return fixed; };
  // grab() renders the card off screen at its current size, so the size is set before the first
  // picture.
  card->resize(look.px(170), look.px(50));
  card->setWarning(QString::fromUtf8("El micrófono no recibe sonido"));
  QAccessibleInterface* a = of(*card);
  EXPECT_EQ(a->text(QAccessible::Description), QString::fromUtf8("1 clic ON  ·  1 clic OFF"));
  const QImage idle = card->grab().toImage();
  fixed = true;
  EXPECT_EQ(a->text(QAccessible::Description), QString::fromUtf8("El micrófono no recibe sonido"));
  const QImage warned = card->grab().toImage();
  card->setWarning({});
  EXPECT_EQ(a->text(QAccessible::Description), QString::fromUtf8("Abierto · clic para cerrar"));
  // Pictures are compared only for being different, which shows the warning is painted without
  // tying the test to fonts or colours.
  EXPECT_NE(warned, card->grab().toImage());
  EXPECT_NE(idle, warned);
}

TEST_F(A11y, ButtonsAreNamedAndPressable) {
  int prev = 0;
  IconButton b(look, "prev", "Anterior", 34, [&] { ++prev; });
  QAccessibleInterface* a = of(b);
  EXPECT_EQ(a->role(), QAccessible::Button);
  EXPECT_EQ(a->text(QAccessible::Name), "Anterior");
  actions(a)->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(prev, 1);

  bool on = false;
  int connects = 0;
  ConnButton c(look);
  c.active = [&] { return on; };
  c.action = [&] { ++connects; };
  QAccessibleInterface* ca = of(c);
  EXPECT_EQ(ca->role(), QAccessible::Button);
  EXPECT_EQ(ca->text(QAccessible::Name), "CONECTAR");
  on = true;
  EXPECT_EQ(ca->text(QAccessible::Name), "DESCONECTAR");
  actions(ca)->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(connects, 1);
}

TEST_F(A11y, RecordButtonIsCheckedWhileRecordingAndOffersItsMenu) {
  RecButton r(look);
  bool rec = false;
  int left = 0, right = 0;
  // Set after the button is made: the button must look this up in the Look when asked, not copy it
  // at construction.
  look.recordActive = [&] { return rec; };
  // Nanoseconds: 61,000,000,000 is 61 seconds, shown below as 01:01.
  r.elapsed = [] { return int64_t{61'000'000'000}; };
  r.onLeft = [&] { ++left; };
  r.onRight = [&] { ++right; };
  QAccessibleInterface* a = of(r);
  EXPECT_EQ(a->text(QAccessible::Name), "Grabar");
  EXPECT_FALSE(a->state().checked);
  rec = true;
  EXPECT_TRUE(a->state().checked);
  EXPECT_EQ(a->text(QAccessible::Value), "01:01");
  actions(a)->doAction(QAccessibleActionInterface::pressAction());
  actions(a)->doAction(QAccessibleActionInterface::showMenuAction());
  EXPECT_EQ(left, 1);
  EXPECT_EQ(right, 1);
}

TEST_F(A11y, CanvasExposesItsRoleNameAndText) {
  Canvas onAir(look, "", QAccessible::StaticText);
  QString state = "DESCONECTADO";
  onAir.valueText = [&] { return state; };
  QAccessibleInterface* a = of(onAir);
  EXPECT_EQ(a->role(), QAccessible::StaticText);
  EXPECT_EQ(a->text(QAccessible::Name), "DESCONECTADO");
  state = "● AL AIRE";
  EXPECT_EQ(a->text(QAccessible::Name), "● AL AIRE");

  // Named, a painted text keeps its name and is reviewed as its words.
  Canvas named(look, "Estado del aire", QAccessible::StaticText);
  named.valueText = [&] { return state; };
  // Offered because the role is StaticText. text(0, count) takes the whole string, and each call
  // fetches it afresh, so changing state afterwards is enough.
  QAccessibleTextInterface* words = of(named)->textInterface();
  ASSERT_NE(words, nullptr);
  state = "DESCONECTADO";
  EXPECT_EQ(of(named)->text(QAccessible::Name), "Estado del aire");
  EXPECT_EQ(words->text(0, words->characterCount()), "DESCONECTADO");

  Canvas meter(look, "Nivel de salida", QAccessible::ProgressBar);
  double db = -12;
  meter.valueText = [] { return QString("-12 dB"); };
  // Setting value is what makes the value interface appear; the limits are read from the canvas at
  // query time, so the order of these assignments does not matter.
  meter.value = [&] { return db; };
  meter.minimum = -48;
  meter.maximum = 0;
  QAccessibleInterface* m = of(meter);
  EXPECT_EQ(m->role(), QAccessible::ProgressBar);
  EXPECT_EQ(m->text(QAccessible::Name), "Nivel de salida");
  EXPECT_EQ(m->text(QAccessible::Description), "-12 dB");
  ASSERT_NE(m->valueInterface(), nullptr);
  EXPECT_EQ(m->valueInterface()->currentValue().toDouble(), -12);
  EXPECT_EQ(m->valueInterface()->minimumValue().toDouble(), -48);
  // Only the StaticText role gets a text interface, although the meter does have a valueText.
  EXPECT_EQ(m->textInterface(), nullptr);
  // Without a number there is no value to offer.
  Canvas cover(look, "Portada", QAccessible::Graphic);
  EXPECT_EQ(of(cover)->valueInterface(), nullptr);
}

TEST_F(A11y, AComboBoxReadsItsChosenEntryAsItsText) {
  QComboBox box;
  box.setAccessibleName("Calidad");
  box.addItems({"128 kbps", "192 kbps"});
  QAccessibleInterface* a = of(box);
  EXPECT_EQ(a->role(), QAccessible::ComboBox);
  EXPECT_EQ(a->text(QAccessible::Name), "Calidad");
  EXPECT_EQ(a->childCount(), 0);
  QAccessibleTextInterface* t = a->textInterface();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text(0, t->characterCount()), "128 kbps");
  // The box is never shown and so has no focus: the change handler announces nothing, and the
  // checks below read the live text.
  box.setCurrentIndex(1);
  EXPECT_EQ(t->text(0, t->characterCount()), "192 kbps");
  EXPECT_EQ(a->text(QAccessible::Value), "192 kbps");
  EXPECT_TRUE(a->state().expandable);
  EXPECT_FALSE(a->state().expanded);
}

TEST_F(A11y, ThePlayButtonSaysWhetherItPlays) {
  bool playing = false;
  look.playActive = [&] { return playing; };
  IconButton play(look, "play", "Reproducir / Pausa", 40);
  IconButton stop(look, "stop", "Detener", 34);
  QAccessibleInterface* a = of(play);
  EXPECT_TRUE(a->state().checkable);
  EXPECT_FALSE(a->state().checked);
  EXPECT_EQ(a->text(QAccessible::Description), "No suena");
  playing = true;
  EXPECT_TRUE(a->state().checked);
  EXPECT_EQ(a->text(QAccessible::Description), "Reproduciendo");
  // The name "play" decides, not the Look's callback: stop shares the same look and still is not
  // checkable.
  EXPECT_FALSE(of(stop)->state().checkable);
}

// Accessibility events cannot be caught on the offscreen platform (it has
// no accessibility backend, so Qt emits none); the real window's test under
// a screen reader checks what is said. Here: that the next track leaves the
// table's model, selection and current cell alone.
TEST_F(A11y, TheNextTrackRepaintsTwoRowsAndKeepsThePlaylistsCell) {
  listModel model;
  MixerControls mixer;
  PlaylistView view(look, model, mixer);
  const Item a{"/m/a.wav", "a", "", "a", 0, ""};
  const Item b{"/m/b.wav", "b", "", "b", 0, ""};
  // The list and its first row are set up before anything is connected, so the counters below
  // record only what the later steps cause.
  model.reset({a, b}, 0);
  view.selectRow(0);
  int resets = 0;
  std::vector<int> repainted;
  QObject::connect(&model, &QAbstractItemModel::modelAboutToBeReset, [&] { ++resets; });
  QObject::connect(&model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     EXPECT_EQ(from.row(), to.row());
                     // A difference of 2 means one signal covers three columns of a single row; a
                     // range over both rows would fail the row check above.
                     EXPECT_EQ(to.column() - from.column(), 2);
                     repainted.push_back(from.row());
                   });
  auto* table = view.findChild<QTableView*>("table");
  const QModelIndex before = table->currentIndex();
  int moves = 0;
  QObject::connect(table->selectionModel(), &QItemSelectionModel::currentChanged, [&] { ++moves; });

  // What the window does when the engine reports the next track.
  model.reset({a, b}, 1);
  view.selectRow(0);
  EXPECT_EQ(moves, 0);
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(repainted, (std::vector<int>{0, 1}));
  EXPECT_EQ(model.current(), 1);
  EXPECT_EQ(table->currentIndex(), before);
  model.reset({a, b}, 1);  // nothing moved: nothing to repaint
  EXPECT_EQ(repainted.size(), 2u);

  // A changed list is rebuilt as before.
  Item probed = b;
  // One differing field is enough to make the lists unequal and force a reset. 3,000,000,000
  // nanoseconds is 3 seconds, which the third column shows as 00:03.
  probed.Dur = 3'000'000'000;
  model.reset({a, probed}, 1);
  EXPECT_EQ(resets, 1);
  // The reset has made Qt drop the table's current cell and selection, so a row has to be chosen
  // again.
  view.selectRow(1);  // one move, straight to the title cell
  EXPECT_EQ(table->currentIndex(), model.index(1, 1));
  EXPECT_TRUE(table->selectionModel()->isRowSelected(1, QModelIndex()));
  EXPECT_EQ(model.data(model.index(1, 2), Qt::DisplayRole).toString(), "00:03");
}

TEST_F(A11y, AnnouncementsTakeTurnsOverUnfocusableNotifications) {
  QWidget window;
  Announcer announcer(&window);
  const auto voice = [&](size_t i) { return of(const_cast<AnnouncerVoice&>(announcer.voice(i))); };
  EXPECT_EQ(voice(0)->role(), QAccessible::Notification);
  EXPECT_FALSE(voice(0)->state().focusable);
  // Two quick announcements are both there to read when the screen reader
  // gets to them; a fifth takes the first one's turn.
  announcer.say("Sonando: uno");
  announcer.say("");  // nothing to say: no turn taken
  announcer.say("Vuelve el sonido al aire");
  EXPECT_EQ(voice(0)->text(QAccessible::Name), "Sonando: uno");
  EXPECT_EQ(voice(1)->text(QAccessible::Name), "Vuelve el sonido al aire");
  EXPECT_EQ(announcer.last(), "Vuelve el sonido al aire");
  // With four voices the five non-empty texts land in slots 0, 1, 2, 3 and 0, so "cinco" replaces
  // "Sonando: uno" and slot 1 keeps its text.
  for (const char* t : {"tres", "cuatro", "cinco"}) announcer.say(t);
  EXPECT_EQ(voice(0)->text(QAccessible::Name), "cinco");
  EXPECT_EQ(voice(1)->text(QAccessible::Name), "Vuelve el sonido al aire");
}

}  // namespace
}  // namespace zc
