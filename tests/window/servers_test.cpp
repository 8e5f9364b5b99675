// Several servers from the real window, through the accessibility bus as a
// screen reader reaches them: the "Servidores" window lists one named row
// per output, CONECTAR starts the outputs that are on, one output connects
// and disconnects alone, and the main window's statistics line sums them up.
// Pictures of the window on air, day and night, for a person to look at.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "tests/support/atspi_bus.h"
#include "tests/support/desktop.h"
#include "tests/support/icecast.h"
#include "tests/support/presenter.h"
#include "tests/support/pulse.h"
#include "tests/support/stream_helpers.h"
#include "tests/window/pictures.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::IcecastServer;
using test::kAppName;

using test::Bus;

// The mounts the server takes a stream on right now.
bool mountsAre(const IcecastServer& ice, const std::vector<std::pair<std::string, bool>>& want) {
  return test::waitUntil(
      [&] {
        const std::string status = ice.Get("/status-json.xsl");
        for (const auto& [mount, on] : want) {
          const bool there = status.find(":" + std::to_string(ice.Port()) + mount + "\"") != std::string::npos;
          if (there != on) return false;
        }
        return true;
      },
      12000ms);
}

// Server 1 and two more on one Icecast: the second on, the third off.
void threeServers(test::Presenter& p, const IcecastServer& ice) {
  const auto server = [&](const char* mount, int bitrate) { return test::serverSettings(ice.Port(), mount, bitrate); };
  p.cfg["Server"] = server("/principal", 128);
  auto mobile = server("/movil", 64);
  mobile["On"] = true;
  auto spare = server("/reserva", 128);
  spare["On"] = false;
  p.cfg["Outputs"] = {mobile, spare};
  p.addTrack("Artista - Canción.wav", 60, 440);
}

