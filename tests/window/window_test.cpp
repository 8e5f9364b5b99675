// The real program as a person uses it: `zorzalcast` on a private X server
// with a private PulseAudio and a real Icecast, clicked and keyed from
// outside with xdotool, and read and pressed through the accessibility bus
// the way a screen reader does.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "media/source.h"
#include "media/test_audio.h"
#include "tests/support/desktop.h"
#include "tests/support/presenter.h"
#include "tests/support/silent_server.h"
#include "tests/support/icecast.h"
#include "tests/support/listener.h"
#include "tests/support/pulse.h"
#include "tests/support/tempdir.h"
#include "tests/support/tone.h"

extern char** environ;

namespace zc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Desktop;
using test::IcecastServer;
using test::TempDir;

using test::kAppName;
using test::Presenter;
constexpr const char* kWindowApp = kAppName;

using test::toneLevel;

struct Rig {
  test::PulseDaemon pulse;
  IcecastServer ice;
  Desktop desk;
  bool start(int width = 1280, int height = 800) {
    if (!pulse.start()) {
      ADD_FAILURE() << pulse.error();
      return false;
    }
    if (!ice.Start()) return false;
    if (!desk.start(width, height)) {
      ADD_FAILURE() << desk.error();
      return false;
    }
    return true;
  }
  void server(Presenter& p) const {
    p.cfg["Server"] = {{"Host", "127.0.0.1"},
                       {"Port", ice.Port()},
                       {"Password", IcecastServer::kSourcePassword},
                       {"Mount", "/stream"}};
  }
};

bool haveWindowRig() { return test::haveDesktop() && test::havePulse() && test::haveIcecast(); }

bool onAir(const IcecastServer& ice) {
  return test::waitUntil([&] { return ice.Get("/status-json.xsl").find("\"listenurl\"") != std::string::npos; },
                         10000ms);
}

