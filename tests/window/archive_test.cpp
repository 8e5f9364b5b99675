// "Archivo y registro" in the real window: opened from its button, every
// option set as a screen-reader user sets it (switches pressed through the
// accessibility bus, the template typed, the format chosen with the
// keyboard), and the settings file holds them as soon as "Guardar" is
// pressed, with the program still running. Pictures of the window at 96 and
// 144 DPI, day and night, for a person to look at.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "tests/support/atspi_bus.h"
#include "tests/support/desktop.h"
#include "tests/support/presenter.h"
#include "tests/support/pulse.h"
#include "tests/support/stream_helpers.h"
#include "tests/window/pictures.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::Bus;

constexpr const char* kNowSwitch = "Archivos de «ahora suena»";
constexpr const char* kNowFolder = "Carpeta de «ahora suena»";
constexpr const char* kLogSwitch = "Registro de lo emitido (CSV)";
constexpr const char* kLogFolder = "Carpeta del registro";

using test::picture;

bool checked(const Bus& bus, const std::string& name) { return bus.states(name).find("checked") != std::string::npos; }
bool enabled(const Bus& bus, const std::string& name) { return bus.states(name).find("enabled") != std::string::npos; }

TEST(WindowArchive, OptionsSetThroughTheReaderAreSavedAtOnce) {
  if (!test::haveDesktop() || !test::havePulse()) return;
  test::PulseDaemon pulse;
  ASSERT_TRUE(pulse.start()) << pulse.error();
  test::Desktop desk;
  ASSERT_TRUE(desk.start(1800, 900)) << desk.error();
  test::Presenter p(desk, pulse);
  p.addTrack("Artista - Canción.wav", 30, 440);
  ASSERT_TRUE(p.start()) << p.log();
  const Bus bus{desk};
  EXPECT_EQ(desk.atspi(std::string("describe ") + test::kAppName + " Grabar"), "Grabar en MP3  (clic derecho: carpeta)");

  EXPECT_EQ(bus.press("Archivo y registro"), "ok");
  ASSERT_TRUE(bus.shows(kNowSwitch)) << bus.list();
  // Off: the folders are greyed and empty.
  EXPECT_FALSE(checked(bus, kNowSwitch));
  EXPECT_FALSE(enabled(bus, kNowFolder)) << bus.line(kNowFolder);
  EXPECT_EQ(bus.value(kNowFolder), "");

  // On: the program's data folder, and the play log's folder inside it.
  const std::string data = p.dir.file("data") + "/Zorzalcast";
  EXPECT_EQ(bus.press(kNowSwitch), "ok");
  EXPECT_TRUE(bus.valueBecomes(kNowFolder, data)) << bus.value(kNowFolder);
  EXPECT_TRUE(enabled(bus, kNowFolder));
  EXPECT_EQ(bus.press(kLogSwitch), "ok");
  EXPECT_TRUE(bus.valueBecomes(kLogFolder, data + "/registro")) << bus.value(kLogFolder);
  EXPECT_EQ(bus.press("Dividir cada hora"), "ok");
  // The template typed over the default.
  p.click("Plantilla del texto", "text");
  desk.xdotool("key ctrl+a");
  desk.xdotool("type --delay 20 '{titulo} / {artista}'");
  EXPECT_TRUE(bus.valueBecomes("Plantilla del texto", "{titulo} / {artista}")) << bus.value("Plantilla del texto");
  // The format with the keyboard.
  p.click("Formato de grabación", "combo box");
  std::this_thread::sleep_for(300ms);
  desk.xdotool("key Down Return");
  ASSERT_TRUE(bus.comboShows("FLAC (sin pérdida)")) << bus.list();
  picture(desk, "archivo-96dpi-dia.png");

  EXPECT_EQ(bus.press("Guardar"), "ok");
  // In the file at once, while the program runs on.
  nlohmann::json saved;
  ASSERT_TRUE(test::waitUntil([&] { return (saved = p.saved()).contains("RecFormat"); }, 5000ms)) << saved.dump(2);
  EXPECT_EQ(saved["NowPlaying"], (nlohmann::json{{"Folder", data}, {"Template", "{titulo} / {artista}"}}))
      << saved.dump(2);
  EXPECT_EQ(saved["PlayLog"], data + "/registro");
  EXPECT_EQ(saved["RecSplit"], true);
  EXPECT_EQ(saved["RecFormat"], "flac");
  // The record button says what it records in.
  EXPECT_TRUE(test::waitUntil(
      [&] {
        return desk.atspi(std::string("describe ") + test::kAppName + " Grabar") ==
               "Grabar en FLAC  (clic derecho: carpeta)";
      },
      3000ms));

  // At night the window opens with what was saved.
  bus.press("Modo día / noche");
  EXPECT_EQ(bus.press("Archivo y registro"), "ok");
  ASSERT_TRUE(bus.shows(kNowSwitch)) << bus.list();
  EXPECT_TRUE(checked(bus, kNowSwitch));
  EXPECT_TRUE(checked(bus, "Dividir cada hora"));
  EXPECT_EQ(bus.value(kLogFolder), data + "/registro");
  EXPECT_TRUE(bus.comboShows("FLAC (sin pérdida)"));
  picture(desk, "archivo-96dpi-noche.png");

  // The play log off again: its key goes back to absent.
  EXPECT_EQ(bus.press(kLogSwitch), "ok");
  EXPECT_EQ(bus.press("Guardar"), "ok");
  ASSERT_TRUE(test::waitUntil([&] { return !(saved = p.saved()).contains("PlayLog"); }, 5000ms)) << saved.dump(2);
  EXPECT_EQ(saved["RecFormat"], "flac");

  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.waitExit(8000ms), 0) << p.log();
}

// The window at 144 DPI (a 1.5 scale), day and night, with every option on.
TEST(WindowArchive, ScreenshotsAt144Dpi) {
  if (!test::haveDesktop() || !test::havePulse()) return;
  test::PulseDaemon pulse;
  ASSERT_TRUE(pulse.start()) << pulse.error();
  test::Desktop desk;
  ASSERT_TRUE(desk.start(2600, 1100)) << desk.error();
  test::Presenter p(desk, pulse, "QT_SCALE_FACTOR=1.5");
  p.cfg["NowPlaying"] = {{"Folder", p.dir.file("obs")}, {"Template", "{artista} - {titulo}"}};
  p.cfg["PlayLog"] = p.dir.file("registro");
  p.cfg["RecSplit"] = true;
  p.cfg["RecFormat"] = "flac";
  ASSERT_TRUE(p.start()) << p.log();
  const Bus bus{desk};
  for (const char* theme : {"dia", "noche"}) {
    EXPECT_EQ(bus.press("Archivo y registro"), "ok");
    ASSERT_TRUE(bus.shows(kNowSwitch)) << bus.list();
    EXPECT_TRUE(checked(bus, kLogSwitch));
    picture(desk, std::string("archivo-144dpi-") + theme + ".png");
    EXPECT_EQ(bus.press("Cancelar"), "ok");
    bus.press("Modo día / noche");
  }
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.waitExit(8000ms), 0) << p.log();
}

}  // namespace
}  // namespace zc
