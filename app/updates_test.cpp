/*
 * Runs a whole App against a local HTTPS server to test the update check, the install window and
 * the resume after a restart. The fixture moves the user's folders into a temporary directory and
 * sets the service's address before the App is built. Work comes back from the workers through
 * App::sync, so the tests wait with spinUntil, which lets those posted functions run. What the
 * server answers is shared between test and handler under `mu`. The tests that install replace
 * `place.start`, which records the program and its argument instead of launching them.
 */
#include "app/updates.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/app.h"
#include "media/test_audio.h"
#include "tests/support/httpserver.h"
#include "tests/support/qt_app.h"
#include "tests/support/tempdir.h"
#include "ui/main_window.h"
#include "ui/update_window.h"
#include "update/download.h"
#include "update/test_zip.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;
using test::toneWav;

// A user of their own (as in app_test.cpp) and an update service over HTTPS
// with an authority made here; what it answers is set per step.
class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApp();
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
    setenv("HOME", dir.file("").c_str(), 1);
    // Nothing creates this socket, so a PulseAudio client in the App cannot reach the sound server
    // of the machine running the tests.
    setenv("PULSE_SERVER", ("unix:" + dir.file("no-such-server")).c_str(), 1);
    std::filesystem::create_directories(dir.file("config/Zorzalcast"));
    ca.writeCaFile(dir.file("ca.pem"));
    setenv("ZORZALCAST_UPDATE_URL", server.url("/actualizar.php").c_str(), 1);
    setenv("ZORZALCAST_UPDATE_CA", dir.file("ca.pem").c_str(), 1);
  }
  void TearDown() override {
    // A failed assertion can leave a dialog open. Dialogs go first, while the App and the main
    // window they were opened from still exist.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<UpdateWindow*>(w) || qobject_cast<QMessageBox*>(w)) delete w;
    if (app && app->mw) {
      // Cleared before the shutdown because the delayed close and the final repaint in Updates
      // both check `ready`; work that still arrives then leaves the window alone.
      app->ready = false;
      app->st->shutdown();
      delete app->mw;
      app->mw = nullptr;
    }
    app.reset();
    unsetenv("ZORZALCAST_UPDATE_URL");
    unsetenv("ZORZALCAST_UPDATE_CA");
  }
  // A test that needs settings writes config.json before this call, since start() loads it.
  // Changes to `updates->place` come after it, because the Updates object belongs to the App made
  // here.
  App& started() {
    app = std::make_unique<App>();
    EXPECT_TRUE(app->start({}));
    return *app;
  }
  // Gives false when the limit passes. A condition that is always false makes it a plain wait with
  // events still running, which the tests use for 300 ms to give an unwanted window time to
  // appear.
  static bool spinUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
    return test::spinUntil(cond, limit);
  }
  // Answers the next message box with OK, from a timer: the box runs its own
  // loop. Its text and icon land in *seen.
  static void answerNextBox(std::string* seen) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, seen] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        *seen = box->text().toStdString() + "|" + std::to_string(box->icon());
        box->button(QMessageBox::Ok)->click();
        timer->stop();
        // Deleted from the event loop and not here, because this code runs inside the timer's own
        // timeout signal.
        timer->deleteLater();
        return;
      }
    });
    timer->start(20);
  }
  // What the box said when `check` opened one.
  std::string boxAfter(const std::function<void()>& check) {
    // `check` returns before the box exists, so the box opens while spinUntil runs events and
    // blocks there in its own loop. The timer fires inside that loop, fills `seen` and presses OK,
    // and only then does spinUntil get to look at `seen`. The result is the text, a bar and the
    // icon's number; an empty string means no box was answered within 5 s.
    std::string seen;
    answerNextBox(&seen);
    check();
    spinUntil([&] { return !seen.empty(); });
    return seen;
  }
  // Hidden windows are skipped: one that was closed stays among the top-level widgets until its
  // deferred deletion runs, and must not count as open.
  UpdateWindow* openWindow() const {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* u = qobject_cast<UpdateWindow*>(w); u && u->isVisible()) return u;
    return nullptr;
  }
  QPlainTextEdit* logBox() const { return app->mw->findChild<QPlainTextEdit*>("logTE"); }
  std::string logText() const { return logBox()->toPlainText().toStdString(); }
  // Waits instead of looking once, so a line may arrive after the state a test has just seen. It
  // searches the whole log, so an older line with the same text also counts.
  bool logged(const std::string& line) const {
    return spinUntil([&] { return logText().find(line) != std::string::npos; });
  }
  // The handler copies `reply` under the same lock, so a request gets the old answer or the new
  // one, not a mix. The answer stays in force until the next call.
  void answer(HttpReply r) {
    std::lock_guard lock(mu);
    reply = std::move(r);
  }
  // `extra` replaces the whole "instalador" member. It has to be complete JSON members without a
  // trailing comma, because the text before it ends in a comma and a closing brace follows.
  static HttpReply offer(const std::string& version, const std::string& extra = "") {
    HttpReply r;
    r.body = R"({"ok":true,"hay":true,"version":")" + version + R"(","notas":[{"agregado":["Ecualizador nuevo"]}],)" +
             (extra.empty() ? R"("instalador":{"url":"/setup","tam":1,"sha256":"ab"})" : extra) + "}";
    return r;
  }

  test::TempDir dir;
  test::TestAuthority ca;
  std::mutex mu;
  HttpReply reply;
  std::map<std::string, std::string> files;  // path -> body, served as they are
  // Declared after the authority, the lock, the reply and the files: members are destroyed in
  // reverse order, so the server goes before the things its handler uses.
  HttpServer server{[this](const HttpRequest& r) {
                      std::lock_guard lock(mu);
                      if (r.path == "/actualizar.php") return reply;
                      HttpReply f;
                      if (auto it = files.find(r.path); it != files.end()) {
                        f.body = it->second;
                      } else {
                        f.status = 404;
                        f.reason = "Not Found";
                      }
                      return f;
                    },
                    &ca};
  std::unique_ptr<App> app;
};

