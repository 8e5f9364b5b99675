// The processing windows, the update window, the dead-air settings and the
// outputs in both themes at 96 and 144 DPI, as PNG files for a person to
// look at (tests/support/screenshots.h says how 144 DPI is reached), each
// laid out without a cut text or two controls on top of each other
// (ui/layout_audit.h). The processor has heard a few seconds of a chord
// first, so the spectrum and the meters show something.

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <memory>
#include <vector>

#include "dsp/presets.h"
#include "tests/support/qt_app.h"
#include "tests/support/screenshots.h"
#include "ui/micfx_window.h"
#include "ui/processor_window.h"
#include "ui/servers_window.h"
#include "ui/level_window.h"
#include "ui/silence_window.h"
#include "ui/update_window.h"

namespace zc {
namespace {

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

TEST(Screenshots, TheWindowsInBothThemesAt96And144Dpi) {
  test::qtApp();
  Look::installFontSubstitutions();
  const QString dir = test::screenshotDir("ventanas");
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
      const QString theme = dark ? "noche" : "dia";
      const QString suffix = QString("-%1-%2dpi.png").arg(theme).arg(dpi);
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
      const QImage p = test::shot(pw, ratio);
      EXPECT_EQ(p.size(), (QSizeF(pw.size()) * ratio).toSize());
      ASSERT_TRUE(p.save(dir + "/procesador" + suffix));
      test::expectLaidOut(pw, {"procesador", dpi, theme});
      pw.s.Bands = 31;
      ASSERT_TRUE(test::shot(pw, ratio).save(dir + "/procesador-31" + suffix));
      test::expectLaidOut(pw, {"procesador con 31 bandas", dpi, theme});

      MicWin::Ports mp;
      mp.chain = mic.get();
      mp.monitorOn = [] { return true; };
      MicWin mw(look, std::move(mp));
      mw.applyTheme();
      mw.show();
      QCoreApplication::processEvents();
      const QImage m = test::shot(mw, ratio);
      EXPECT_EQ(m.size(), (QSizeF(mw.size()) * ratio).toSize());
      ASSERT_TRUE(m.save(dir + "/microfono" + suffix));
      test::expectLaidOut(mw, {"microfono", dpi, theme});

      // The offer as it opens, then installing with the bar and the longest
      // status line.
      UpdateWindow uw(look, "1.4.0", "1.3.9",
                      QString::fromUtf8("• Lista de servidores\n• Alarmas\n• Ajustes de sonoridad"));
      uw.show();
      QCoreApplication::processEvents();
      ASSERT_TRUE(test::shot(uw, ratio).save(dir + "/actualizacion" + suffix));
      test::expectLaidOut(uw, {"actualizacion", dpi, theme});
      uw.onInstall = [] {};
      uw.installBtn->click();
      uw.progress(12'300'000, 20'500'000);
      QCoreApplication::processEvents();
      ASSERT_TRUE(test::shot(uw, ratio).save(dir + "/actualizacion-descargando" + suffix));
      test::expectLaidOut(uw, {"actualizacion descargando", dpi, theme});

      SilenceSettings silence;
      silence.Fallback = "/home/locutor/Música/Relleno de la radio";
      silence.WebHook = "https://vigilancia.example.org/radio/aviso";
      SilenceWindow sw(look, silence, nullptr);
      sw.show();
      QCoreApplication::processEvents();
      ASSERT_TRUE(test::shot(sw, ratio).save(dir + "/alarma-silencio" + suffix));
      test::expectLaidOut(sw, {"alarma de silencio", dpi, theme});

      LevelWindow lw(look, {{true, -18}, 0, true}, nullptr);
      lw.show();
      QCoreApplication::processEvents();
      ASSERT_TRUE(test::shot(lw, ratio).save(dir + "/volumen-transiciones" + suffix));
      test::expectLaidOut(lw, {"volumen y transiciones", dpi, theme});

      // Three outputs: one on air with listeners and a title that came back
      // changed, one retrying, one refused.
      ServersWindow srv(look, nullptr);
      ServerConfig main;
      main.Host = "radio.ejemplo.com";
      ServerConfig mobile = main;
      mobile.Mount = "/movil";
      mobile.Bitrate = 64;
      ServerConfig old = main;
      old.Kind = "shoutcast";
      old.Host = "directorio.ejemplo.org";
      srv.setOutputs(main, {{mobile, true}, {old, false}});
      OutputRowState onAir;
      onAir.state = "AL AIRE";
      onAir.online = onAir.active = true;
      onAir.onAirNs = 4'321'000'000'000;
      onAir.bytes = 61'500'000;
      onAir.listeners = 42;
      onAir.peak = 57;
      onAir.titleBack = "Los Nocheros - Zamba de mi esperanza";
      onAir.notice = "El servidor muestra el título con caracteres cambiados: declara <charset>UTF-8</charset> en el "
                     "punto de montaje.";
      OutputRowState retrying;
      retrying.state = "Reconectando…";
      retrying.active = true;
      OutputRowState refused;
      refused.state = "Error: usuario o contraseña incorrectos";
      srv.showStates({onAir, retrying, refused});
      srv.show();
      QCoreApplication::processEvents();
      ASSERT_TRUE(test::shot(srv, ratio).save(dir + "/servidores" + suffix));
      test::expectLaidOut(srv, {"servidores", dpi, theme});
    }
  }
}

}  // namespace
}  // namespace zc
