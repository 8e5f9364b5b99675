// The processor window on the offscreen platform, driven with QTest at the
// coordinates the layout gives, over a real processor; and the sound of a
// real track through the real engine following a band the window raises.

#include "ui/processor_window.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "dsp/eq.h"
#include "dsp/presets.h"
#include "engine/engine.h"
#include "media/test_audio.h"
#include "tests/support/qt_app.h"
#include "tests/support/tempdir.h"
#include "tests/support/tone.h"

namespace zc {
namespace {

using namespace std::chrono_literals;

// Holds a window over a real processor and records what it hands back. The window keeps raw
// pointers to `proc` and `hold`, and the `applied` callback captures `this`, so the fixture has to
// stay where it was built. `look`, `hold` and `proc` are declared before `w`, so members being
// destroyed in reverse order keeps them alive until the window is gone.
struct ProcFixture {
  explicit ProcFixture(ProcSettings start = DefaultProc()) {
    // Qt needs its application object before the first widget is constructed, so this comes ahead
    // of the window.
    test::qtApp();
    proc = NewProcessor(start);
    ProcWin::Ports ports;
    ports.proc = proc.get();
    ports.peaks = [] { return std::pair<double, double>{0.5, 0.25}; };
    ports.hold = &hold;
    ports.applied = [this](const ProcSettings& s) {
      stored = s;
      ++applied;
    };
    w = std::make_unique<ProcWin>(look, std::move(ports));
    w->show();
    w->canvas->render();  // lays out the hit list
  }
  // Renders first, so the areas match the present settings, then looks one up. The reference
  // points into the kit's hit list, which the next render lays out again; a test that goes on
  // driving the window copies the area instead. A missing area records a failure and yields an
  // empty one, so the test runs on without a null dereference.
  const HitArea& area(const QString& id, int kind = kVFader) {
    w->canvas->render();
    const HitArea* a = w->kit.find(id, kind);
    EXPECT_NE(a, nullptr) << id.toStdString();
    static HitArea none;
    return a ? *a : none;
  }
  // The y of value v on a vertical fader's travel.
  int yFor(const HitArea& a, double v) {
    const Fader& f = w->kit.faders.at(a.id);
    // t is 0 at the minimum and 1 at the maximum, and y grows downwards, hence the 1 - t below.
    // The travel stops px(6) short of the area at both ends. On a fader from -40 to 0, the value
    // -10 gives t = 0.75, a quarter of the travel below its top.
    const double t = (v - f.min) / (f.max - f.min);
    return static_cast<int>(std::lround(a.r.y() + look.px(6) + (1 - t) * (a.r.height() - 2 * look.px(6))));
  }
  void click(const HitArea& a) { QTest::mouseClick(w->canvas, Qt::LeftButton, {}, a.r.center()); }
  QString presetShown() const { return w->preset->currentText(); }