TEST_F(UpdatesTest, ACheckAnnouncesWhatTheServiceSays) {
  App& a = started();
  Updates& u = *a.updates;

  // A silent check opens the window once per offered version.
  answer(offer("1.4"));
  u.checkUpdates(false);
  ASSERT_TRUE(spinUntil([&] { return openWindow() != nullptr; })) << logText();
  EXPECT_TRUE(u.updateAvail);
  EXPECT_EQ(u.updateShown, "1.4");
  EXPECT_TRUE(logged("Nueva versión disponible: 1.4"));
  // The running version is ZC_VERSION, so a version change means editing this query and the other
  // 1.3.9 texts in these tests.
  EXPECT_EQ(server.requests().back().query, "app=zorzalcast&v=1.3.9");
  openWindow()->laterBtn->click();
  ASSERT_TRUE(spinUntil([&] { return openWindow() == nullptr; }));
  const auto asked = server.hits("/actualizar.php");
  u.checkUpdates(false);
  ASSERT_TRUE(spinUntil([&] { return server.hits("/actualizar.php") > asked; }));
  // The hit counted above shows only that the request arrived. This wait gives the answer time to
  // come back and be announced, so that a window opened by mistake would be seen.
  spinUntil([] { return false; }, 300ms);
  EXPECT_EQ(openWindow(), nullptr) << "the same version again, silently: no window";
  // The user asking opens it every time.
  u.checkUpdates(true);
  EXPECT_TRUE(logged("Buscando actualizaciones…"));
  ASSERT_TRUE(spinUntil([&] { return openWindow() != nullptr; }));
  openWindow()->close();

  // No update: said only to a user who asked, and the button goes back.
  HttpReply none;
  // "hay" is still true, but the version offered is the one running. That has to end as "no
  // update", neither as an offer nor as an error.
  none.body = R"({"ok":true,"hay":true,"version":"1.3.9"})";
  answer(none);
  EXPECT_EQ(boxAfter([&] { u.checkUpdates(true); }), "Ya tienes la última versión (1.3.9).|" + std::to_string(QMessageBox::Information));
  EXPECT_FALSE(u.updateAvail);
  EXPECT_TRUE(logged("Ya tienes la última versión (1.3.9)."));

  // Failures: a warning to a user who asked, silence otherwise.
  HttpReply broken;
  broken.status = 500;
  broken.reason = "Internal Server Error";
  answer(broken);
  EXPECT_EQ(boxAfter([&] { u.checkUpdates(true); }), "No se pudo buscar actualizaciones:\nel servidor respondió 500 Internal Server Error|" +
                           std::to_string(QMessageBox::Warning));
  EXPECT_TRUE(logged("No se pudo buscar actualizaciones: el servidor respondió 500 Internal Server Error"));
  // The whole log is kept for comparison, so any line added by a silent failure makes the test
  // fail, whatever its wording.
  const auto before = logText();
  const auto hits = server.hits("/actualizar.php");
  u.checkUpdates(false);
  ASSERT_TRUE(spinUntil([&] { return server.hits("/actualizar.php") > hits; }));
  spinUntil([] { return false; }, 300ms);
  EXPECT_EQ(logText(), before);
  EXPECT_EQ(openWindow(), nullptr);
}

