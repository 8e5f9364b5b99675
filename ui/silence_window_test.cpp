#include "ui/silence_window.h"

#include <QAccessible>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <optional>

#include "tests/support/qt_app.h"
#include "ui/controls.h"
#include "ui/look.h"

namespace zc {
namespace {

QPushButton* buttonNamed(QWidget& w, const QString& text) {
  for (auto* b : w.findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// What is stored comes back in its ranges and trimmed; "Guardar" hands it
// over and "Cancelar" hands over nothing.
TEST(SilenceWindow, SavesTheFormInItsRangesAndCancelSavesNothing) {
  test::qtApp();
  Look look;
  SilenceSettings stored;
  stored.Alarm = false;
  stored.Threshold = -90;  // out of range in a hand-edited file
  stored.Seconds = 500;
  stored.Sound = true;
  stored.Fallback = "  /música/relleno  ";
  stored.WebHook = " https://example.org/aviso ";
  std::optional<SilenceSettings> saved;
  {
    SilenceWindow w(look, stored, nullptr);
    w.saved = [&](const SilenceSettings& s) { saved = s; };
    const SilenceSettings shown = w.get();
    EXPECT_FALSE(shown.Alarm);
    EXPECT_EQ(shown.Threshold, kSilenceThresholdMin);
    EXPECT_EQ(shown.Seconds, kSilenceSecondsMax);
    EXPECT_TRUE(shown.Sound);
    EXPECT_EQ(shown.Fallback, "/música/relleno");
    EXPECT_EQ(shown.WebHook, "https://example.org/aviso");

    // Every field, button and switch has a name a screen reader reads.
    for (QWidget* c : w.findChildren<QWidget*>()) {
      if (!qobject_cast<QLineEdit*>(c) && !qobject_cast<QSpinBox*>(c) && !qobject_cast<QPushButton*>(c) &&
          !qobject_cast<Toggle*>(c))
        continue;
      if (qobject_cast<QSpinBox*>(c->parent())) continue;  // the number box's own editor
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
      ASSERT_NE(a, nullptr);
      EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << c->metaObject()->className();
    }

    w.findChild<QSpinBox*>()->setValue(-35);
    ASSERT_NE(buttonNamed(w, "Cancelar"), nullptr);
    buttonNamed(w, "Cancelar")->click();
    EXPECT_FALSE(saved);
  }
  SilenceWindow w(look, {}, nullptr);
  w.saved = [&](const SilenceSettings& s) { saved = s; };
  auto* seconds = w.findChildren<QSpinBox*>().at(1);
  seconds->setValue(45);
  ASSERT_NE(buttonNamed(w, "Guardar"), nullptr);
  buttonNamed(w, "Guardar")->click();
  ASSERT_TRUE(saved);
  SilenceSettings expected;
  expected.Seconds = 45;
  EXPECT_EQ(*saved, expected);
}

}  // namespace
}  // namespace zc