TEST(WindowServers, EachOutputHasANamedRowAndConnectsAlone) {
  if (!test::haveDesktop() || !test::havePulse() || !test::haveIcecast()) return;
  test::PulseDaemon pulse;
  ASSERT_TRUE(pulse.start()) << pulse.error();
  IcecastServer ice;
  ASSERT_TRUE(ice.Start());
  test::Desktop desk;
  ASSERT_TRUE(desk.start(1800, 900)) << desk.error();
  test::Presenter p(desk, pulse);
  threeServers(p, ice);
  ASSERT_TRUE(p.start()) << p.log();
  const Bus bus{desk};

  EXPECT_EQ(bus.press("Servidores"), "ok");
  const std::string at = "127.0.0.1:" + std::to_string(ice.Port());
  ASSERT_TRUE(bus.listed("Servidor 3: " + at + "/reserva")) << bus.list();
  const std::string rows = bus.list();
  for (const std::string& name : {"Servidor 1: " + at + "/principal", "Servidor 2: " + at + "/movil",
                                 std::string("Conectar el servidor 1"), std::string("Conectar el servidor 3"),
                                 std::string("Editar el servidor 2"), std::string("Quitar el servidor 3"),
                                 std::string("Añadir servidor")})
    EXPECT_NE(rows.find("\t" + name + "\t"), std::string::npos) << "no row or button named «" << name << "»\n" << rows;
  const auto statesOf = [&](const std::string& name) { return bus.states(name); };
  EXPECT_NE(statesOf("Servidor 2 encendido").find("checked"), std::string::npos) << statesOf("Servidor 2 encendido");
  EXPECT_EQ(statesOf("Servidor 3 encendido").find("checked"), std::string::npos) << statesOf("Servidor 3 encendido");
  EXPECT_TRUE(bus.shows("Estado del servidor 2: Apagado")) << bus.list();

  // CONECTAR: every output that is on, and only those.
  EXPECT_EQ(bus.press("CONECTAR"), "ok");
  ASSERT_TRUE(mountsAre(ice, {{"/principal", true}, {"/movil", true}, {"/reserva", false}}))
      << ice.Get("/status-json.xsl") << bus.value("Registro");
  EXPECT_TRUE(bus.shows("Estado del servidor 1: ● AL AIRE")) << bus.list();
  EXPECT_TRUE(bus.shows("Estado del servidor 2: ● AL AIRE")) << bus.list();
  EXPECT_TRUE(bus.listed("2/3 servidores al aire")) << bus.list();

  // The third alone, then the second alone off: the others stay on air.
  EXPECT_EQ(bus.press("Conectar el servidor 3"), "ok");
  ASSERT_TRUE(mountsAre(ice, {{"/principal", true}, {"/movil", true}, {"/reserva", true}})) << bus.value("Registro");
  EXPECT_TRUE(bus.shows("Estado del servidor 3: ● AL AIRE")) << bus.list();
  EXPECT_TRUE(bus.listed("3/3 servidores al aire")) << bus.list();
  EXPECT_EQ(bus.press("Desconectar el servidor 2"), "ok");
  ASSERT_TRUE(mountsAre(ice, {{"/principal", true}, {"/movil", false}, {"/reserva", true}})) << bus.value("Registro");
  EXPECT_TRUE(bus.listed("\tConectar el servidor 2\t")) << bus.list();
  // A running output's settings stay as they went out, and none is removed
  // while any runs.
  EXPECT_EQ(statesOf("Editar el servidor 3").find("enabled"), std::string::npos) << statesOf("Editar el servidor 3");
  EXPECT_NE(statesOf("Editar el servidor 2").find("enabled"), std::string::npos) << statesOf("Editar el servidor 2");
  EXPECT_EQ(statesOf("Quitar el servidor 2").find("enabled"), std::string::npos) << statesOf("Quitar el servidor 2");

  for (const char* theme : {"dia", "noche"}) {
    test::picture(desk, std::string("servidores-96dpi-") + theme + ".png");
    bus.press("Modo día / noche");
  }

  // Output 2, now off air, goes out in Ogg Opus and encrypted: chosen with
  // the keyboard in its form, the row says so.
  EXPECT_EQ(bus.press("Editar el servidor 2"), "ok");
  ASSERT_TRUE(bus.shows("Conexión cifrada (TLS)")) << bus.list();
  p.click("Formato", "combo box");
  std::this_thread::sleep_for(300ms);
  desk.xdotool("key Down Down Return");
  ASSERT_TRUE(bus.comboShows("Ogg Opus")) << bus.list();
  // 64 kbps is one of Opus's qualities too: it stays.
  EXPECT_TRUE(bus.comboShows("64 kbps")) << bus.list();
  // The authority's field (not its label) opens with encryption.
  const auto authority = [&](const char* states) {
    return bus.list().find(std::string("text\tAutoridad (CA)\t") + states + "\t") != std::string::npos;
  };
  EXPECT_TRUE(authority("focusable,showing")) << bus.list();
  EXPECT_EQ(bus.press("Conexión cifrada (TLS)"), "ok");
  EXPECT_NE(statesOf("Conexión cifrada (TLS)").find("checked"), std::string::npos);
  EXPECT_TRUE(test::waitUntil([&] { return authority("focusable,enabled,showing"); }, 3000ms)) << bus.list();
  for (const char* theme : {"dia", "noche"}) {
    test::picture(desk, std::string("servidor-formato-96dpi-") + theme + ".png");
    if (std::string(theme) == "noche") break;
    // The form takes the theme it opens in: saved, and opened again at night.
    EXPECT_EQ(bus.press("Guardar"), "ok");
    ASSERT_TRUE(bus.shows("Formato del servidor 2: Ogg Opus 64 kbps · Cifrada")) << bus.list();
    bus.press("Modo día / noche");
    EXPECT_EQ(bus.press("Editar el servidor 2"), "ok");
    ASSERT_TRUE(bus.comboShows("Ogg Opus")) << bus.list();
  }
  EXPECT_EQ(bus.press("Cancelar"), "ok");
  bus.press("Modo día / noche");

  // Output 1's format is chosen here too, off air, and reaches the main
  // window's form: its quality list and the encoder line follow it.
  EXPECT_EQ(bus.press("Desconectar el servidor 1"), "ok");
  EXPECT_EQ(bus.press("Desconectar el servidor 3"), "ok");
  ASSERT_TRUE(mountsAre(ice, {{"/principal", false}, {"/reserva", false}})) << bus.value("Registro");
  ASSERT_TRUE(test::waitUntil([&] { return statesOf("Editar el servidor 1").find("enabled") != std::string::npos; },
                              5000ms));
  EXPECT_EQ(bus.press("Editar el servidor 1"), "ok");
  ASSERT_TRUE(bus.shows("Conexión cifrada (TLS)")) << bus.list();
  p.click("Formato", "combo box");
  std::this_thread::sleep_for(300ms);
  desk.xdotool("key Down Return");
  ASSERT_TRUE(bus.comboShows("Ogg Vorbis")) << bus.list();
  EXPECT_EQ(bus.press("Guardar"), "ok");
  EXPECT_TRUE(bus.shows("Formato del servidor 1: Ogg Vorbis 128 kbps")) << bus.list();
  EXPECT_TRUE(bus.listed("Ogg Vorbis 128 kbps · 44.1 kHz estéreo")) << bus.list();

  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.waitExit(8000ms), 0) << p.log();
  const nlohmann::json saved = p.saved();
  ASSERT_EQ(saved["Outputs"].size(), 2u) << saved.dump(2);
  EXPECT_EQ(saved["Outputs"][0]["Mount"], "/movil");
  EXPECT_EQ(saved["Outputs"][1]["On"], false);
  // The new fields are stored where they differ from their defaults only.
  EXPECT_EQ(saved["Outputs"][0]["Format"], "opus");
  EXPECT_EQ(saved["Outputs"][0]["TLS"], true);
  EXPECT_FALSE(saved["Outputs"][1].contains("Format")) << saved.dump(2);
  EXPECT_FALSE(saved["Outputs"][1].contains("TLS"));
  EXPECT_EQ(saved["Server"]["Format"], "vorbis");
  EXPECT_FALSE(saved["Server"].contains("TLS"));
  EXPECT_FALSE(saved["Server"].contains("CAFile"));
}

