// The two processing windows in both themes at 96 and 144 DPI, as PNG files
// for a person to look at (see screenshots_test.cpp for how 144 DPI is
// reached). The processor has heard a few seconds of a chord first, so the
// spectrum and the meters show something. Only sizes are checked.

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "dsp/presets.h"
#include "tests/support/qt_app.h"
#include "ui/micfx_window.h"
#include "ui/processor_window.h"

namespace zc {
namespace {

QString screenshotDir() {
  const char* env = std::getenv("ZC_SCREENSHOT_DIR");
  const std::filesystem::path dir = env && *env
                                        ? std::filesystem::path(env)
                                        : std::filesystem::temp_directory_path() / "zorzalcast-capturas";
  const QString path = QString::fromStdString((dir / "ventanas").string());
  QDir().mkpath(path);
  return path;
}

QImage shot(QWidget& w, qreal ratio) {
  QImage img((QSizeF(w.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(ratio);
  img.fill(Qt::transparent);
  w.render(&img);
  return img;
}

// Two seconds of a chord with some hiss, so the spectrum has a shape.
void feed(Processor& proc, MicFX& mic) {
  std::vector<float> block(2 * kBlockFrames);
  std::vector<int16_t> voice(2 * kBlockFrames);
  uint32_t noise = 1;
  size_t n = 0;
  for (int b = 0; b < 80; ++b) {
    for (size_t i = 0; i < kBlockFrames; ++i, ++n) {
      const double t = static_cast<double>(n) / kSampleRate;
      noise = noise * 1664525u + 1013904223u;
      const double v = 6000 * std::sin(2 * M_PI * 110 * t) + 3000 * std::sin(2 * M_PI * 440 * t) +
                       1500 * std::sin(2 * M_PI * 2500 * t) +
                       (static_cast<double>(noise >> 16) - 32768) * 0.02;
      block[2 * i] = block[2 * i + 1] = static_cast<float>(v);
      voice[2 * i] = voice[2 * i + 1] = static_cast<int16_t>(v * 0.8);
    }
    proc.Process(block);
    mic.Process(voice);
  }
}

TEST(Screenshots, TheProcessingWindowsInBothThemesAt96And144Dpi) {
  test::qtApp();
  Look::installFontSubstitutions();
  const QString dir = screenshotDir();
  std::cout << "Capturas de las ventanas en: " << dir.toStdString() << std::endl;

  ProcSettings ps = DefaultProc();
  ps.Enabled = ps.EQOn = ps.AGCOn = ps.CompOn = ps.LimitOn = true;
  auto proc = NewProcessor(ps);
  MicFXSettings ms = DefaultMicFX();
  ms.Enabled = ms.CleanOn = ms.EQOn = ms.CompOn = true;
  auto mic = NewMicFX(ms);
  feed(*proc, *mic);

  for (const bool dark : {false, true}) {
    for (const int dpi : {96, 144}) {
      const qreal ratio = dpi / 96.0;
      const QString suffix = QString("-%1-%2dpi.png").arg(dark ? "noche" : "dia").arg(dpi);
      Look look;
      look.th = dark ? NightTheme() : DayTheme();
      PeakHold hold;

      ProcWin::Ports pp;
      pp.proc = proc.get();
      pp.peaks = [] { return std::pair<double, double>{0.6, 0.45}; };
      pp.hold = &hold;
      ProcWin pw(look, std::move(pp));
      pw.applyTheme();
      pw.show();
      QCoreApplication::processEvents();
      const QImage p = shot(pw, ratio);
      EXPECT_EQ(p.size(), (QSizeF(pw.size()) * ratio).toSize());
      ASSERT_TRUE(p.save(dir + "/procesador" + suffix));
      pw.s.Bands = 31;
      ASSERT_TRUE(shot(pw, ratio).save(dir + "/procesador-31" + suffix));

      MicWin::Ports mp;
      mp.chain = mic.get();
      mp.monitorOn = [] { return true; };
      MicWin mw(look, std::move(mp));
      mw.applyTheme();
      mw.show();
      QCoreApplication::processEvents();
      const QImage m = shot(mw, ratio);
      EXPECT_EQ(m.size(), (QSizeF(mw.size()) * ratio).toSize());
      ASSERT_TRUE(m.save(dir + "/microfono" + suffix));
    }
  }
}

}  // namespace
}  // namespace zc