TEST(Window, OnAirTalkRecordAndClose) {
  if (!haveWindowRig()) return;
  Rig rig;
  ASSERT_TRUE(rig.start());
  Presenter p(rig.desk, rig.pulse);
  rig.server(p);
  p.addTrack("musica.wav", 120, 440);
  ASSERT_TRUE(p.start()) << p.log();

  // A second copy brings the first to the front and leaves at once.
  {
    const std::string cmd = "env " + p.env() + " " + ZC_APP_PATH + " >/dev/null 2>&1";
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(test::run(cmd), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(::kill(p.pid, 0), 0) << "the first copy must still run";
  }

  // The station name, typed as a person types it.
  p.click("Nombre", "text");
  rig.desk.xdotool("type --delay 20 'Radio Zorzal'");

  p.click("Reproducir / Pausa");
  p.click("CONECTAR");
  ASSERT_TRUE(onAir(rig.ice)) << p.log();
  std::this_thread::sleep_for(1500ms);
  const auto music = test::listen(rig.ice, 2500ms);
  ASSERT_GT(music.size(), 44100u) << p.log();
  const double music440 = toneLevel(music, 440);
  EXPECT_GT(music440, 1000) << "the playlist should be on air";
  const double quiet1k = toneLevel(music, 1000);
  EXPECT_LT(quiet1k, music440 / 10) << "nobody talks yet";

  // Hold the space bar with the focus on the playlist: the voice (the rig's
  // 1 kHz microphone) goes on air and the music ducks.
  p.click("Lista de reproducción", "table");
  rig.desk.xdotool("keydown space");
  std::this_thread::sleep_for(1000ms);
  // A new listener first gets the server's burst of what went out before:
  // judge only the last three seconds, which are surely live. The rig's
  // microphone delivers its sound in bursts (a sine source with nothing
  // asking it for low latency), so the voice is judged by its loudest
  // quarter second and the music by the whole stretch.
  auto talk = test::listen(rig.ice, 4500ms);
  rig.desk.xdotool("keyup space");
  const size_t live = 6 * kSampleRate;  // 3 s of stereo samples
  ASSERT_GT(talk.size(), live);
  talk.erase(talk.begin(), talk.end() - static_cast<long>(live));
  double voice = 0;
  const size_t quarter = kSampleRate / 2;  // 0.25 s of stereo samples
  for (size_t at = 0; at + quarter <= talk.size(); at += quarter / 2)
    voice = std::max(voice, toneLevel({talk.begin() + static_cast<long>(at), talk.begin() + static_cast<long>(at + quarter)}, 1000));
  // The rig's microphone is a quiet sine: it must stand far above what the
  // same frequency measured before anyone talked.
  EXPECT_GT(voice, std::max(150.0, 20 * quiet1k)) << "the voice should be on air\n"
                                                 << rig.desk.atspi(std::string("value ") + kWindowApp + " Registro");
  EXPECT_LT(toneLevel(talk, 440), music440 * 0.5) << "the music should duck while talking";

  // Record a few seconds.
  p.click("Grabar");
  std::this_thread::sleep_for(3000ms);
  p.click("Grabar");

  // Close the window as a window manager would. It takes well under a
  // second here (settings written and synced, recording finished, stream
  // ended, devices closed), but a disk that other work keeps busy has made
  // the settings' fsync alone take many seconds: the limit is generous, and
  // a slow close is reported with where it waited.
  const auto closing = std::chrono::steady_clock::now();
  const std::string closeCmd = std::string("/usr/bin/python3 ") + ZC_TESTS_DIR + "/gui/close_window.py " + p.window;
  const std::string sent = rig.desk.capture(closeCmd);
  int closed = p.waitExit(5000ms);
  if (closed == -1) {
    // Where it waits: its windows (a dialog in front would hold the close
    // back) and what each of its threads waits for in the kernel (a disk
    // busy with other work has held the settings' fsync for many seconds).
    std::cout << "cierre lento (ventana " << p.window << ", pedido: '" << sent << "'); ventanas:\n"
              << rig.desk.capture(std::string("/usr/bin/python3 ") + ZC_TESTS_DIR + "/gui/windows.py " +
                                  std::to_string(p.pid))
              << "hilos:\n"
              << test::tasksReport(p.pid) << "registro:\n"
              << p.log();
    closed = p.waitExit(20000ms);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - closing;
  std::cout << "cierre: " << took.count() << " s\n";
  // The first request closes it: the helper syncs with the X server before
  // it hangs up, so its request is never dropped on the way.
  EXPECT_EQ(closed, 0) << p.log();
  // Past 10 s of finishing the recording, the stream and the devices the
  // program's own watchdog ends it; that must not be what happened here.
  EXPECT_EQ(p.log().find("el cierre tardó demasiado"), std::string::npos) << p.log();
  // A slow close says where its time went.
  if (took > 1500ms) std::cout << p.log();

  const json saved = p.saved();
  ASSERT_FALSE(saved.is_discarded());
  EXPECT_EQ(saved["Server"]["Name"], "Radio Zorzal");
  EXPECT_EQ(saved["Server"]["Host"], "127.0.0.1");
  ASSERT_EQ(saved["Playlist"].size(), 1u);

  std::vector<std::string> recordings;
  for (const auto& e : std::filesystem::directory_iterator(p.dir.file("grabaciones")))
    recordings.push_back(e.path().string());
  ASSERT_EQ(recordings.size(), 1u);
  auto src = OpenSource(recordings[0]);
  ASSERT_TRUE(src.ok()) << src.error().text;
  EXPECT_GE(src.value()->TotalFrames(), 2 * kSampleRate);
}

TEST(Window, EveryControlIsNamedAndConnectWorksThroughAccessibility) {
  if (!haveWindowRig()) return;
  Rig rig;
  ASSERT_TRUE(rig.start());
  Presenter p(rig.desk, rig.pulse);
  rig.server(p);
  p.addTrack("musica.wav", 30, 440);
  ASSERT_TRUE(p.start()) << p.log();

  const std::string listing = rig.desk.atspi(std::string("list ") + kWindowApp);
  std::set<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const size_t a = line.find('\t');
    const size_t b = line.find('\t', a + 1);
    if (a != std::string::npos && b != std::string::npos) names.insert(line.substr(a + 1, b - a - 1));
  }
  for (const char* name :
       {"CONECTAR", "HABLAR", "MIC FIJO", "Música", "Parlantes", "Repetir lista", "Bajar música al hablar",
        "Escucharme (audífonos)", "Silenciar mis parlantes", "Reconectar automáticamente", "Anterior",
        "Reproducir / Pausa", "Detener", "Siguiente", "Grabar", "Buscar actualizaciones", "Servidor", "Puerto",
        "Montaje", "Usuario", "Contraseña", "Nombre", "Tipo", "Calidad", "Entrada", "Salida", "Volumen general",
        "Volumen mic", "Procesador (apagado)", "Efectos de micrófono", "Lista de reproducción", "Registro", "Agregar",
        "Quitar", "Subir", "Bajar", "Vaciar", "Volumen y fundidos…", "Archivo y registro", "Alarma de silencio"})
    EXPECT_TRUE(names.count(name)) << "no accessible control named «" << name << "»\n" << listing;

  // The recordings box (the record button's right click) answers in Spanish
  // with the buttons its text names, whatever the desktop's language.
  const std::string rec = rig.desk.atspi(std::string("center ") + kWindowApp + " Grabar");
  rig.desk.xdotool("mousemove " + rec + " click 3");
  std::string box;
  EXPECT_TRUE(test::waitUntil(
      [&] { return (box = rig.desk.atspi(std::string("list ") + kWindowApp)).find("push button\tCancelar") != std::string::npos; },
      5000ms))
      << box;
  EXPECT_NE(box.find("push button\tSí\t"), std::string::npos) << box;
  EXPECT_NE(box.find("push button\tNo\t"), std::string::npos) << box;
  EXPECT_EQ(box.find("Cancel\t"), std::string::npos) << box;
  EXPECT_EQ(rig.desk.atspi(std::string("press ") + kWindowApp + " Cancelar"), "ok");

  EXPECT_EQ(rig.desk.atspi(std::string("press ") + kWindowApp + " CONECTAR"), "ok");
  EXPECT_TRUE(onAir(rig.ice)) << rig.desk.atspi(std::string("value ") + kWindowApp + " Registro") << "\n"
                              << rig.desk.atspi(std::string("list ") + kWindowApp) << rig.ice.ErrorLog();
  // The button now says what it will do.
  EXPECT_TRUE(test::waitUntil(
      [&] { return rig.desk.atspi(std::string("list ") + kWindowApp).find("DESCONECTAR") != std::string::npos; },
      5000ms));

  // Stopped for two seconds (as a suspended computer is): the sound card
  // resumes without a word, so the program says it.
  ::kill(p.pid, SIGSTOP);
  std::this_thread::sleep_for(2000ms);
  ::kill(p.pid, SIGCONT);
  const auto logBox = [&] { return rig.desk.atspi(std::string("value ") + kWindowApp + " Registro"); };
  EXPECT_TRUE(test::waitUntil([&] { return logBox().find("El reloj de audio estuvo parado 2.") != std::string::npos; },
                              5000ms))
      << logBox();
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.waitExit(5000ms), 0) << p.log();
}