TEST_F(UpdatesTest, TheWindowInstallsFailsAgainAndRestarts) {
  // The program the update replaces: a copy of its own, so the swap is real.
  const std::string exe = dir.file("bin/zorzalcast");
  std::filesystem::create_directories(dir.file("bin"));
  test::writeFile(exe, test::fakeElfProgram(1048576));
  test::writeFile(dir.file("uno.wav"), toneWav(44100, 2, 20));
  test::writeFile(dir.file("dos.wav"), toneWav(44100, 2, 20, 660));
  test::writeFile(dir.file("config/Zorzalcast/config.json"),
                  nlohmann::json({{"Playlist", {dir.file("uno.wav"), dir.file("dos.wav")}}}).dump());
  App& a = started();
  Updates& u = *a.updates;
  std::vector<std::string> startedWith;
  // Set before the button is pressed: onInstall copies `place` at that moment, and the worker uses
  // the copy.
  u.place.exe = exe;
  u.place.start = [&](const std::string& program, const std::string& arg) -> Result<void> {
    startedWith = {program, arg};
    return {};
  };

  // A patch whose fingerprint does not match and no installer: the window
  // says so and can be used again.
  const std::string zip = dir.file("p.zip");
  test::writeZip(zip, {{"parche.json", test::manifest("zorzalcast", "1.4")},
                       {"zorzalcast", test::fakeElfProgram(1048576 + 10)}});
  const auto bytes = test::readFile(zip);
  files["/p.zip"] = std::string(bytes.begin(), bytes.end());
  UpdateInfo offer;
  offer.Version = "1.4";
  offer.PatchURL = server.url("/p.zip");
  offer.PatchSHA256 = std::string(64, '0');
  u.showUpdateWindow(offer);
  UpdateWindow* w = openWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->windowTitle().toStdString(), "Actualización disponible");
  EXPECT_EQ(w->titleLbl->text().toStdString(), "Zorzalcast 1.4");
  EXPECT_EQ(w->introLbl->text().toStdString(), "Tienes la versión 1.3.9. Novedades:");
  // The offer was built without Notes, so the window falls back to this general line.
  EXPECT_EQ(w->notesTE->toPlainText().toStdString(), "• Mejoras y correcciones.");
  EXPECT_TRUE(w->isModal());
  EXPECT_FALSE(w->bar->isVisibleTo(w));

  // The download's progress, as the window shows it.
  QStringList seen;
  QObject::connect(w->bar, &QProgressBar::valueChanged, [&](int) { seen << w->statusLbl->text(); });
  w->installBtn->click();
  w->installBtn->click();  // a second press starts nothing more
  EXPECT_FALSE(w->installBtn->isEnabled());
  EXPECT_TRUE(w->bar->isVisibleTo(w));
  w->close();
  EXPECT_TRUE(w->isVisible()) << "no closing while installing";
  ASSERT_TRUE(spinUntil([&] { return w->stage() == UpdateWindow::Stage::Idle; }));
  const std::string damaged = "el archivo descargado está dañado (la huella no coincide); intenta de nuevo";
  EXPECT_EQ(w->statusLbl->text().toStdString(), "No se pudo actualizar: " + damaged);
  EXPECT_TRUE(logged("No se pudo aplicar el parche (" + damaged + "); se usa el instalador."));
  EXPECT_TRUE(logged("No se pudo actualizar: " + damaged));
  EXPECT_TRUE(w->installBtn->isEnabled() && w->laterBtn->isEnabled());
  // One request for two presses: the second press was ignored, and the damaged patch was not
  // fetched again.
  EXPECT_EQ(server.hits("/p.zip"), 1);
  ASSERT_FALSE(seen.isEmpty());
  // Megabytes are decimal here. At the end both counts equal the file's size, so a zip of 1200000
  // bytes would read "1.2 de 1.2 MB".
  const double mb = static_cast<double>(bytes.size()) / 1e6;
  EXPECT_EQ(seen.back(), QString::asprintf("Descargando… %.1f de %.1f MB", mb, mb));
  EXPECT_EQ(w->bar->value(), 100);
  EXPECT_TRUE(startedWith.empty());

  // Again with the right fingerprint, while playing the second track: the
  // program swaps itself, saves what to resume and closes 400 ms later.
  offer.PatchSHA256 = sha256File(zip).value();
  // The window is deleted on close, but only once the event loop runs, so the QPointer would still
  // be set below. showUpdateWindow would then raise the old window, with its old fingerprint,
  // instead of opening a new one.
  u.window = nullptr;
  w->close();
  u.showUpdateWindow(offer);
  w = openWindow();
  ASSERT_NE(w, nullptr);
  // Tracks count from 0, so this is dos.wav, and the record saved below must hold Track 1.
  a.st->engine->Play(1);
  ASSERT_TRUE(spinUntil([&] { return a.st->engine->Status().Playing; }));
  w->installBtn->click();
  ASSERT_TRUE(spinUntil([&] { return w->stage() == UpdateWindow::Stage::Restarting; })) << logText();
  const auto done = std::chrono::steady_clock::now();
  EXPECT_EQ(w->statusLbl->text().toStdString(), "Listo. Reiniciando Zorzalcast…");
  EXPECT_EQ(startedWith, (std::vector<std::string>{exe, "--actualizado"}));
  EXPECT_TRUE(std::filesystem::exists(dir.file("bin/zorzalcast.old")));
  // finished() and saveResume() run in the same posted function, so by the time the Restarting
  // stage is seen here the record has been written.
  const auto file = test::readFile(dir.file("config/Zorzalcast/config.json"));
  const auto saved = nlohmann::json::parse(std::string(file.begin(), file.end()));
  EXPECT_EQ(saved["Resume"], nlohmann::json({{"OnAir", false}, {"Playing", true}, {"Track", 1}}));
  ASSERT_TRUE(spinUntil([&] { return !a.mw->isVisible(); }, 3000ms));
  const auto took = std::chrono::steady_clock::now() - done;
  // The 400 ms timer started shortly before `done` was taken, so the measured time can fall a
  // little short of 400; the bound leaves 50 ms for that.
  EXPECT_GE(took, 350ms);
  EXPECT_EQ(openWindow(), nullptr);
  // The shutdown's own save keeps the record for the next copy.
  const auto after = test::readFile(dir.file("config/Zorzalcast/config.json"));
  EXPECT_NE(std::string(after.begin(), after.end()).find("\"Resume\""), std::string::npos);
}

