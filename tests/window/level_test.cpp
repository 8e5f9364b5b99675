// "Volumen y transiciones" in the real window, from the keyboard alone: the
// button reached by Tab from the playlist, the switches and the spin boxes
// set with keys, and the settings file holds them as soon as "Guardar" is
// pressed. The "Volumen" column comes with levelling, and the header's menu
// hides it, remembered at close. Pictures of the window and the dialog at 96
// and 144 DPI, day and night, for a person to look at.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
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

using test::picture;

// A spin box's line in the listing (its label has the same name).
std::string spinLine(const Bus& bus, const std::string& name) {
  std::istringstream rows(bus.list());
  for (std::string row; std::getline(rows, row);)
    if (row.rfind("spin button\t" + name + "\t", 0) == 0) return row;
  return {};
}
// Its value, the listing's last field.
std::string spinValue(const Bus& bus, const std::string& name) {
  const std::string row = spinLine(bus, name);
  return row.substr(row.rfind('\t') + 1);
}
bool spinBecomes(const Bus& bus, const std::string& name, const std::string& want) {
  return test::waitUntil([&] { return spinValue(bus, name) == want; }, 5000ms);
}

// The table's "Volumen" column header, as a screen reader finds it.
bool loudnessColumn(const Bus& bus) { return bus.list().find("table column header\tVolumen\t") != std::string::npos; }

TEST(WindowLevel, SetFromTheKeyboardAndSavedAtOnce) {
  if (!test::haveDesktop() || !test::havePulse()) return;
  test::PulseDaemon pulse;
  ASSERT_TRUE(pulse.start()) << pulse.error();
  test::Desktop desk;
  ASSERT_TRUE(desk.start(1800, 900)) << desk.error();
  test::Presenter p(desk, pulse);
  p.addTrack("Artista - Canción.wav", 30, 440);
  p.addTrack("Otra - Tema.wav", 30, 660);
  ASSERT_TRUE(p.start()) << p.log();
  const Bus bus{desk};
  ASSERT_TRUE(bus.shows("Lista de reproducción")) << bus.list();
  // A settings file from before levelling: the playlist as it always was.
  EXPECT_FALSE(loudnessColumn(bus)) << bus.list();

  // The window opens on the playlist; Tab walks its buttons to ours.
  for (int i = 0; i < 6; ++i) desk.xdotool("key Tab");
  desk.xdotool("key Return");
  ASSERT_TRUE(bus.shows("Igualar volumen")) << bus.list();
  EXPECT_EQ(spinLine(bus, "Volumen de referencia").find("enabled"), std::string::npos) << "greyed while off";
  EXPECT_TRUE(spinBecomes(bus, "Fundido entre canciones", "0.0")) << spinLine(bus, "Fundido entre canciones");

  desk.xdotool("key space");         // Igualar volumen
  desk.xdotool("key Tab Up Up");     // −18 → −16 LUFS
  desk.xdotool("key Tab Up Up Up");  // 3 s
  desk.xdotool("key Tab space");     // Saltar silencios
  EXPECT_TRUE(spinBecomes(bus, "Volumen de referencia", "-16.0")) << bus.list();
  EXPECT_TRUE(spinBecomes(bus, "Fundido entre canciones", "3.0")) << spinLine(bus, "Fundido entre canciones");
  picture(desk, "volumen-96dpi-dia.png");
  desk.xdotool("key Tab Return");  // Guardar

  nlohmann::json saved;
  ASSERT_TRUE(test::waitUntil([&] { return (saved = p.saved()).contains("Level"); }, 5000ms)) << saved.dump(2);
  EXPECT_EQ(saved["Level"], (nlohmann::json{{"On", true}, {"Target", -16}})) << saved.dump(2);
  EXPECT_EQ(saved["Crossfade"], 3);
  EXPECT_EQ(saved["SkipSilence"], true);
  EXPECT_FALSE(saved.contains("HideLoudness"));

  // Levelling on brings the column.
  ASSERT_TRUE(test::waitUntil([&] { return loudnessColumn(bus); }, 5000ms)) << bus.list();
  picture(desk, "volumen-lista-96dpi-dia.png");
  bus.press("Modo día / noche");
  picture(desk, "volumen-lista-96dpi-noche.png");
  EXPECT_EQ(bus.press("Volumen y fundidos…"), "ok");
  ASSERT_TRUE(bus.shows("Igualar volumen")) << bus.list();
  picture(desk, "volumen-96dpi-noche.png");
  EXPECT_EQ(bus.press("Cancelar"), "ok");

  // The header's menu hides it.
  const std::string at = desk.atspi(std::string("center ") + test::kAppName + " Volumen 'table column header'");
  ASSERT_FALSE(at.empty()) << bus.list();
  desk.xdotool("mousemove " + at + " click 3");
  std::this_thread::sleep_for(400ms);
  desk.xdotool("key Down Return");
  EXPECT_TRUE(test::waitUntil([&] { return !loudnessColumn(bus); }, 5000ms)) << bus.list();

  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.waitExit(8000ms), 0) << p.log();
  saved = p.saved();
  EXPECT_EQ(saved["HideLoudness"], true) << saved.dump(2);
  EXPECT_EQ(saved["Level"]["On"], true);
}

// At 144 DPI (a 1.5 scale), day and night: the playlist with its column and
// the measuring's place in the title row, and the dialog.
TEST(WindowLevel, ScreenshotsAt144Dpi) {
  if (!test::haveDesktop() || !test::havePulse()) return;
  test::PulseDaemon pulse;
  ASSERT_TRUE(pulse.start()) << pulse.error();
  test::Desktop desk;
  ASSERT_TRUE(desk.start(2600, 1100)) << desk.error();
  test::Presenter p(desk, pulse, "QT_SCALE_FACTOR=1.5");
  p.addTrack("Artista - Canción.wav", 30, 440);
  p.addTrack("Otra - Tema.wav", 30, 660);
  p.cfg["Level"] = {{"On", true}, {"Target", -18}};
  p.cfg["Crossfade"] = 6;
  ASSERT_TRUE(p.start()) << p.log();
  const Bus bus{desk};
  ASSERT_TRUE(test::waitUntil([&] { return loudnessColumn(bus); }, 8000ms)) << bus.list();
  for (const char* theme : {"dia", "noche"}) {
    picture(desk, std::string("volumen-lista-144dpi-") + theme + ".png");
    EXPECT_EQ(bus.press("Volumen y fundidos…"), "ok");
    ASSERT_TRUE(bus.shows("Igualar volumen")) << bus.list();
    EXPECT_TRUE(spinBecomes(bus, "Fundido entre canciones", "6.0")) << spinLine(bus, "Fundido entre canciones");
    picture(desk, std::string("volumen-144dpi-") + theme + ".png");
    EXPECT_EQ(bus.press("Cancelar"), "ok");
    bus.press("Modo día / noche");
  }
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.waitExit(8000ms), 0) << p.log();
}

}  // namespace
}  // namespace zc