// A sound server that takes the connection and never answers: the window
// still opens at once, and its log says why there is no sound.
TEST(Window, AHungSoundServerNeitherDelaysTheWindowNorGoesUnsaid) {
  if (!test::haveDesktop()) return;
  Desktop desk;
  ASSERT_TRUE(desk.start()) << desk.error();
  TempDir hung;
  const std::string path = hung.file("native");
  test::SilentServer server(path);
  ASSERT_TRUE(server.ok());

  Presenter p(desk, "unix:" + path);
  p.addTrack("musica.wav", 5, 440);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.start()) << p.log();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s);
  EXPECT_TRUE(test::waitUntil(
      [&] {
        return desk.atspi(std::string("value ") + kWindowApp + " Registro").find("Sin servidor de sonido (") !=
               std::string::npos;
      },
      12000ms))
      << desk.atspi(std::string("value ") + kWindowApp + " Registro");
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.waitExit(15000ms), 0) << p.log();
}

// Screenshots for a person to look at: day and night, at 96 and 144 DPI.
// Dead air while recording: the indicator turns crimson and counts the
// silence, a screen reader reads it, and the desktop's notification service
// hears of it; when sound returns, all three say so.
TEST(Window, DeadAirRaisesTheAlarmAndSoundEndsIt) {
  if (!haveWindowRig()) return;
  Rig rig;
  ASSERT_TRUE(rig.start());
  const TempDir tmp;
  const std::string notes = tmp.file("notificaciones.jsonl");
  ASSERT_TRUE(rig.desk.startNotifications(notes));
  Presenter p(rig.desk, rig.pulse);
  rig.server(p);
  p.cfg["Silence"] = {{"Seconds", 5}};
  p.addTrack("musica.wav", 60, 440);
  ASSERT_TRUE(p.start()) << p.log();
  const auto indicator = [&] {
    return rig.desk.atspi(std::string("describe ") + kWindowApp + " " + test::shellQuote("Estado del aire"));
  };
  EXPECT_EQ(indicator(), "DESCONECTADO");

  // Recording with nothing playing: the programme is silent and goes somewhere.
  p.click("Grabar");
  ASSERT_TRUE(test::waitUntil([&] { return indicator().rfind("SILENCIO AL AIRE 00:0", 0) == 0; }, 12000ms))
      << indicator() << "\n" << p.log();
  // It counts from the start of the silence, second by second.
  ASSERT_TRUE(test::waitUntil([&] { return indicator() == "SILENCIO AL AIRE 00:07"; }, 4000ms)) << indicator();
  const auto logBox = [&] { return rig.desk.atspi(std::string("value ") + kWindowApp + " Registro"); };
  EXPECT_NE(logBox().find("Silencio al aire: no sale sonido desde hace 5 s."), std::string::npos) << logBox();

  // The indicator's colour, in the band above its text.
  const std::string shot = tmp.file("silencio.png");
  ASSERT_TRUE(rig.desk.screenshot(shot));
  std::filesystem::create_directories(ZC_SCREENSHOT_DIR);
  std::filesystem::copy_file(shot, std::string(ZC_SCREENSHOT_DIR) + "/ventana-silencio-96dpi-dia.png",
                             std::filesystem::copy_options::overwrite_existing);
  const std::string box = rig.desk.atspi(std::string("list ") + kWindowApp);
  const size_t row = box.find("\tEstado del aire\t");
  ASSERT_NE(row, std::string::npos) << box;
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(box.c_str() + box.find('\t', row + 17) + 1, "%d,%d,%d,%d", &x, &y, &w, &h), 4);
  const std::string pixel = rig.desk.capture("convert " + shot + " -crop 1x1+" + std::to_string(x + w / 2) + "+" +
                                             std::to_string(y + 5) + " -depth 8 txt:- | tail -1");
  EXPECT_NE(pixel.find("(190,24,93"), std::string::npos) << pixel;

  const auto readNotes = [&] {
    const auto bytes = test::readFile(notes);
    return std::string(bytes.begin(), bytes.end());
  };
  std::string seen;
  ASSERT_TRUE(test::waitUntil([&] { return (seen = readNotes()).find('\n') != std::string::npos; }, 5000ms));
  const json first = json::parse(seen.substr(0, seen.find('\n')));
  EXPECT_EQ(first["app"], "Zorzalcast");
  EXPECT_EQ(first["summary"], "Silencio al aire");
  EXPECT_EQ(first["body"], "Silencio al aire: no sale sonido desde hace 5 s.");
  EXPECT_EQ(first["urgency"], 2);

  // Sound again: the alarm ends within half a second of programme, and its
  // notification takes the place of the first.
  p.click("Reproducir / Pausa");
  ASSERT_TRUE(test::waitUntil([&] { return indicator() == "DESCONECTADO"; }, 3000ms)) << indicator();
  ASSERT_TRUE(test::waitUntil(
      [&] {
        seen = readNotes();
        return std::count(seen.begin(), seen.end(), '\n') == 2;
      },
      5000ms))
      << seen;
  const json second = json::parse(seen.substr(seen.find('\n') + 1, seen.rfind('\n') - seen.find('\n') - 1));
  EXPECT_EQ(second["summary"], "Vuelve el sonido al aire");
  EXPECT_EQ(second["body"].get<std::string>().rfind("Vuelve el sonido al aire tras ", 0), 0u) << second;
  EXPECT_EQ(second["urgency"], 1);
  EXPECT_EQ(second["replaces"], 1) << "the end replaces the start";
  EXPECT_NE(logBox().find("Vuelve el sonido al aire tras "), std::string::npos) << logBox();

  p.click("Grabar");
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.waitExit(10000ms), 0) << p.log();
}

