// The microphone effects window on the offscreen platform over a real chain.

#include "ui/micfx_window.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "dsp/presets.h"
#include "tests/support/qt_app.h"

namespace zc {
namespace {

using namespace std::chrono_literals;

// Runs the window over a real chain, with stored and monitor standing in for the main window's
// side. The port lambdas capture this, so the fixture must stay where it was built.
struct MicFixture {
  MicFixture() {
    test::qtApp();
    chain = NewMicFX(DefaultMicFX());
    MicWin::Ports ports;
    ports.chain = chain.get();
    ports.applied = [this](const MicFXSettings& s) { stored = s; };
    ports.monitorOn = [this] { return monitor; };
    ports.setMonitor = [this](bool on) { monitor = on; };
    w = std::make_unique<MicWin>(look, std::move(ports));
    w->show();
    w->canvas->render();
  }
  // Renders first, so that the areas and their shown texts reflect the current settings. A missing
  // id records a failure and yields a blank area, which lets the test go on without a null
  // dereference. The reference points into the kit's list, so copy it if another render may
  // follow.
  const HitArea& area(const QString& id, int kind = kVFader) {
    w->canvas->render();
    const HitArea* a = w->kit.find(id, kind);
    EXPECT_NE(a, nullptr) << id.toStdString();
    static HitArea none;
    return a ? *a : none;
  }
  // findText gives -1 for an unknown name, which the check reports. Setting the index goes through
  // the combo's own signal, as a user's choice would.
  int select(const char* name) {
    const int i = w->preset->findText(QString::fromUtf8(name));
    EXPECT_GE(i, 0) << name;
    w->preset->setCurrentIndex(i);
    return i;
  }

