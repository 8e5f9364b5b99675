// Paints every control, and the main window as it opens, in both themes at 96
// and 144 DPI into PNG files for a person to look at
// (tests/support/screenshots.h says how 144 DPI is reached), and checks the
// sheet of them all and the window: no cut text, no two controls on top of
// each other (ui/layout_audit.h).

#include <QComboBox>
#include <QPushButton>
#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/qt_app.h"
#include "tests/support/screenshots.h"
#include "ui/controls.h"
#include "ui/main_window.h"
#include "ui/mic_view.h"
#include "ui/playlist_model.h"
#include "ui/playlist_view.h"
#include "ui/server_view.h"
#include "ui/status_view.h"
#include "ui/theme.h"

namespace zc {
namespace {

TEST(Screenshots, EveryControlInBothThemesAt96And144Dpi) {
  test::qtApp();
  Look::installFontSubstitutions();
  QApplication::setFont(QFont("Segoe UI", 9));  // as the program sets it
  const QString dir = test::screenshotDir("controles");
  std::cout << "Capturas de los controles en: " << dir.toStdString() << std::endl;

  for (const bool dark : {false, true}) {
    for (const int dpi : {96, 144}) {
      const qreal ratio = dpi / 96.0;
      const QString theme = dark ? "noche" : "dia";
      const QString prefix = QString("%1-%2dpi-").arg(theme).arg(dpi);
      Look look;
      look.th = dark ? NightTheme() : DayTheme();
      bool live = false;
      look.playActive = [&] { return live; };
      look.recordActive = [&] { return live; };
      look.updateAvailable = [&] { return live; };

      // Each control idle, then live (playing, recording, on air, talking).
      QWidget sheet;
      sheet.setAutoFillBackground(true);
      QPalette pal = sheet.palette();
      pal.setColor(QPalette::Window, look.th.Bg);
      sheet.setPalette(pal);
      auto* grid = new QGridLayout(&sheet);
      grid->setContentsMargins(10, 10, 10, 10);
      grid->setSpacing(8);
      struct Shot {
        QString name;
        QWidget* widget;
        bool live;
      };
      std::vector<Shot> shots;
      for (const bool on : {false, true}) {
        const int row = on ? 1 : 0;
        auto add = [&](const QString& name, QWidget* w, int col, int span = 1) {
          grid->addWidget(w, row * 4 + col / 4, col % 4, 1, span);
          shots.push_back({name + (on ? "-activo" : ""), w, on});
        };
        auto* k = new Knob(look, "Música", on ? 80 : 0, 80);
        add("perilla", k, 0);
        auto* t = new Toggle(look, "Repetir lista", on);
        t->setFixedSize(look.px(120), look.px(22));
        add("interruptor", t, 1);
        auto* rec = new RecButton(look);
        rec->setFixedSize(look.px(56), look.px(60));
        rec->elapsed = [] { return int64_t{754'000'000'000}; };
        add("grabar", rec, 2);
        auto* conn = new ConnButton(look);
        conn->active = [on] { return on; };
        conn->setFixedSize(look.px(240), look.px(42));
        add("conectar", conn, 3);
        Card* talk = Card::talk(look);
        talk->active = [on] { return on; };
        talk->setFixedSize(look.px(200), look.px(50));
        add("hablar", talk, 4, 2);
        Card* fix = Card::fixedMic(look);
        fix->active = [on] { return on; };
        fix->setFixedSize(look.px(200), look.px(50));
        add("mic-fijo", fix, 6, 2);
        auto* icons = new QWidget;
        auto* row2 = new QHBoxLayout(icons);
        row2->setContentsMargins(0, 0, 0, 0);
        for (const auto& [name, side] : std::vector<std::pair<QString, int>>{
                 {"prev", 34}, {"play", 40}, {"stop", 34}, {"next", 34}, {"update", 28}, {"theme", 28}}) {
          auto* b = new IconButton(look, name, name, side);
          row2->addWidget(b);
          shots.push_back({"icono-" + name + (on ? "-activo" : ""), b, on});
        }
        grid->addWidget(icons, row * 4 + 2, 0, 1, 3);
        auto* canvas = new Canvas(look, "Nivel", QAccessible::Indicator);
        canvas->setFixedSize(look.px(120), look.px(34));
        add("lienzo", canvas, 11);
        if (on) {
          // The focus ring, on the live knob.
          k->setObjectName("focused");
        }
      }
      sheet.adjustSize();
      sheet.show();
      sheet.activateWindow();
      if (auto* f = sheet.findChild<Knob*>("focused")) f->setFocus();
      QCoreApplication::processEvents();

      for (const Shot& s : shots) {
        live = s.live;
        const QImage img = test::shot(*s.widget, ratio);
        EXPECT_EQ(img.size(), (QSizeF(s.widget->size()) * ratio).toSize()) << s.name.toStdString();
        EXPECT_FALSE(s.widget->size().isEmpty()) << s.name.toStdString();
        ASSERT_TRUE(img.save(dir + "/" + prefix + s.name + ".png")) << s.name.toStdString();
      }
      // The sheet: the top half idle, the bottom half live, as one picture.
      live = false;
      QImage whole = test::shot(sheet, ratio);
      live = true;
      for (const Shot& s : shots) {
        if (!s.live) continue;
        QPainter p(&whole);
        const QPoint at = s.widget->mapTo(&sheet, QPoint(0, 0));
        p.drawImage(at, test::shot(*s.widget, ratio));
      }
      EXPECT_EQ(whole.size(), (QSizeF(sheet.size()) * ratio).toSize());
      ASSERT_TRUE(whole.save(dir + "/" + prefix + "todos.png"));
      test::expectLaidOut(sheet, {"controles", dpi, theme});
      sheet.hide();
    }
  }
}

// The main window at the size it opens with, empty as on a first start.
TEST(Screenshots, TheMainWindowInBothThemesAt96And144Dpi) {
  test::qtApp();
  Look::installFontSubstitutions();
  QApplication::setFont(QFont("Segoe UI", 9));  // as the program sets it
  const QString dir = test::screenshotDir("ventana");
  std::cout << "Capturas de la ventana principal en: " << dir.toStdString() << std::endl;
  for (const bool dark : {false, true}) {
    for (const int dpi : {96, 144}) {
      const QString theme = dark ? "noche" : "dia";
      Look look;
      look.th = dark ? NightTheme() : DayTheme();
      listModel model;
      model.setTheme(&look.th);
      MainWindow mw(look, model);
      mw.applyTheme(look.th);
      mw.show();
      QCoreApplication::processEvents();
      ASSERT_TRUE(test::shot(mw, dpi / 96.0).save(dir + QString("/principal-%1-%2dpi.png").arg(theme).arg(dpi)));
      test::expectLaidOut(mw, {"principal", dpi, theme});

      // Dead air past the hour, with an open microphone that brings nothing.
      ServerView::Callbacks server;
      server.onAir = [] { return OnAirState{true, "AL AIRE", 4'000'000'000'000, 3'725'000'000'000}; };
      mw.server().setCallbacks(server);
      MicView::Callbacks mic;
      mic.talking = [] { return true; };
      mw.mic().setCallbacks(mic);
      mw.mic().setMicSilent(true);
      mw.repaintState();
      QCoreApplication::processEvents();
      ASSERT_TRUE(
          test::shot(mw, dpi / 96.0).save(dir + QString("/principal-silencio-%1-%2dpi.png").arg(theme).arg(dpi)));
      test::expectLaidOut(mw, {"principal con silencio", dpi, theme});

      // Levelling on, the loudness column and the measuring's progress.
      model.reset({Item{"/m/a.mp3", "Artista - Una canción", "Artista", "Una canción", 215'000'000'000, ""},
                   Item{"/m/b.mp3", "Otra - Todavía sin medir", "Otra", "Todavía sin medir", 3'600'000'000'000, ""}},
                  0);
      model.setLoudnessLookup([](const std::string& path) -> std::optional<TrackLoudness> {
        if (path == "/m/a.mp3") return TrackLoudness{-14.2, -0.3, 0, 0, false};
        return std::nullopt;
      });
      model.setLevelling(true, -18);
      model.setMeasuring(true);
      mw.playlist().setLoudnessProgress(120, 1000);
      QCoreApplication::processEvents();
      ASSERT_TRUE(
          test::shot(mw, dpi / 96.0).save(dir + QString("/principal-volumen-%1-%2dpi.png").arg(theme).arg(dpi)));
      test::expectLaidOut(mw, {"principal con el volumen", dpi, theme});

      // The longest state the indicator shows: smaller, whole.
      server.onAir = [] { return OnAirState{false, "Error: usuario o contraseña incorrectos", 0}; };
      mw.server().setCallbacks(server);
      mw.repaintState();
      QCoreApplication::processEvents();
      ASSERT_TRUE(
          test::shot(mw, dpi / 96.0).save(dir + QString("/principal-error-%1-%2dpi.png").arg(theme).arg(dpi)));
    }
  }
}

// Opens at 1000 x 690 with every section whole, keeps its columns still
// whatever preset or error the texts show, and made as small as it goes
// (900 x 620) scrolls the right column instead of cutting it.
TEST(Screenshots, TheMainWindowOpensWholeAndScrollsWhenMadeSmall) {
  test::qtApp();
  Look::installFontSubstitutions();
  QApplication::setFont(QFont("Segoe UI", 9));  // as the program sets it
  const QString dir = test::screenshotDir("ventana");
  Look look;
  listModel model;
  model.setTheme(&look.th);
  MainWindow mw(look, model);
  mw.applyTheme(look.th);
  mw.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(mw.size(), QSize(1000, 690));
  EXPECT_EQ(mw.minimumSize(), QSize(900, 620));
  auto* scroll = mw.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  const auto bars = [&] {
    return std::pair{scroll->verticalScrollBar()->isVisible(), scroll->horizontalScrollBar()->isVisible()};
  };
  EXPECT_EQ(bars(), std::pair(false, false)) << "the sections should fit the window it opens as";
  const QRect column = scroll->geometry();

  // The longest texts the buttons, the quality list and the indicator take.
  mw.status().setMicText(QString::fromUtf8("Efectos de micrófono: Personalizado"));
  mw.status().setProcText(QStringLiteral("Procesador (apagado)"));
  ServerView::Callbacks server;
  server.onAir = [] { return OnAirState{false, "Error: no se pudo conectar con el servidor", 0}; };
  mw.server().setCallbacks(server);
  QComboBox* quality = nullptr;
  for (QComboBox* c : mw.findChildren<QComboBox*>()) {
    if (c->accessibleName() == "Calidad") quality = c;
  }
  ASSERT_NE(quality, nullptr);
  quality->setCurrentIndex(quality->findText("128", Qt::MatchStartsWith));
  mw.repaintState();
  QCoreApplication::processEvents();
  EXPECT_EQ(scroll->geometry(), column) << "a preset's or an error's text should not move the columns";
  EXPECT_EQ(bars(), std::pair(false, false));
  ASSERT_TRUE(test::shot(mw, 1).save(dir + "/principal-textos-largos-dia-96dpi.png"));
  test::expectLaidOut(mw, {"principal con los textos más largos", 96, "dia"});

  mw.resize(mw.minimumSize());
  QCoreApplication::processEvents();
  EXPECT_EQ(mw.size(), QSize(900, 620));
  EXPECT_TRUE(bars().first) << "the right column should scroll rather than be cut";
  ASSERT_TRUE(test::shot(mw, 1).save(dir + "/principal-minima-dia-96dpi.png"));
  // The playlist's button bar stays whole, its longest button shortened.
  test::expectLaidOut(*mw.playlist().findChildren<QPushButton*>().front()->parentWidget(),
                      {"barra de la lista, ventana mínima", 96, "dia"});
}

}  // namespace
}  // namespace zc