TEST(Window, Screenshots) {
  if (!haveWindowRig()) return;
  const std::string folder = std::string(ZC_SCREENSHOT_DIR);
  std::filesystem::create_directories(folder);
  for (const char* scale : {"1", "1.5"}) {
    Rig rig;
    ASSERT_TRUE(rig.start(1600, 1250));
    Presenter p(rig.desk, rig.pulse, std::string("QT_SCALE_FACTOR=") + scale);
    rig.server(p);
    p.addTrack("Artista - Canción de prueba.wav", 30, 440);
    p.addTrack("Otra canción.wav", 20, 660);
    ASSERT_TRUE(p.start()) << p.log();
    // Something playing, so the meter, the progress bar and the current row
    // show in the pictures.
    const std::string row = rig.desk.atspi(std::string("center ") + kWindowApp + " " +
                                           test::shellQuote("Artista - Canción de prueba") + " " +
                                           test::shellQuote("table cell"));
    rig.desk.xdotool("mousemove " + row + " click --repeat 2 --delay 80 1");
    const std::string dpi = std::string(scale) == "1" ? "96" : "144";
    for (const char* theme : {"dia", "noche"}) {
      std::this_thread::sleep_for(700ms);
      const std::string file = folder + "/ventana-" + dpi + "dpi-" + theme + ".png";
      ASSERT_TRUE(rig.desk.screenshot(file));
      std::cout << "captura: " << file << "\n";
      // The 1000 x 690 it opens with, scaled: the sections fit it.
      const std::string geometry = rig.desk.xdotool("getwindowgeometry --shell " + p.window);
      const double k = std::stod(scale);
      const int w = std::stoi(geometry.substr(geometry.find("WIDTH=") + 6));
      const int h = std::stoi(geometry.substr(geometry.find("HEIGHT=") + 7));
      EXPECT_NEAR(w, 1000 * k, 1);
      EXPECT_NEAR(h, 690 * k, 1);
      // Both processing windows in this theme, beside the main window.
      const auto list = [&] { return rig.desk.atspi(std::string("list ") + kWindowApp); };
      for (const auto& [button, shows, name] : {std::tuple{"Procesador (apagado)", "Banda de 1 kHz", "procesador"},
                                                 std::tuple{"Efectos de micrófono", "Efectos activos", "microfono"}}) {
        rig.desk.atspi(std::string("press ") + kWindowApp + " " + test::shellQuote(button));
        ASSERT_TRUE(test::waitUntil([&] { return list().find(shows) != std::string::npos; }, 5000ms)) << button;
        std::this_thread::sleep_for(400ms);
        const std::string shot = folder + "/" + name + "-" + dpi + "dpi-" + theme + ".png";
        ASSERT_TRUE(rig.desk.screenshot(shot));
        std::cout << "captura: " << shot << "\n";
        rig.desk.atspi(std::string("press ") + kWindowApp + " Cerrar");
        ASSERT_TRUE(test::waitUntil([&] { return list().find(shows) == std::string::npos; }, 5000ms)) << button;
      }
      rig.desk.atspi(std::string("press ") + kWindowApp + " " + test::shellQuote("Modo día / noche"));
    }
    ::kill(p.pid, SIGTERM);
    EXPECT_EQ(p.waitExit(5000ms), 0) << p.log();
  }
}

}  // namespace
}  // namespace zc