  // look and chain are declared before w, so the window that uses them is destroyed first.
  Look look;
  std::unique_ptr<MicFX> chain;
  std::unique_ptr<MicWin> w;
  MicFXSettings stored;
  bool monitor = false;
};

TEST(MicWin, FadersShowAndStoreTheSettingsAsTheyRead) {
  MicFixture f;
  ASSERT_EQ(f.w->preset->currentText(), "Natural");
  // The gate at its bottom is off; one step up it reads -79 dB.
  f.w->canvas->setFader("gate", -80);
  EXPECT_EQ(f.area("gate").shown, "apagada");
  QTest::keyClick(f.w->canvas, Qt::Key_Up);  // no control focused: nothing
  f.w->canvas->setFocus(Qt::TabFocusReason);
  // The focus index is a position in kit.hits, obtained here by subtracting the start of the array
  // from the found element.
  f.w->canvas->focusIdx = static_cast<int>(f.w->kit.find("gate", kVFader) - f.w->kit.hits.data());
  QTest::keyClick(f.w->canvas, Qt::Key_Up);
  EXPECT_EQ(f.w->s.GateDB, -79);
  EXPECT_EQ(f.area("gate").shown, "-79 dB");
  EXPECT_EQ(f.w->preset->currentText(), "Personalizado");

  // Writing to s directly bypasses the chain; only the text produced by the next render is under
  // test.
  f.w->s.DeEss = 4;
  f.w->s.RevSize = 0.35;
  EXPECT_EQ(f.area("deess").shown, "-4.0 dB");
  EXPECT_EQ(f.area("revsize").shown, "35%");
  // The getter multiplies the stored fraction by 100 in floating point, hence the tolerance.
  EXPECT_NEAR(f.w->kit.faders.at("revsize").get(), 35, 1e-9);

  // Dragging a percentage fader past its top stores the top / 100.
  struct Case {
    const char* id;
    double MicFXSettings::*field;
    double want;
  } cases[] = {{"revmix", &MicFXSettings::RevMix, 0.6},
               {"echofb", &MicFXSettings::EchoFb, 0.9},
               {"echomix", &MicFXSettings::EchoMix, 0.8}};
  // The canvas reads this hand-driven clock. Moving it on by a second before each drag keeps one
  // press from pairing with the last as a double press.
  FxCanvas::Clock::time_point t(1h);
  f.w->canvas->now = [&] { return t; };
  for (const auto& c : cases) {
    t += 1s;
    const HitArea a = f.area(c.id);
    QTest::mousePress(f.w->canvas, Qt::LeftButton, {}, a.r.center());
    // Ending 50 pixels above the fader asks for more than its maximum. For revmix the value stops
    // at 60, stored as 60 / 100 = 0.6.
    QTest::mouseMove(f.w->canvas, QPoint(a.r.center().x(), a.r.top() - 50));
    QTest::mouseRelease(f.w->canvas, Qt::LeftButton, {}, QPoint(a.r.center().x(), a.r.top() - 50));
    // The same value must arrive in all three places: the window's copy, the chain and the
    // settings handed to applied.
    EXPECT_NEAR(f.w->s.*c.field, c.want, 1e-9) << c.id;
    EXPECT_NEAR(f.chain->Settings().*c.field, c.want, 1e-9) << c.id;
    EXPECT_NEAR(f.stored.*c.field, c.want, 1e-9) << c.id;
  }
  // A double press: the default (35 % of room).
  t += 1s;
  const HitArea size = f.area("revsize");
  // The clock stands still between the two clicks, which makes them a double press.
  QTest::mouseClick(f.w->canvas, Qt::LeftButton, {}, size.r.center());
  QTest::mouseClick(f.w->canvas, Qt::LeftButton, {}, size.r.center());
  EXPECT_NEAR(f.w->s.RevSize, 0.35, 1e-12);
}

TEST(MicWin, PresetsKeepTheOnStateAndSetTheHiddenLowPass) {
  MicFixture f;
  f.w->onCB->setChecked(true);
  f.select("Teléfono");
  EXPECT_EQ(f.w->s.LPF, 3400);
  EXPECT_TRUE(f.w->s.Enabled);
  f.select("Natural");
  EXPECT_EQ(f.w->s.LPF, 20000);
  // The preset's own Enabled is overridden in the expected value, because choosing a preset must
  // keep the box's state.
  MicFXSettings natural = micPresets()[0].S;
  natural.Enabled = true;
  EXPECT_EQ(f.w->s, natural);
  EXPECT_EQ(f.chain->Settings(), natural);
  // The opposite case: with the box off, a preset must not turn the effects on.
  f.w->onCB->setChecked(false);
  f.select("Podcast");
  EXPECT_FALSE(f.stored.Enabled);
  EXPECT_EQ(f.stored.Preset, "Podcast");

  // A switch flips its section and makes it custom.
  const bool echo = f.w->s.EchoOn;
  QTest::mouseClick(f.w->canvas, Qt::LeftButton, {}, f.area("echo", kSwitch).r.center());
  EXPECT_EQ(f.w->s.EchoOn, !echo);
  EXPECT_EQ(f.w->preset->currentText(), "Personalizado");
  // The wheel reaches faders only, one step per notch.
  const double ms = f.w->s.EchoMs;
  const QPoint at = f.area("echoms").r.center();
  // An angle delta of 240 is two notches of 120. With a step of 10 ms that adds 20, so 280 would
  // become 300, and the expected value is capped at the fader's top of 990.
  QWheelEvent ev(at, f.w->canvas->mapToGlobal(at), {}, QPoint(0, 240), Qt::NoButton, {}, Qt::NoScrollPhase,
                 false);
  QApplication::sendEvent(f.w->canvas, &ev);
  EXPECT_EQ(f.w->s.EchoMs, std::min(990.0, ms + 20));
}

TEST(MicWin, TheMonitorBoxAndTheMainSwitchAreOneState) {
  MicFixture f;
  const QString preset = f.w->preset->currentText();
  f.w->monCB->click();
  EXPECT_TRUE(f.monitor);
  // Changes the state behind the window's back; the box learns of it only through syncMonitor.
  f.monitor = false;  // switched off in the main window
  f.w->syncMonitor();
  EXPECT_FALSE(f.w->monCB->isChecked());
  EXPECT_FALSE(f.monitor) << "following the switch does not set it back";
  EXPECT_EQ(f.w->preset->currentText(), preset);
}

// The fifteen faders are the columns of the five switched panels, 3 + 4 + 3 + 2 + 3; the level
// panel adds no children. A fader added to paint changes this count.
TEST(MicWin, ScreenReadersReachEveryFaderAndSwitch) {
  MicFixture f;
  QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(f.w->canvas);
  ASSERT_NE(canvas, nullptr);
  f.w->canvas->render();
  // Five switches and fifteen faders.
  ASSERT_EQ(canvas->childCount(), 20);
  QAccessibleInterface* mix = nullptr;
  for (int i = 0; i < canvas->childCount(); ++i)
    if (canvas->child(i)->text(QAccessible::Name) == "Mezcla del eco") mix = canvas->child(i);
  ASSERT_NE(mix, nullptr);
  // Accessible values use the displayed unit, so 45 is stored as 0.45 and the maximum reads 80,
  // not 0.8.
  mix->valueInterface()->setCurrentValue(45);
  EXPECT_NEAR(f.w->s.EchoMix, 0.45, 1e-12);
  EXPECT_EQ(mix->valueInterface()->maximumValue().toDouble(), 80);
}

}  // namespace
}  // namespace zc