TEST_F(UpdatesTest, AFailedPatchFallsBackToTheInstaller) {
  const std::string exe = dir.file("bin/zorzalcast");
  std::filesystem::create_directories(dir.file("bin"));
  test::writeFile(exe, test::fakeElfProgram(1048576));
  App& a = started();
  Updates& u = *a.updates;
  u.place.exe = exe;
  std::vector<std::string> startedWith;
  u.place.start = [&](const std::string& program, const std::string& arg) -> Result<void> {
    startedWith = {program, arg};
    return {};
  };
  // Each call overwrites the same z.zip. The bytes are copied into `files` and the fingerprint is
  // taken before returning, so both belong to this archive and the next call may reuse the path.
  const auto serve = [&](const std::string& path, const std::vector<test::ZipEntry>& entries) {
    test::writeZip(dir.file("z.zip"), entries);
    const auto b = test::readFile(dir.file("z.zip"));
    std::lock_guard lock(mu);
    files[path] = std::string(b.begin(), b.end());
    return sha256File(dir.file("z.zip")).value();
  };
  const std::string program = test::fakeElfProgram(1048576 + 1);
  const std::string good = serve("/bueno.zip", {{"parche.json", test::manifest("zorzalcast", "1.4")}, {"zorzalcast", program}});
  const std::string other =
      serve("/otro.zip", {{"parche.json", test::manifest("otroprograma", "1.4")}, {"zorzalcast", program}});
  files["/setup"] = "#!/bin/sh\nexit 0\n";
  // The cache folder comes from XDG_CACHE_HOME as set in SetUp, and the file name ends in the
  // offered version.
  const std::string installer = dir.file("cache/Zorzalcast/Zorzalcast-Setup-1.4");
  const std::string damaged = "el archivo descargado está dañado (la huella no coincide); intenta de nuevo";

  struct Case {
    const char* what;
    const char* patch;
    std::string sha;
    bool lockedFolder;
    std::string patchError;
  };
  // Each row gets one step further than the row before. The first fails on the fingerprint; the
  // second matches its fingerprint but its manifest names another program; the third passes both
  // and fails when the program's files are renamed.
  const std::vector<Case> cases = {
      {"a damaged patch", "/bueno.zip", std::string(64, 'a'), false, damaged},
      {"a patch for another program", "/otro.zip", other, false, "el parche es de otro programa (otroprograma)"},
      {"a program folder the user cannot write", "/bueno.zip", good, true, "sin permiso para cambiar el programa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Follows the convention the installation expects: 0 for success, otherwise an errno value.
    // Returning EACCES imitates a folder without write permission, whatever rights the user
    // running the tests has.
    u.place.rename = [&](const std::string& from, const std::string& to) {
      if (c.lockedFolder) return EACCES;
      return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    UpdateInfo offer;
    offer.Version = "1.4";
    offer.PatchURL = server.url(c.patch);
    offer.PatchSHA256 = c.sha;
    offer.URL = server.url("/setup");
    offer.SHA256 = std::string(64, 'b');  // the installer is damaged too
    u.showUpdateWindow(offer);
    UpdateWindow* w = openWindow();
    ASSERT_NE(w, nullptr);
    w->installBtn->click();
    ASSERT_TRUE(spinUntil([&] { return w->stage() == UpdateWindow::Stage::Idle; }));
    EXPECT_TRUE(logged("No se pudo aplicar el parche (" + c.patchError + "); se usa el instalador."));
    EXPECT_EQ(w->statusLbl->text().toStdString(), "No se pudo actualizar: " + damaged);
    EXPECT_FALSE(std::filesystem::exists(installer)) << "a damaged installer is deleted";
    EXPECT_TRUE(std::filesystem::exists(exe));
    EXPECT_FALSE(std::filesystem::exists(dir.file("bin/zorzalcast.new")));
    EXPECT_TRUE(startedWith.empty());
    w->close();
    // Waits for `u.window` as well as for the screen: until the closed window is really deleted,
    // the next showUpdateWindow would only raise it.
    ASSERT_TRUE(spinUntil([&] { return openWindow() == nullptr && !u.window; }));
    // Two cases share the same final error, and logged() searches the whole box, so lines left
    // from one case could satisfy the next.
    logBox()->clear();
  }

  // The installer that matches its fingerprint is started, silently.
  UpdateInfo offer;
  // Without a PatchURL the installation goes to the installer directly. `place.rename` still
  // refuses with EACCES from the last case, so this also shows that starting the installer does
  // not depend on renaming the program.
  offer.Version = "1.4";
  offer.URL = server.url("/setup");
  offer.SHA256 = "";
  {
    // Written to disk only because sha256File works on a path; the download itself is served from
    // `files`.
    test::writeFile(dir.file("setup"), files["/setup"]);
    offer.SHA256 = sha256File(dir.file("setup")).value();
  }
  u.showUpdateWindow(offer);
  openWindow()->installBtn->click();
  ASSERT_TRUE(spinUntil([&] { return startedWith.size() == 2; }));
  EXPECT_EQ(startedWith, (std::vector<std::string>{installer, "/S"}));
  EXPECT_TRUE(spinUntil([&] { return !a.mw->isVisible(); }));
}

TEST_F(UpdatesTest, TheNextStartResumesAndForgetsTheRecord) {
  test::writeFile(dir.file("uno.wav"), toneWav(44100, 2, 20));
  test::writeFile(dir.file("dos.wav"), toneWav(44100, 2, 20, 660));
  // A server that refuses: connecting (and retrying) still counts as on air.
  test::writeFile(dir.file("config/Zorzalcast/config.json"),
                  nlohmann::json({{"Playlist", {dir.file("uno.wav"), dir.file("dos.wav")}},
                                  {"Server", {{"Host", "127.0.0.1"}, {"Port", 1}}},
                                  {"Resume", {{"OnAir", true}, {"Playing", true}, {"Track", 1}}}})
                      .dump());
  App& a = started();
  const auto opened = std::chrono::steady_clock::now();
  // resumeAfterUpdate clears the record and saves before it queues the 1.5 s wait, so the file can
  // be checked as soon as start() has returned.
  const auto file = test::readFile(dir.file("config/Zorzalcast/config.json"));
  EXPECT_EQ(std::string(file.begin(), file.end()).find("Resume\":{"), std::string::npos)
      << "gone from the file before anything resumes";
  EXPECT_FALSE(a.cfg.Resume);
  ASSERT_TRUE(spinUntil([&] { return a.st->engine->Status().Playing; }, 4000ms));
  // The 1500 ms pause begins inside start(), before `opened` is taken, so the time seen here can
  // be slightly shorter; the bound allows 100 ms for that.
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 1400ms);
  EXPECT_EQ(a.st->engine->Status().Cur, 1);
  EXPECT_TRUE(logged("Volviendo al aire después de la actualización…"));
  EXPECT_TRUE(a.st->session->Streaming());
}

}  // namespace
}  // namespace zc
