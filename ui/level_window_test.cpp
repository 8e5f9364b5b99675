/*
 * Works the dialog through its own controls, by clicks and then by keys alone, and compares the
 * form handed to the saved callback with the one expected. Controls are looked up by the names a
 * user meets, so renaming one in the window breaks the lookups here.
 */
#include "ui/level_window.h"

#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/qt_app.h"
#include "ui/controls.h"
#include "ui/look.h"

namespace zc {
namespace {

// Gives the first child of type T with this accessible name, or null. A Toggle also matches by its
// caption; for a spin box the cast yields null and only the accessible name counts.
template <typename T>
T* levelControl(QWidget& w, const QString& name) {
  for (auto* c : w.findChildren<T*>()) {
    const auto* toggle = qobject_cast<const Toggle*>(static_cast<QObject*>(c));
    if (c->accessibleName() == name || (toggle && toggle->Text == name)) return c;
  }
  return nullptr;
}

// The text must match exactly; null when no button has it.
QPushButton* levelButton(QWidget& w, const QString& text) {
  for (auto* b : w.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// What is stored shows as it is, each control named for a screen reader;
// no fade reads "Sin fundido"; the target is greyed (and kept) while
// levelling is off. "Guardar" hands over the form, "Cancelar" nothing.
TEST(LevelWindow, ShowsAndSavesTheStoredValues) {
  test::qtApp();
  Look look;
  // Levelling on at −21, no fade, silences skipped: values that show whether each field arrives in
  // its place.
  const LevelForm stored{{true, -21}, 0, true};
  std::optional<LevelForm> got;
  {
    LevelWindow w(look, stored, nullptr);
    w.saved = [&](const LevelForm& f) { got = f; };
    auto* level = levelControl<Toggle>(w, "Igualar volumen");
    auto* target = levelControl<QSpinBox>(w, "Volumen de referencia");
    auto* fade = levelControl<QSpinBox>(w, "Fundido entre canciones");
    auto* skip = levelControl<Toggle>(w, "Saltar silencios");
    ASSERT_TRUE(level && target && fade && skip);
    EXPECT_EQ(w.windowTitle(), "Volumen y transiciones");
    EXPECT_EQ(w.get(), stored);
    EXPECT_EQ(fade->text(), "Sin fundido");
    EXPECT_EQ(target->text(), "-21 LUFS");
    EXPECT_EQ(skip->toolTip(),
              QString::fromUtf8("Salta el silencio (bajo −50 dBFS) al principio y al final de cada canción"));
    EXPECT_EQ(std::make_pair(target->minimum(), target->maximum()), std::make_pair(-23, -14));
    EXPECT_EQ(std::make_pair(fade->minimum(), fade->maximum()), std::make_pair(0, 10));

    // Turns levelling off, since the stored form has it on.
    level->click();
    EXPECT_FALSE(target->isEnabled());
    fade->setValue(6);
    EXPECT_EQ(fade->text(), "6 s");
    // The form differs from the stored one by now, so a callback fired here would show in got.
    levelButton(w, "Cancelar")->click();
    EXPECT_FALSE(got.has_value());
  }
  LevelWindow w(look, stored, nullptr);
  w.saved = [&](const LevelForm& f) { got = f; };
  levelControl<Toggle>(w, "Igualar volumen")->click();
  // The second click brings levelling back on, which is why the saved form has it true.
  levelControl<Toggle>(w, "Igualar volumen")->click();
  levelControl<QSpinBox>(w, "Volumen de referencia")->setValue(-14);
  levelControl<QSpinBox>(w, "Fundido entre canciones")->setValue(10);
  levelControl<Toggle>(w, "Saltar silencios")->click();
  levelButton(w, "Guardar")->click();
  ASSERT_TRUE(got.has_value());
  // −14 and 10 are the upper ends of both ranges and must come through get() unchanged.
  EXPECT_EQ(*got, (LevelForm{{true, -14}, 10, false}));
}

// The keyboard reaches every control top to bottom, then "Guardar".
TEST(LevelWindow, TheKeyboardReachesEveryControl) {
  test::qtApp();
  Look look;
  LevelWindow w(look, {}, nullptr);
  std::optional<LevelForm> got;
  w.saved = [&](const LevelForm& f) { got = f; };
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* level = levelControl<Toggle>(w, "Igualar volumen");
  level->setFocus();
  // Levelling has to be on before the Tab walk: the target is disabled otherwise, and Tab passes
  // over disabled widgets.
  QTest::keyClick(level, Qt::Key_Space);
  ASSERT_TRUE(level->On) << "the switch answers the space bar";
  QWidget* order[] = {levelControl<QSpinBox>(w, "Volumen de referencia"),
                      levelControl<QSpinBox>(w, "Fundido entre canciones"), levelControl<Toggle>(w, "Saltar silencios")};
  for (QWidget* next : order) {
    // Each key goes to whichever widget has the focus, so one wrong step fails the steps after it
    // too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next) << next->accessibleName().toStdString();
  }
  // The walk ended on the silence switch: Space turns it on, and Tab moves on to the button.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), levelButton(w, "Guardar"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(got.has_value());
  // Only the two switches were touched, so −18 and 0 are the defaults of an empty form.
  EXPECT_EQ(*got, (LevelForm{{true, -18}, 0, true}));
}

}  // namespace
}  // namespace zc