// The window on air at 144 DPI (a 1.5 scale), day and night, beside the
// main window: pictures for a person to look at.
TEST(WindowServers, ScreenshotsAt144Dpi) {
  if (!test::haveDesktop() || !test::havePulse() || !test::haveIcecast()) return;
  test::PulseDaemon pulse;
  ASSERT_TRUE(pulse.start()) << pulse.error();
  IcecastServer ice;
  ASSERT_TRUE(ice.Start());
  test::Desktop desk;
  ASSERT_TRUE(desk.start(2600, 1100)) << desk.error();
  test::Presenter p(desk, pulse, "QT_SCALE_FACTOR=1.5");
  threeServers(p, ice);
  ASSERT_TRUE(p.start()) << p.log();
  const Bus bus{desk};
  EXPECT_EQ(bus.press("CONECTAR"), "ok");
  EXPECT_EQ(bus.press("Servidores"), "ok");
  ASSERT_TRUE(bus.listed("Estado del servidor 2: ● AL AIRE")) << bus.list();
  const std::string window = desk.xdotool("search --name '^Servidores$'");
  if (!window.empty()) desk.xdotool("windowmove " + window.substr(0, window.find('\n')) + " 1510 0");
  for (const char* theme : {"dia", "noche"}) {
    test::picture(desk, std::string("servidores-144dpi-") + theme + ".png");
    // Output 3's form (off air), in the same theme.
    EXPECT_EQ(bus.press("Editar el servidor 3"), "ok");
    ASSERT_TRUE(bus.shows("Conexión cifrada (TLS)")) << bus.list();
    test::picture(desk, std::string("servidor-formato-144dpi-") + theme + ".png");
    EXPECT_EQ(bus.press("Cancelar"), "ok");
    bus.press("Modo día / noche");
  }
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.waitExit(8000ms), 0) << p.log();
}

}  // namespace
}  // namespace zc