  Look look;
  PeakHold hold;
  std::unique_ptr<Processor> proc;
  std::unique_ptr<ProcWin> w;
  ProcSettings stored;
  int applied = 0;
};

ProcSettings withBands(int bands) {
  ProcSettings s = DefaultProc();
  s.Bands = bands;
  return s;
}

TEST(ProcWin, ABandFaderSitsWhereTheLayoutPutsIt) {
  ProcFixture f;
  // Band 8 of 15 (1 kHz) from the layout rules, at 96 DPI.
  const int W = f.w->canvas->width(), H = f.w->canvas->height();
  auto px = [&](double v) { return f.look.px(v); };
  const int Y = px(10) + px(44), h = H - px(178) - px(10) - px(10) - px(44);
  const int gx = px(14) + px(26), gw = W - px(14) - px(70) - px(64) - gx;
  const int a = h - px(10) - px(8) - px(8) - px(10) - px(28);
  // The faders get 55 % of the height, but at least px(150); the graph above them gets the rest.
  // The graph's own minimum of px(70) is applied last and wins. With px(n) = n, a = 300 splits
  // into 165 and 135, while a = 200 first gives 150 and 50, then 130 and 70.
  int fh = std::max(a * 55 / 100, px(150)), gh = a - fh;
  if (gh < px(70)) gh = px(70), fh = a - gh;
  const double sw = static_cast<double>(gw) / 15;
  // The half slot and the eight whole slots are truncated separately, and the order matters for an
  // exact match. With gw = 459 a slot is 30.6 wide: 15 + 244 = 259, where truncating 8.5 slots at
  // once would give 260.
  const int x = static_cast<int>(sw / 2) + gx + static_cast<int>(8 * sw) - px(9);
  const int y = Y + px(10) + px(28) + px(8) + gh + px(8);
  const HitArea& band = f.area("eq8");
  EXPECT_EQ(band.r, QRect(x, y + px(18), px(18), fh - 2 * px(16) - px(4)));
  EXPECT_EQ(band.name, QString::fromUtf8("Banda de 1 kHz"));
}

TEST(ProcWin, DraggingABandChangesThatBandOnTheStepGridAndMakesItCustom) {
  ProcFixture f;
  ASSERT_EQ(f.presetShown(), "Suave");
  const ProcSettings before = f.w->s;
  const HitArea band = f.area("eq8");
  // The press alone already moves the fader to the pointer; the release at the same point ends the
  // drag. The target 6.2 lies off the grid on purpose, so that 6.0 proves the snapping.
  QTest::mousePress(f.w->canvas, Qt::LeftButton, {}, QPoint(band.r.center().x(), f.yFor(band, 6.2)));
  QTest::mouseRelease(f.w->canvas, Qt::LeftButton, {}, QPoint(band.r.center().x(), f.yFor(band, 6.2)));
  EXPECT_EQ(f.w->s.EQ15[8], 6.0);
  for (size_t i = 0; i < 15; ++i) {
    if (i != 8) {
      EXPECT_EQ(f.w->s.EQ15[i], before.EQ15[i]) << i;
    }
  }
  // The two layouts keep separate gains, so a drag among the 15 must not reach the 31.
  EXPECT_EQ(f.w->s.EQ31, before.EQ31);
  // Two labels change here: the equaliser's curve and the preset of the whole window.
  EXPECT_EQ(f.w->s.EQPreset, "Personalizada");
  EXPECT_EQ(f.w->s.Preset, "Personalizado");
  EXPECT_EQ(f.presetShown(), "Personalizado");
  // At once in the processor and in what the application stores.
  EXPECT_EQ(f.proc->Settings().EQ15[8], 6.0);
  EXPECT_EQ(f.stored, f.w->s);

  // Past either end of the travel: the ends; "agc" lands on half decibels.
  const HitArea agc = f.area("agc", kHSlider);
  f.w->canvas->now = [] { return FxCanvas::Clock::time_point(1h); };  // no double press with the click above
  QTest::mousePress(f.w->canvas, Qt::LeftButton, {},
                    QPoint(agc.r.x() + agc.r.width() * 3 / 7, agc.r.center().y()));
  // Doubling turns multiples of 0.5 into whole numbers, so only they leave no remainder: -18.5
  // gives -37 and passes, -18.3 gives -36.6 and fails.
  EXPECT_EQ(std::fmod(f.w->s.AGCTarget * 2, 1.0), 0.0) << f.w->s.AGCTarget;
  QTest::mouseRelease(f.w->canvas, Qt::LeftButton, {}, agc.r.center());
  f.w->canvas->now = [] { return FxCanvas::Clock::time_point(2h); };
  const HitArea thr = f.area("thr");
  QTest::mousePress(f.w->canvas, Qt::LeftButton, {}, thr.r.center());
  // A drag keeps hold of its fader when the pointer leaves the area, and the value is clamped to
  // the range. Both ends are checked before the release, which happens back at the centre.
  QTest::mouseMove(f.w->canvas, QPoint(thr.r.center().x(), thr.r.top() - 200));
  EXPECT_EQ(f.w->s.Threshold, 0);
  QTest::mouseMove(f.w->canvas, QPoint(thr.r.center().x(), thr.r.bottom() + 200));
  EXPECT_EQ(f.w->s.Threshold, -40);
  QTest::mouseRelease(f.w->canvas, Qt::LeftButton, {}, thr.r.center());
}

TEST(ProcWin, DoublePressRestoresTheDefaultAndTheWheelSteps) {
  ProcFixture f;
  FxCanvas::Clock::time_point t(1h);
  // The canvas reads its time from `t` by reference, so advancing `t` decides whether two presses
  // pair up, without any real waiting.
  f.w->canvas->now = [&] { return t; };
  const HitArea ratio = f.area("ratio");
  // A press high on the travel, another 400 ms later: two drags.
  QTest::mouseClick(f.w->canvas, Qt::LeftButton, {}, QPoint(ratio.r.center().x(), f.yFor(ratio, 8)));
  t += 400ms;
  QTest::mouseClick(f.w->canvas, Qt::LeftButton, {}, QPoint(ratio.r.center().x(), f.yFor(ratio, 8)));
  EXPECT_NEAR(f.w->s.Ratio, 8, 1e-9);
  // Within 350 ms: the default.
  t += 300ms;
  QTest::mouseClick(f.w->canvas, Qt::LeftButton, {}, QPoint(ratio.r.center().x(), f.yFor(ratio, 8)));
  // The default wins although the pointer is still at the height of 8.
  EXPECT_EQ(f.w->s.Ratio, 2.5);
  EXPECT_EQ(f.presetShown(), "Personalizado");

  // A wheel notch is 120 units. For "rel" a notch is worth 10, so -240 takes 300 to 280, and 360
  // from 990 would reach 1020 but stops at 1000. A delta of 119 is short of a notch and changes
  // nothing, and "ceil" at 0 is already at its top.
  struct Case {
    const char* id;
    int delta;
    double from, want;
  } cases[] = {{"ratio", 120, 2.5, 2.6}, {"rel", 120, 300, 310}, {"rel", -240, 300, 280},
               {"rel", 360, 990, 1000},  {"rel", 119, 300, 300}, {"ceil", 120, 0, 0}};
  for (const auto& c : cases) {
    Fader& fd = f.w->kit.faders.at(c.id);
    // Sets the start value through the fader itself, so no case depends on the result of the one
    // before.
    fd.set(c.from);
    f.w->canvas->render();
    const QPoint at = f.area(c.id).r.center();
    QWheelEvent ev(at, f.w->canvas->mapToGlobal(at), {}, QPoint(0, c.delta), Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.w->canvas, &ev);
    EXPECT_NEAR(fd.get(), c.want, 1e-9) << c.id << " " << c.delta;
  }
}

TEST(ProcWin, PresetsRestoreTheirTableButKeepTheSwitchAndTheLayout) {
  ProcFixture f(withBands(20));
  EXPECT_EQ(f.w->s.Bands, 15) << "a layout other than 31 opens as 15";
  f.w->onCB->setChecked(true);
  EXPECT_TRUE(f.stored.Enabled);
  f.click(f.area("tab31", kTabPill));
  ASSERT_EQ(f.w->s.Bands, 31);
  const auto presets = procPresets();
  for (size_t i = 0; i < presets.size(); ++i) {
    // Spoils one compressor value and one band before each selection, so a preset that failed to
    // restore its whole table would show up in the comparison.
    f.w->kit.faders.at("thr").set(-33);
    f.w->s.EQ31[3] = 11;
    // A combo box signals an index only when it differs from the current one. Suave, index 1, is
    // showing at first and the loop starts at 0, so each selection is a real change.
    f.w->preset->setCurrentIndex(static_cast<int>(i));
    ProcSettings want = presets[i].S;
    // The switch and the number of bands come from the window, not from the preset's table.
    want.Enabled = true;
    want.Bands = 31;
    EXPECT_EQ(f.w->s, want) << presets[i].Name;
    EXPECT_EQ(f.proc->Settings(), want) << presets[i].Name;
  }
  // "Restablecer todo": Suave, still on, still 31 bands.
  f.w->preset->setCurrentIndex(3);
  // Another preset was selected just before, so the button has something to undo.
  f.w->resetBtn->click();
  ProcSettings suave = presets[1].S;
  suave.Enabled = true;
  suave.Bands = 31;
  EXPECT_EQ(f.w->s, suave);
  EXPECT_EQ(f.presetShown(), "Suave");
}

TEST(ProcWin, TheLayoutTabKeepsThePresetAndTheSettings) {
  ProcFixture f;
  const ProcSettings before = f.w->s;
  f.click(f.area("tab31", kTabPill));
  EXPECT_EQ(f.w->s.Bands, 31);
  EXPECT_EQ(f.presetShown(), "Suave");
  // With the band count put back, full equality shows that nothing else changed.
  ProcSettings same = f.w->s;
  same.Bands = before.Bands;
  EXPECT_EQ(same, before);
  f.w->canvas->render();
  EXPECT_NE(f.w->kit.find("eq30", kVFader), nullptr) << "31 faders drawn";
  f.click(f.area("tab15", kTabPill));
  f.w->canvas->render();
  // Faders are numbered from 0, so "eq15" is the first one the smaller layout must lack.
  EXPECT_EQ(f.w->kit.find("eq15", kVFader), nullptr) << "15 faders drawn";
  EXPECT_EQ(f.w->s, before);
  // Any fader afterwards makes it custom.
  f.w->canvas->setFader("eq0", 3);
  EXPECT_EQ(f.presetShown(), "Personalizado");
}

TEST(ProcWin, PillsFlattenApplyAStyleAndPickACurve) {
  ProcFixture f;
  // Gives the flat pill a gain to clear, besides the bands.
  f.w->canvas->setFader("eqgain", 4);
  const bool eqOn = f.w->s.EQOn;
  f.click(f.area("flat", kFlatPill));
  for (double g : f.w->s.EQ15) EXPECT_EQ(g, 0);
  for (double g : f.w->s.EQ31) EXPECT_EQ(g, 0);
  EXPECT_EQ(f.w->s.EQGain, 0);
  EXPECT_EQ(f.w->s.EQOn, eqOn);
  EXPECT_EQ(f.area("curve", kCurvePill).shown, "Plano");

  const auto styles = compStyles();
  const HitArea potente = f.area("stylePotente", kStylePill);
  f.click(potente);
  // The expected values rely on Potente being the third entry of the style table.
  EXPECT_EQ(f.w->s.Threshold, styles[2].Thr);
  EXPECT_EQ(f.w->s.Ratio, styles[2].Ratio);
  EXPECT_EQ(f.w->s.AttackMs, styles[2].Atk);
  EXPECT_EQ(f.w->s.ReleaseMs, styles[2].Rel);
  EXPECT_EQ(f.w->s.Makeup, styles[2].Makeup);
  EXPECT_EQ(f.w->s.Ceiling, styles[2].Cei);
  f.w->canvas->setFader("thr", -10);
  EXPECT_TRUE(f.area("stylePotente", kStylePill).on) << "the style stays highlighted";

  // Switched off directly, so that the check after picking the curve proves that the pick turns
  // the equaliser on.
  f.w->s.EQOn = false;
  int claridad = -1;
  for (size_t i = 0; i < eqCurves().size(); ++i)
    if (eqCurves()[i].Name == "Claridad") claridad = static_cast<int>(i);
  ASSERT_GE(claridad, 0);
  f.w->pickCurve(claridad);
  EXPECT_TRUE(f.w->s.EQOn);
  EXPECT_EQ(f.area("curve", kCurvePill).name, QString::fromUtf8("Curva del ecualizador"));
  f.w->canvas->render();
  bool labelled = false;
  // The pill's accessible name stays fixed while the text it shows follows the curve, so the label
  // is looked for in `shown`.
  for (const HitArea& a : f.w->kit.hits) labelled |= a.kind == kCurvePill && a.shown == "Claridad";
  EXPECT_TRUE(labelled);
  EXPECT_EQ(f.presetShown(), "Personalizado");

  // Switches flip their setting.
  const bool comp = f.w->s.CompOn;
  f.click(f.area("comp", kSwitch));
  EXPECT_EQ(f.w->s.CompOn, !comp);
  EXPECT_EQ(f.proc->Settings().CompOn, !comp);
}

TEST(ProcWin, EveryControlIsAnAccessibleChildThatCanBeSet) {
  ProcFixture f;
  QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(f.w->canvas);
  ASSERT_NE(canvas, nullptr);
  f.w->canvas->render();
  EXPECT_EQ(canvas->childCount(), static_cast<int>(f.w->kit.hits.size()));
  // Finds a child by its accessible name, as a screen reader would announce it, and gives null
  // when there is none. The interfaces it returns are used again after later renders, so they must
  // survive the hit list being laid out anew.
  auto named = [&](const QString& name) -> QAccessibleInterface* {
    for (int i = 0; i < canvas->childCount(); ++i)
      if (canvas->child(i)->text(QAccessible::Name) == name) return canvas->child(i);
    return nullptr;
  };
  QAccessibleInterface* band = named(QString::fromUtf8("Banda de 1 kHz"));
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(band->role(), QAccessible::Slider);
  EXPECT_EQ(canvas->indexOfChild(band), 7 + 8)
      << "in drawing order: two AGC controls, two tabs, a switch, two pills";
  // Assistive technology goes through the same step grid as the mouse: 6.2 is stored as 6.0.
  band->valueInterface()->setCurrentValue(6.2);
  EXPECT_EQ(f.w->s.EQ15[8], 6.0);
  EXPECT_EQ(band->valueInterface()->currentValue().toDouble(), 6.0);
  EXPECT_EQ(band->valueInterface()->maximumValue().toDouble(), 12.0);
  f.w->canvas->render();
  EXPECT_EQ(band->text(QAccessible::Description), "+6.0 dB");

  QAccessibleInterface* lim = named("Limitador");
  ASSERT_NE(lim, nullptr);
  EXPECT_EQ(lim->role(), QAccessible::CheckBox);
  const bool was = lim->state().checked;
  lim->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  f.w->canvas->render();
  EXPECT_EQ(lim->state().checked, !was);
  EXPECT_EQ(f.w->s.LimitOn, !was);

  QAccessibleInterface* style = named("Estilo Radio FM");
  ASSERT_NE(style, nullptr);
  style->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  f.w->canvas->render();
  EXPECT_TRUE(style->state().checked);
  EXPECT_EQ(f.w->s.CompStyle, "Radio FM");

  // The keyboard reaches the same controls: Tab into the canvas, walk to a
  // fader, step it.
  f.w->canvas->setFocus(Qt::TabFocusReason);
  // The focus is an index into the hit list, so the distance from the list's start to the fader is
  // the value it needs. This stands in for pressing Tab once per control.
  f.w->canvas->focusIdx = static_cast<int>(f.w->kit.find("ratio", kVFader) - f.w->kit.hits.data());
  const double r0 = f.w->s.Ratio;
  QTest::keyClick(f.w->canvas, Qt::Key_Up);
  EXPECT_NEAR(f.w->s.Ratio, r0 + 0.1, 1e-9);
  // Delete does what the double press does: it restores the fader's default.
  QTest::keyClick(f.w->canvas, Qt::Key_Delete);
  EXPECT_EQ(f.w->s.Ratio, 2.5);
}

// A 1 kHz tone through the real engine and processor: the window's +6 dB on
// the 1 kHz band raises it by 6 dB in the programme.
using test::toneLevel;

TEST(ProcWin, TheSoundFollowsTheWindow) {
  ProcSettings plain = DefaultProc();
  plain.Enabled = true;
  plain.EQOn = true;
  // With the gain stages off and the curve flat, the band raised later is the only setting that
  // changes between the two measurements.
  plain.AGCOn = plain.CompOn = plain.LimitOn = false;
  plain.EQ15.fill(0);
  plain.EQGain = 0;
  ProcFixture f(plain);

  test::TempDir dir;
  const std::string path = dir.file("tono.wav");
  // Twenty seconds of interleaved stereo; the two measurements use about three. The tone's
  // amplitude of 6000 leaves headroom, since +6 dB roughly doubles it to 12000, far below the
  // 16-bit limit of 32767.
  std::vector<int16_t> pcm(2 * 20 * kSampleRate);
  for (size_t i = 0; i < pcm.size() / 2; ++i)
    pcm[2 * i] = pcm[2 * i + 1] =
        static_cast<int16_t>(6000 * std::sin(2 * M_PI * 1000 * static_cast<double>(i) / kSampleRate));
  test::writeFile(path, test::wavBytes(test::fmtBody(1, 2, kSampleRate, 16), test::le16Bytes(pcm)));

  // Declared after the fixture, so the engine is destroyed first and never outlives the processor
  // it points to.
  Engine e;
  std::vector<int16_t> heard;
  e.Sink = [&](std::span<const int16_t> b) { heard.insert(heard.end(), b.begin(), b.end()); };
  e.Set([&](Engine& x) { x.Proc = f.proc.get(); });
  e.AddAt({path}, -1);
  ASSERT_TRUE(e.WaitIdleFor(5s));
  e.Play(0);
  ASSERT_TRUE(e.WaitIdleFor(5s));
  std::vector<int16_t> block(2 * kBlockFrames);
  // One second to settle the filters, then half a second measured.
  auto listen = [&] {
    for (int i = 0; i < 40; ++i) e.Render(block);
    // Drops the settling second, so the level is taken only from blocks rendered after the filters
    // have come to rest.
    heard.clear();
    for (int i = 0; i < 20; ++i) e.Render(block);
    return toneLevel(heard, 1000);
  };
  const double flat = listen();
  // Guards the ratio below: a silent programme would make the decibel figure meaningless.
  ASSERT_GT(flat, 1000);

  const HitArea band = f.area("eq8");
  QTest::mouseClick(f.w->canvas, Qt::LeftButton, {}, QPoint(band.r.center().x(), f.yFor(band, 6)));
  ASSERT_EQ(f.proc->Settings().EQ15[8], 6.0);
  const double raised = listen();
  // Doubling the amplitude is 6.02 dB, so a raised level near twice the flat one passes; the half
  // decibel allows for the filter and the measurement.
  EXPECT_NEAR(20 * std::log10(raised / flat), 6.0, 0.5);
}

}  // namespace
}  // namespace zc
