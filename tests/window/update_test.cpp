// Updating the real program as a presenter does: `zorzalcast` installed into
// a folder of its own, on air to a real Icecast and playing the third song,
// asks a local update service (HTTPS, with an authority made here) from its
// update button, installs the patch, restarts itself with "--actualizado",
// and the new copy goes back on air with the same song by itself.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "tests/support/desktop.h"
#include "tests/support/httpserver.h"
#include "tests/support/icecast.h"
#include "tests/support/listener.h"
#include "tests/support/presenter.h"
#include "tests/support/pulse.h"
#include "tests/support/tempdir.h"
#include "tests/support/tone.h"
#include "update/download.h"
#include "update/test_zip.h"

namespace zc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kAppName;
using test::Presenter;

using test::toneLevel;

// The program installed as a user installs it (stripped, as the package
// ships it) into a fresh prefix.
bool installInto(const std::string& prefix) {
  return test::run("cmake --install " + test::shellQuote(ZC_BUILD_DIR) + " --strip --prefix " +
                   test::shellQuote(prefix) + " >/dev/null") == 0;
}

// The running processes whose program is `exe`.
std::vector<pid_t> runningAs(const std::string& exe) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(e.path() / "exe", ec).string() == exe) found.push_back(std::stoi(name));
  }
  return found;
}

std::string commandLine(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  for (char& c : s)
    if (c == '\0') c = ' ';
  return s;
}

// Gone, or a zombie nobody reaps (the updated copy is not our child).
bool ended(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
}

// Stops a process that is not our child, by its PID.
struct Stopper {
  pid_t pid = -1;
  ~Stopper() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!test::waitUntil([&] { return ended(pid); }, 8000ms)) ::kill(pid, SIGKILL);
  }
};

// The update service: an offer of version 1.4 as a patch, then (once the
// patch has been fetched) no update, as the service would tell version 1.4.
struct UpdateService {
  test::TestAuthority ca;
  std::string patch;  // the archive's bytes
  std::string sha;
  std::mutex mu;
  bool fetched = false;
  test::HttpServer server{[this](const test::HttpRequest& r) {
                            test::HttpReply reply;
                            std::lock_guard lock(mu);
                            if (r.path == "/actualizar.php") {
                              reply.body = fetched ? R"({"ok":true,"hay":false})"
                                                   : R"({"ok":true,"hay":true,"version":"1.4",)"
                                                     R"("notas":[{"version":"1.4","agregado":["Actualizaciones desde la ventana"],)"
                                                     R"("corregido":["El título vuelve al aire con la canción"]}],)"
                                                     R"("parche":{"url":"/descargas/parche.zip","sha256":")" +
                                                         sha + R"(","electron":""}})";
                            } else if (r.path == "/descargas/parche.zip") {
                              fetched = true;
                              reply.body = patch;
                            } else {
                              reply.status = 404;
                              reply.reason = "Not Found";
                            }
                            return reply;
                          },
                          &ca};
  // The environment that points the program at this service.
  std::string env(const test::TempDir& dir) {
    ca.writeCaFile(dir.file("ca.pem"));
    return "ZORZALCAST_UPDATE_URL=" + server.url("/actualizar.php") + " ZORZALCAST_UPDATE_CA=" + dir.file("ca.pem");
  }
};

// A patch carrying `program` under a manifest for version 1.4.
void makePatch(UpdateService& service, const std::string& program, const test::TempDir& dir) {
  const auto bytes = test::readFile(program);
  test::writeZip(dir.file("parche.zip"), {{"parche.json", test::manifest("zorzalcast", "1.4")},
                                          {"zorzalcast", std::string(bytes.begin(), bytes.end())}});
  const auto zip = test::readFile(dir.file("parche.zip"));
  service.patch.assign(zip.begin(), zip.end());
  service.sha = sha256File(dir.file("parche.zip")).value();
}

bool haveRig() { return test::haveDesktop() && test::havePulse() && test::haveIcecast(); }

