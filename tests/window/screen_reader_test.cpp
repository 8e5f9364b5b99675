// A presenter who cannot see the screen runs a show with Orca, Debian's
// screen reader: the real window on a private desktop, sound server and
// Icecast, driven by keys only, with what Orca says read back from its debug
// output at every step. Slow (about a second and a half a key): the walk
// keeps to the steps that prove something.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "tests/support/desktop.h"
#include "tests/support/icecast.h"
#include "tests/support/presenter.h"
#include "tests/support/pulse.h"
#include "tests/support/screen_reader.h"
#include "tests/support/stream_helpers.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::kAppName;
using test::ScreenReader;

struct ReaderRig {
  test::PulseDaemon pulse;
  test::IcecastServer ice;
  test::Desktop desk;
  ScreenReader reader{desk};
  bool start() {
    if (!pulse.start()) {
      ADD_FAILURE() << pulse.error();
      return false;
    }
    if (!ice.Start()) return false;
    if (!desk.start()) {
      ADD_FAILURE() << desk.error();
      return false;
    }
    if (!reader.start()) {
      ADD_FAILURE() << reader.error();
      return false;
    }
    return true;
  }
};

bool haveReaderRig() {
  return test::haveDesktop() && test::havePulse() && test::haveIcecast() && test::haveScreenReader();
}

// Focus changes Orca was told of for table cells, from a step's log.
int cellFocusEvents(const ScreenReader::Said& s) {
  int n = 0;
  for (size_t at = 0; (at = s.log.find("EVENT MANAGER: object:state-changed:focused for [table cell", at)) !=
                      std::string::npos;
       ++at)
    ++n;
  return n;
}

