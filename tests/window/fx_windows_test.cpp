// The two processing windows in the real program, read and set through the
// accessibility bus the way a screen reader does: every painted control is
// listed by name, a band is set by value, a layout tab and a switch are
// pressed, and what was set reaches the settings file and the main window.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <algorithm>
#include <thread>

#include "tests/support/atspi_bus.h"
#include "tests/support/desktop.h"
#include "tests/support/presenter.h"
#include "tests/support/pulse.h"
#include "tests/support/stream_helpers.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::kAppName;

using test::Bus;

TEST(Window, TheProcessingWindowsThroughAccessibility) {
  if (!test::haveDesktop() || !test::havePulse()) return;
  test::PulseDaemon pulse;
  ASSERT_TRUE(pulse.start()) << pulse.error();
  test::Desktop desk;
  // Room for the processor window beside the main window.
  ASSERT_TRUE(desk.start(2200, 900)) << desk.error();
  test::Presenter p(desk, pulse);
  ASSERT_TRUE(p.start()) << p.log();
  const Bus bus{desk};
  ASSERT_TRUE(bus.shows("Procesador (apagado)")) << bus.list();

  // The processor window: every painted control is there by name.
  EXPECT_EQ(bus.press("Procesador (apagado)"), "ok");
  ASSERT_TRUE(bus.shows("Banda de 1 kHz")) << bus.list();
  const std::string proc = bus.list();
  for (const char* name : {"Procesador activo",
                           "Preset general:",
                           "Restablecer todo",
                           "Cerrar",
                           "Normalización",
                           "Nivel de normalización",
                           "15 bandas",
                           "31 bandas",
                           "Ecualizador activo",
                           "Dejar plano",
                           "Curva del ecualizador",
                           "Banda de 25 Hz",
                           "Banda de 16 kHz",
                           "Ganancia del ecualizador",
                           "Compresor",
                           "Limitador",
                           "Estilo Suave",
                           "Estilo Voz",
                           "Umbral",
                           "Relación",
                           "Ataque",
                           "Liberación",
                           "Ganancia del compresor",
                           "Techo del limitador"})
    EXPECT_FALSE(Bus::lineIn(proc, name).empty()) << "no control named «" << name << "»\n" << proc;
  EXPECT_EQ(Bus::lineIn(proc, "Banda de 1 kHz").rfind("slider\t", 0), 0u) << proc;

  // The main window stays usable beside it: a real click there acts, and
  // asking for the processor again opens no second one.
  const std::string procWindow = desk.xdotool("search --name 'Procesador de audio'");
  ASSERT_FALSE(procWindow.empty());
  desk.xdotool("windowmove " + procWindow.substr(0, procWindow.find('\n')) + " 1100 0");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Bus::lineIn(proc, "Repetir lista").find("checked"), std::string::npos);
  p.click("Repetir lista");
  EXPECT_TRUE(test::waitUntil([&] { return bus.line("Repetir lista").find("checked") != std::string::npos; }, 3000ms))
      << "the main window ignored the click while the processor window was open";
  p.click("Procesador (apagado)");
  std::this_thread::sleep_for(300ms);
  const std::string again = bus.list();
  const size_t first = again.find("\tBanda de 1 kHz\t");
  ASSERT_NE(first, std::string::npos) << again;
  EXPECT_EQ(again.find("\tBanda de 1 kHz\t", first + 1), std::string::npos) << "a second processor window opened";

  // A band set by value lands on the step grid and makes the preset custom.
  EXPECT_EQ(bus.value("Banda de 1 kHz", "6.2"), "6.0");
  EXPECT_TRUE(bus.comboShows("Personalizado")) << bus.list();
  // The 31-band layout brings its own faders; the processor goes on.
  EXPECT_EQ(bus.press("31 bandas"), "ok");
  EXPECT_TRUE(bus.shows("Banda de 1.25 kHz")) << bus.list();
  EXPECT_NE(bus.line("31 bandas").find("checked"), std::string::npos) << bus.line("31 bandas");
  EXPECT_EQ(bus.press("Procesador activo"), "ok");
  EXPECT_TRUE(bus.shows("Procesador: Personalizado")) << bus.list();
  EXPECT_EQ(bus.press("Cerrar"), "ok");
  ASSERT_TRUE(test::waitUntil([&] { return bus.line("Banda de 1 kHz").empty(); }, 5000ms));

  // The microphone window: its monitor box is the main window's switch.
  EXPECT_EQ(bus.press("Efectos de micrófono"), "ok");
  ASSERT_TRUE(bus.shows("Mezcla del eco")) << bus.list();
  const std::string mic = bus.list();
  for (const char* name :
       {"Efectos activos", "Preset de voz:", "Escuchar mi voz (con audífonos)", "Limpieza",
        "Ecualizador de voz", "Compresor de voz", "Reverb (sala)", "Eco", "Puerta de ruido",
        "Corte de graves", "De-esser", "Graves", "Cuerpo", "Presencia", "Aire", "Tamaño de la sala",
        "Mezcla de la reverb", "Tiempo del eco", "Repeticiones"})
    EXPECT_FALSE(Bus::lineIn(mic, name).empty()) << "no control named «" << name << "»\n" << mic;
  EXPECT_EQ(Bus::lineIn(mic, "Escucharme (audífonos)").find("checked"), std::string::npos);
  EXPECT_EQ(bus.press("Escuchar mi voz (con audífonos)"), "ok");
  EXPECT_TRUE(test::waitUntil(
      [&] { return bus.line("Escucharme (audífonos)").find("checked") != std::string::npos; }, 3000ms))
      << bus.line("Escucharme (audífonos)");
  EXPECT_EQ(bus.value("Tiempo del eco", "500"), "500.0");
  EXPECT_EQ(bus.press("Cerrar"), "ok");
  ASSERT_TRUE(test::waitUntil([&] { return bus.line("Mezcla del eco").empty(); }, 5000ms));

  ::kill(p.pid, SIGTERM);
  ASSERT_EQ(p.waitExit(8000ms), 0) << p.log();
  const nlohmann::json saved = p.saved();
  ASSERT_FALSE(saved.is_discarded());
  EXPECT_EQ(saved["Proc"]["Bands"], 31);
  EXPECT_EQ(saved["Proc"]["EQ15"][8], 6.0);
  EXPECT_EQ(saved["Proc"]["Enabled"], true);
  EXPECT_EQ(saved["Proc"]["Preset"], "Personalizado");
  EXPECT_EQ(saved["MicFX"]["EchoMs"], 500.0);
  EXPECT_EQ(saved["MonitorMic"], true);
}

}  // namespace
}  // namespace zc