// The whole round trip in one test: it is the costly one (about 25 s).
TEST(Update, FromTheButtonBackOnAirWithTheSameSong) {
  if (!haveRig()) return;
  test::PulseDaemon pulse;
  ASSERT_TRUE(pulse.start()) << pulse.error();
  test::IcecastServer ice;
  ASSERT_TRUE(ice.Start());
  test::Desktop desk;
  ASSERT_TRUE(desk.start()) << desk.error();

  test::TempDir work;
  const std::string prefix = work.file("prefijo");
  ASSERT_TRUE(installInto(prefix));
  const std::string exe = prefix + "/bin/zorzalcast";
  UpdateService service;
  makePatch(service, exe, work);

  Presenter p(desk, pulse, service.env(work));
  p.program = exe;
  p.cfg["Server"] = {{"Host", "127.0.0.1"},
                     {"Port", ice.Port()},
                     {"Password", test::IcecastServer::kSourcePassword},
                     {"Mount", "/stream"}};
  p.addTrack("Uno.wav", 120, 440);
  p.addTrack("Dos.wav", 120, 550);
  p.addTrack("Tres.wav", 120, 660);
  ASSERT_TRUE(p.start()) << p.log();

  // The third song, chosen with the keyboard, on air.
  p.click("Lista de reproducción", "table");
  desk.xdotool("key ctrl+Home Down Down Return");
  p.click("CONECTAR");
  ASSERT_TRUE(test::waitUntil([&] { return ice.Get("/status-json.xsl").find("\"listenurl\"") != std::string::npos; },
                              10000ms))
      << p.log();
  ASSERT_TRUE(test::showsTitle(ice, "Tres")) << test::statusTitle(ice);

  // The update button asks; the window offers; "Actualizar ahora" installs.
  p.click("Buscar actualizaciones");
  const std::string install = std::string("center ") + kAppName + " " + test::shellQuote("Actualizar ahora");
  ASSERT_TRUE(test::waitUntil([&] { return !desk.atspi(install).empty(); }, 10000ms))
      << desk.atspi(std::string("value ") + kAppName + " Registro");
  const auto clicked = std::chrono::steady_clock::now();
  p.click("Actualizar ahora");

  // The old copy closes through its normal shutdown; the new one, started
  // with "--actualizado", waits for it and takes over.
  const int oldStatus = p.waitExit(15000ms);
  EXPECT_EQ(oldStatus, 0) << p.log();
  Stopper fresh;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const auto pids = runningAs(exe);
        if (!pids.empty()) fresh.pid = pids.front();
        return !pids.empty();
      },
      10000ms))
      << p.log();
  EXPECT_EQ(commandLine(fresh.pid), exe + " --actualizado ");

  // Back on air with the same song, by itself. Icecast may still list the
  // old copy's source for a moment after it left: the new copy's own word
  // comes first.
  const std::string logBox = std::string("value ") + kAppName + " Registro";
  ASSERT_TRUE(test::waitUntil(
      [&] { return desk.atspi(logBox).find("Volviendo al aire después de la actualización…") != std::string::npos; },
      20000ms))
      << p.log() << desk.atspi(logBox);
  ASSERT_TRUE(test::waitUntil(
      [&] {
        return ice.Get("/status-json.xsl").find("\"listenurl\"") != std::string::npos && test::statusTitle(ice) == "Tres";
      },
      20000ms))
      << p.log() << test::statusTitle(ice);
  const std::chrono::duration<double> roundTrip = std::chrono::steady_clock::now() - clicked;
  std::cout << "actualización, del clic al aire otra vez: " << roundTrip.count() << " s\n";
  std::this_thread::sleep_for(1500ms);
  const auto heard = test::listen(ice, 2500ms);
  ASSERT_GT(heard.size(), 44100u);
  EXPECT_GT(toneLevel(heard, 660), 1000) << "the third song should be on air";
  EXPECT_LT(toneLevel(heard, 440), toneLevel(heard, 660) / 10);

  // The record is gone, and so is the replaced program.
  const nlohmann::json saved = p.saved();
  ASSERT_FALSE(saved.is_discarded());
  EXPECT_FALSE(saved.contains("Resume")) << saved.dump();
  EXPECT_TRUE(test::waitUntil([&] { return !fs::exists(prefix + "/bin/zorzalcast.old"); }, 6000ms));
  EXPECT_TRUE(fs::exists(exe));
}

// The update window for a person to look at, day and night, at 96 and 144
// DPI; it opens from the button and leaves with Escape.
TEST(Update, WindowScreenshots) {
  if (!test::haveDesktop() || !test::havePulse()) return;
  const std::string folder = std::string(ZC_SCREENSHOT_DIR);
  fs::create_directories(folder);
  test::PulseDaemon pulse;
  ASSERT_TRUE(pulse.start()) << pulse.error();
  test::TempDir work;
  UpdateService service;
  service.sha = std::string(64, '0');
  for (const char* scale : {"1", "1.5"}) {
    test::Desktop desk;
    ASSERT_TRUE(desk.start(1600, 1250)) << desk.error();
    Presenter p(desk, pulse, service.env(work) + " QT_SCALE_FACTOR=" + scale);
    ASSERT_TRUE(p.start()) << p.log();
    const std::string dpi = std::string(scale) == "1" ? "96" : "144";
    // The class the launcher entry's StartupWMClass names, so docks match the
    // window to its entry.
    EXPECT_NE(desk.xdotool("search --classname '^zorzalcast$'"), "");
    for (const char* theme : {"dia", "noche"}) {
      // Pressed through the accessibility bus: under QT_SCALE_FACTOR the
      // positions it reports are not the screen's.
      desk.atspi(std::string("press ") + kAppName + " " + test::shellQuote("Buscar actualizaciones"));
      std::string dialog;
      ASSERT_TRUE(test::waitUntil(
          [&] {
            dialog = desk.xdotool("search --name 'Actualización disponible'");
            return !dialog.empty();
          },
          10000ms));
      dialog = dialog.substr(0, dialog.find('\n'));
      std::this_thread::sleep_for(600ms);
      const std::string listing = desk.atspi(std::string("list ") + kAppName);
      for (const char* name : {"Actualizar ahora", "Más tarde", "Novedades"})
        EXPECT_NE(listing.find(std::string("\t") + name + "\t"), std::string::npos) << name << "\n" << listing;
      const std::string file = folder + "/actualizacion-" + dpi + "dpi-" + theme + ".png";
      ASSERT_TRUE(desk.screenshot(file));
      std::cout << "captura: " << file << "\n";
      const std::string geometry = desk.xdotool("getwindowgeometry --shell " + dialog);
      const double k = std::stod(scale);
      EXPECT_GE(std::stoi(geometry.substr(geometry.find("WIDTH=") + 6)), 440 * k - 1);
      EXPECT_GE(std::stoi(geometry.substr(geometry.find("HEIGHT=") + 7)), 330 * k - 1);
      desk.xdotool("windowfocus --sync " + dialog + " key Escape");
      EXPECT_TRUE(test::waitUntil([&] { return desk.xdotool("search --name 'Actualización disponible'").empty(); },
                                  5000ms));
      desk.atspi(std::string("press ") + kAppName + " " + test::shellQuote("Modo día / noche"));
    }
    ::kill(p.pid, SIGTERM);
    EXPECT_EQ(p.waitExit(5000ms), 0) << p.log();
  }
}

}  // namespace
}  // namespace zc