TEST(ScreenReader, ABlindPresenterRunsAShowByKeys) {
  if (!haveReaderRig()) return;
  ReaderRig rig;
  ASSERT_TRUE(rig.start());
  test::Presenter p(rig.desk, rig.pulse);
  p.cfg["Server"] = {{"Host", "127.0.0.1"},
                     {"Port", rig.ice.Port()},
                     {"Password", test::IcecastServer::kSourcePassword},
                     {"Mount", "/stream"}};
  // Nothing plays at first: the dead-air alarm would talk over the walk.
  p.cfg["Silence"] = {{"Alarm", false}};
  p.addTrack("uno.wav", 120, 440);
  p.addTrack("dos.wav", 120, 660);
  ASSERT_TRUE(p.start()) << p.log();
  ScreenReader& orca = rig.reader;
  // On a failure, Orca's own account of it (events and timings) is kept.
  struct KeepLog {
    ScreenReader& reader;
    ~KeepLog() {
      if (!::testing::Test::HasFailure()) return;
      std::filesystem::create_directories(ZC_SCREENSHOT_DIR);
      test::writeFile(std::string(ZC_SCREENSHOT_DIR) + "/orca-debug.log", reader.debugFile());
      std::cout << "Orca's debug file: " << ZC_SCREENSHOT_DIR << "/orca-debug.log\n";
    }
  } keepLog{orca};

  // One step: keys, what Orca must say, and what it said for the failure.
  const auto step = [&](const std::string& keys, const std::string& expect) {
    ScreenReader::Said s = orca.step(keys, expect);
    EXPECT_TRUE(s.has(expect)) << keys << ": expected \"" << expect << "\", heard:\n" << s.text();
    return s;
  };
  // Without a window manager a closed dialog leaves no window focused.
  const auto refocus = [&] { step("windowfocus --sync " + p.window, "Transmisor de radio"); };

  // The window opens on the playlist; Orca reads it, and has settled in the
  // program before the first key.
  ScreenReader::Said opened = orca.listen("Lista de reproducción", 20000ms, 3000ms);
  ASSERT_TRUE(opened.has("Lista de reproducción")) << orca.transcript();
  // Orca's first keys in a program it has just met were sometimes dropped
  // while it was still loading (focus changes went unsaid on a loaded
  // machine): a key that moves nothing first.
  orca.step("key shift", "mayúsculas", 8000ms, 1500ms);

  // Backwards to the connect button.
  step("key shift+Tab", "Modo día / noche");
  step("key shift+Tab", "Buscar actualizaciones");
  step("key shift+Tab", "Alarma de silencio");
  step("key shift+Tab", "Archivo y registro");
  step("key shift+Tab", "Registro");
  ScreenReader::Said s = step("key shift+Tab", "CONECTAR");
  EXPECT_TRUE(s.has("botón")) << s.text();

  // Space presses the button the keyboard reached: on air, said aloud.
  s = step("key space", "Al aire");
  EXPECT_FALSE(s.has("Hablando")) << s.text();
  EXPECT_TRUE(test::waitUntil([&] { return rig.ice.Get("/status-json.xsl").find("\"listenurl\"") != std::string::npos; },
                              10000ms));

  // F8 reads the log's newest line without moving focus.
  step("key F8", "Conectado");

  // F9 talks with focus on a button, and says so; letting go closes. (Held
  // down, the X server's auto-repeat would have Orca echo "F9" throughout.)
  s = step("key F9", "Micrófono cerrado");
  EXPECT_TRUE(s.has("Hablando al aire")) << s.text();

  // Forward again to the playlist and on to "Agregar": Return opens the
  // file dialog.
  for (const char* name : {"Registro", "Archivo y registro", "Alarma de silencio", "Buscar actualizaciones", "Modo día / noche",
                           "Lista de reproducción", "Agregar"})
    step("key Tab", name);
  step("key Return", "Agregar audio");
  step("key Escape", "");
  refocus();

  // A switch reached by Tab: Space switches it, nobody talks.
  for (const char* name : {"Quitar", "Subir", "Bajar", "Vaciar", "Volumen y fundidos"}) step("key Tab", name);
  s = step("key Tab", "Repetir lista");
  EXPECT_TRUE(s.has("no marcada")) << s.text();
  s = step("key space", "marcada");
  EXPECT_FALSE(s.has("Hablando")) << s.text();
  EXPECT_FALSE(s.has("no marcada")) << s.text();

  // Play, then the next track: each new track is announced, and focus stays
  // on the button (no table cell is said to take it).
  step("key Tab", "Anterior");
  step("key Tab", "Reproducir / Pausa");
  step("key Return", "Sonando: uno");
  step("key Tab", "Detener");
  step("key Tab", "Siguiente");
  s = step("key Return", "Sonando: dos");
  EXPECT_EQ(cellFocusEvents(s), 0) << s.log;
  EXPECT_FALSE(s.has("tabla")) << s.text();

  // The recordings folder from the keyboard: the Menu key on "Grabar".
  step("key Tab", "Grabar");
  step("key Menu", "Grabaciones");
  step("key Escape", "");
  refocus();

  // The processor: Return opens it; its first switch is named with its
  // state, Space toggles it, a fader speaks its value and unit, and keys move
  // it with its new value said.
  for (const char* name : {"Música", "Parlantes", "Volumen general", "Silenciar mis parlantes",
                           "Efectos de micrófono", "Procesador"})
    step("key Tab", name);
  step("key Return", "");
  std::string proc;
  ASSERT_TRUE(test::waitUntil([&] { return !(proc = rig.desk.xdotool("search --name 'Procesador de audio'")).empty(); }, 5000ms));
  proc = proc.substr(0, proc.find('\n'));
  rig.desk.xdotool("windowmove " + proc + " 0 0");
  step("windowfocus --sync " + proc, "Procesador activo casilla de verificación");
  step("key Tab", "Preset general");
  step("key Tab", "Restablecer todo");
  s = step("key Tab", "Normalización casilla de verificación marcada");
  EXPECT_FALSE(s.has("Nivel de normalización")) << s.text();
  s = step("key space", "no marcada");
  EXPECT_FALSE(s.has("Hablando")) << s.text();
  s = step("key Tab", "Nivel de normalización deslizador");
  EXPECT_TRUE(s.has("-16.0 dB")) << s.text();
  step("key Up", "-15.5");

  // The painted controls of both processing windows, as AT-SPI shows them.
  const std::string tree = rig.desk.atspi(std::string("list ") + kAppName);
  for (const char* row : {"check box\tNormalización\t", "slider\tNivel de normalización\t",
                          "radio button\tEstilo Voz\t", "slider\tTecho del limitador\t"})
    EXPECT_NE(tree.find(row), std::string::npos) << row << "\n" << tree;

  // The microphone effects window: its first switch too, named, checkable.
  EXPECT_EQ(rig.desk.atspi(std::string("press ") + kAppName + " " + test::shellQuote("Efectos de micrófono")), "ok");
  EXPECT_TRUE(test::waitUntil(
      [&] { return rig.desk.atspi(std::string("list ") + kAppName).find("check box\tLimpieza\t") != std::string::npos; },
      5000ms))
      << rig.desk.atspi(std::string("list ") + kAppName);

  std::cout << "What Orca said:\n" << orca.transcript();
}

}  // namespace
}  // namespace zc
