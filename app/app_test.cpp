#include "app/app.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <future>
#include <thread>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "app/level_control.h"
#include "app/push_to_talk.h"
#include "app/qt_spanish.h"
#include "app/session_control.h"
#include "common/fd.h"
#include "dsp/presets.h"
#include "media/titles.h"
#include "record/recorder.h"
#include "tests/support/httpserver.h"
#include "tests/support/qt_app.h"
#include "tests/support/tempdir.h"
#include "ui/announcer.h"
#include "ui/controls.h"
#include "ui/level_window.h"
#include "ui/main_window.h"
#include "ui/server_view.h"
#include "ui/silence_window.h"

namespace zc {
namespace {

using namespace std::chrono_literals;

// A user of their own: settings, data and runtime folders in a temporary
// directory, and no sound server (the devices fall back to the clock).
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApp();
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    setenv("HOME", dir.file("").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir.file("no-such-server")).c_str(), 1);
    std::filesystem::create_directories(dir.file("config/Zorzalcast"));
  }
  void TearDown() override {
    if (app && app->mw) {
      app->ready = false;
      app->st->shutdown();
      delete app->mw;
      app->mw = nullptr;
    }
    app.reset();
  }
  void writeSettings(const std::string& json) { test::writeFile(dir.file("config/Zorzalcast/config.json"), json); }
  std::string settingsText() const {
    const auto b = test::readFile(dir.file("config/Zorzalcast/config.json"));
    return std::string(b.begin(), b.end());
  }
  App& started() {
    app = std::make_unique<App>();
    EXPECT_TRUE(app->start({}));
    return *app;
  }
  // Runs the event loop until cond holds or the limit passes.
  static bool spinUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 3000ms) {
    return test::spinUntil(cond, limit);
  }
  // Answers the next message box with `button` and keeps its text.
  static void answerNextBox(QString* text, QMessageBox::StandardButton button) {
    answerNextBox(text, [button](QMessageBox* box) { return box->button(button); });
  }
  // The same with the button of that caption, after running `before`.
  static void answerNextBox(QString* text, const QString& caption, std::function<void()> before = {}) {
    answerNextBox(text, [caption, before](QMessageBox* box) -> QAbstractButton* {
      if (before) before();
      for (QAbstractButton* b : box->buttons())
        if (b->text() == caption) return b;
      return nullptr;
    });
  }
  static void answerNextBox(QString* text, std::function<QAbstractButton*(QMessageBox*)> pick) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, text, pick] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || !box->isVisible()) continue;
        *text = box->text();
        QAbstractButton* b = pick(box);
        EXPECT_NE(b, nullptr) << "the box has no such button";
        if (b) b->click();
        timer->stop();
        timer->deleteLater();
        return;
      }
    });
    timer->start(20);
  }
  // A file where the settings folder should be: no save can succeed.
  void blockSettingsFolder() {
    std::filesystem::remove_all(dir.file("config/Zorzalcast"));
    test::writeFile(dir.file("config/Zorzalcast"), std::string_view("x"));
  }
  std::string logText() const { return find<QPlainTextEdit>("logTE")->toPlainText().toStdString(); }
  // A control of the window by its object name, accessible name, or the
  // caption a custom control is read by.
  template <class T>
  T* find(const QString& name) const {
    for (T* w : app->mw->findChildren<T*>()) {
      QString caption;
      if constexpr (std::is_base_of_v<Knob, T>) caption = w->Title;
      if constexpr (std::is_base_of_v<Toggle, T>) caption = w->Text;
      if (w->objectName() == name || w->accessibleName() == name || caption == name) return w;
    }
    ADD_FAILURE() << "no control " << name.toStdString();
    return nullptr;
  }

  test::TempDir dir;
  std::unique_ptr<App> app;
};

TEST_F(AppTest, StartsWithDefaultsWithoutASettingsFile) {
  App& a = started();
  EXPECT_EQ(a.mw->windowTitle().toStdString(), "Zorzalcast — Transmisor de radio");
  EXPECT_EQ(a.mw->mixer().get("MusicVol"), 80);
  EXPECT_EQ(a.mw->mixer().get("SpeakerVol"), 100);
  EXPECT_EQ(a.mw->mixer().get("Master"), 90);
  EXPECT_EQ(a.mw->mixer().get("DuckLevel"), 25);
  EXPECT_EQ(a.mw->mixer().get("Duck"), 1);
  EXPECT_TRUE(a.mw->server().get().Reconnect);
  EXPECT_EQ(a.mw->server().get().Port, 8000);
  EXPECT_EQ(find<QComboBox>("Calidad")->currentIndex(), 3);  // 128 kbps
  EXPECT_EQ(find<QLabel>("Sonando")->text().toStdString(), "Sin reproducción");
  // The stages start switched off with their default presets.
  EXPECT_EQ(a.st->proc->Settings(), DefaultProc());
  EXPECT_TRUE(spinUntil([&] { return logText().find("listo. Barra espaciadora = HABLAR.") != std::string::npos; }));
  // Without a sound server the stream still has its clock.
  EXPECT_TRUE(spinUntil([&] { return logText().find("Sin salida de audio (") != std::string::npos; }, 8000ms))
      << logText();
}

TEST_F(AppTest, StoredDeviceChoicesAreClampedAtStart) {
  // The computer's-sound entry is never where the program starts, and an
  // output the lists no longer have falls back to the default.
  writeSettings(R"({"InDevice": 1, "OutDevice": 7, "MusicVol": 33, "Server": {"Kind": "shoutcast", "Bitrate": 100}})");
  App& a = started();
  ASSERT_TRUE(spinUntil([&] { return find<QComboBox>("Entrada")->count() > 0; }, 8000ms));
  EXPECT_EQ(a.cfg.InDevice, 0);
  EXPECT_EQ(a.cfg.OutDevice, 0);
  EXPECT_EQ(find<QComboBox>("Entrada")->currentIndex(), 0);
  EXPECT_EQ(find<QComboBox>("Entrada")->itemText(find<QComboBox>("Entrada")->count() - 1).toStdString(), kPCAudioEntry);
  EXPECT_EQ(a.mw->mixer().get("MusicVol"), 33);
  EXPECT_EQ(find<QComboBox>("Tipo")->currentIndex(), 1);
  EXPECT_FALSE(find<QLineEdit>("Montaje")->isEnabled()) << "Shoutcast has no mount";
  EXPECT_EQ(find<QComboBox>("Calidad")->currentIndex(), 3) << "a bitrate outside the table shows 128";
}

TEST_F(AppTest, ADamagedSettingsFileKeepsWhatReadsAndIsToldOnce) {
  writeSettings(R"({"Server": {"Host": "radio.example"}, "MusicVol": 33, "Playlist": ["/a.mp3", "/b)");
  App& a = started();
  EXPECT_EQ(a.cfg.Server.Host, "radio.example");
  EXPECT_EQ(a.mw->mixer().get("MusicVol"), 33);
  const std::string told = "Zorzalcast/config.json estaba dañado: se leyó lo que se pudo";
  ASSERT_TRUE(spinUntil([&] { return logText().find(told) != std::string::npos; })) << logText();
  spinUntil([] { return false; }, 300ms);
  const std::string log = logText();
  EXPECT_EQ(log.find(told, log.find(told) + 1), std::string::npos) << log;
}

TEST_F(AppTest, CollectAndReadServerFormRoundTrip) {
  App& a = started();
  find<QLineEdit>("Servidor")->setText("  radio.ejemplo.com  ");
  find<QLineEdit>("Contraseña")->setText("clave con espacio ");
  find<QLineEdit>("Montaje")->setText(" /vivo ");
  find<QSpinBox>("Puerto")->setValue(8123);
  find<QComboBox>("Calidad")->setCurrentIndex(5);
  find<QComboBox>("Tipo")->setCurrentIndex(1);
  find<Toggle>("Reconectar automáticamente")->Set(false);
  find<Knob>("Música")->set(61);
  find<QSlider>("Volumen general")->setValue(70);
  find<QSlider>("Volumen de escucha")->setValue(140);
  find<Toggle>("Repetir lista")->click();
  const Config c = a.collect();
  EXPECT_EQ(c.Server.Host, "radio.ejemplo.com");
  EXPECT_EQ(c.Server.Password, "clave con espacio ");
  EXPECT_EQ(c.Server.Mount, "/vivo");
  EXPECT_EQ(c.Server.Port, 8123);
  EXPECT_EQ(c.Server.Bitrate, 320);
  EXPECT_EQ(c.Server.Kind, "shoutcast");
  EXPECT_FALSE(c.Server.Reconnect);
  EXPECT_EQ(c.MusicVol, 61);
  EXPECT_EQ(c.Master, 70);
  EXPECT_EQ(c.MonitorVol, 140);
  EXPECT_TRUE(c.Repeat);
  EXPECT_TRUE(c.Playlist.empty());
  // The live settings follow the form and every mixer control.
  EXPECT_EQ(a.cfg.Server.Host, "radio.ejemplo.com");
  EXPECT_EQ(a.cfg.MusicVol, 61);
  // The controls reach the engine at once.
  a.st->engine->Set([](Engine& e) {
    EXPECT_FLOAT_EQ(e.MusicVol, 0.61f);
    EXPECT_FLOAT_EQ(e.Master, 0.70f);
    EXPECT_FLOAT_EQ(e.MonitorVol, 1.40f);
    EXPECT_TRUE(e.Repeat);
  });
}

TEST_F(AppTest, ConnectWithoutAServerAsksForOneAndSavesNothing) {
  App& a = started();
  find<QLineEdit>("Servidor")->setText("   ");
  QString text;
  answerNextBox(&text, QMessageBox::Ok);
  a.toggleConnect();
  EXPECT_EQ(text.toStdString(), "Escribe el servidor (IP o dominio).");
  EXPECT_FALSE(a.st->session->Streaming());
  EXPECT_FALSE(std::filesystem::exists(dir.file("config/Zorzalcast/config.json")));
}

TEST_F(AppTest, ConnectSavesTheSettingsFirst) {
  App& a = started();
  find<QLineEdit>("Servidor")->setText("127.0.0.1");
  find<QSpinBox>("Puerto")->setValue(1);  // nobody listens: the streamer retries by itself
  find<QLineEdit>("Nombre")->setText("Radio Zorzal");
  a.toggleConnect();
  EXPECT_TRUE(a.st->session->Streaming());
  EXPECT_NE(settingsText().find("\"Name\": \"Radio Zorzal\""), std::string::npos) << settingsText();
  EXPECT_FALSE(find<QLineEdit>("Servidor")->isEnabled()) << "the server form is locked while streaming";
  a.toggleConnect();
  EXPECT_TRUE(spinUntil([&] { return !a.st->session->Streaming() && find<QLineEdit>("Servidor")->isEnabled(); }));
}

TEST_F(AppTest, RecordingStartsAndStopsWithItsLogLines) {
  App& a = started();
  a.cfg.RecDir = dir.file("grabaciones");
  a.toggleRecord();
  ASSERT_TRUE(a.st->recorder.Active());
  const std::string path = a.st->recorder.Stats().Path;
  std::this_thread::sleep_for(200ms);
  a.toggleRecord();
  EXPECT_FALSE(a.st->recorder.Active());
  EXPECT_TRUE(spinUntil([&] {
    const std::string log = logText();
    return log.find("Grabando en " + path) != std::string::npos &&
           log.find("Grabación guardada: " + path) != std::string::npos;
  })) << logText();
  EXPECT_TRUE(std::filesystem::exists(path));
}

// The engine's dead-air events as the window shows them, and the settings
// window's choices stored and obeyed.
TEST_F(AppTest, DeadAirShowsUnlessTheAlarmIsOffAndItsWindowStoresTheSettings) {
  using Kind = SilenceEvent::Kind;
  App& a = started();
  SessionControl& s = *a.session;
  // Counted from the start of the silence: the alarm rings after 20 s of it.
  s.silenceEvent({Kind::AlarmStarted});
  EXPECT_EQ(s.silentSeconds(), 20);
  EXPECT_GE(s.onAir().silentNs, 20'000'000'000);
  s.silenceEvent({Kind::AlarmEnded, 22 * kSampleRate});
  EXPECT_EQ(s.silentSeconds(), -1);
  EXPECT_EQ(s.onAir().silentNs, -1);

  s.silenceEvent({Kind::MicSilent});
  EXPECT_EQ(find<Card>("talkCard")->warning, QString::fromUtf8("El micrófono no recibe sonido"));
  EXPECT_EQ(find<Card>("fixCard")->warning, QString::fromUtf8("El micrófono no recibe sonido"));
  s.silenceEvent({Kind::MicSound});
  EXPECT_TRUE(find<Card>("talkCard")->warning.isEmpty());

  // The alarm switched off and a longer time, through the window.
  find<QPushButton>("silenceButton")->click();
  SilenceWindow* w = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (w = a.mw->findChild<SilenceWindow*>()) && w->isVisible(); }));
  w->findChild<Toggle*>()->click();
  w->findChildren<QSpinBox*>().at(1)->setValue(30);
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text() == "Guardar") b->click();
  EXPECT_FALSE(a.cfg.Silence.Alarm);
  EXPECT_EQ(a.cfg.Silence.Seconds, 30);
  const auto saved = nlohmann::json::parse(settingsText());
  EXPECT_EQ(saved["Silence"]["Alarm"], false) << saved.dump();
  EXPECT_EQ(saved["Silence"]["Seconds"], 30) << saved.dump();
  // With the alarm off the session logs nothing, and the window shows nothing.
  s.silenceEvent({Kind::AlarmStarted});
  EXPECT_EQ(s.silentSeconds(), -1);
}

// A new installation (no settings file) levels from the start and keeps it
// in the file it writes; a file from before levelling existed keeps the
// sound it always had, with no loudness column.
TEST_F(AppTest, OnlyANewInstallationStartsLevelling) {
  {
    App& a = started();
    EXPECT_TRUE(a.cfg.Level.On);
    a.st->engine->Set([](Engine& e) { EXPECT_TRUE(e.Level); });
    EXPECT_EQ(a.model.columnCount(), 4);
    a.mw->close();
    const auto saved = nlohmann::json::parse(settingsText());
    EXPECT_EQ(saved["Level"], nlohmann::json::parse(R"({"On": true, "Target": -18})")) << saved.dump();
  }
  TearDown();
  writeSettings(R"({"MusicVol": 70})");
  App& a = started();
  EXPECT_FALSE(a.cfg.Level.On);
  a.st->engine->Set([](Engine& e) { EXPECT_FALSE(e.Level); });
  EXPECT_EQ(a.model.columnCount(), 3);
  a.mw->close();
  EXPECT_EQ(settingsText().find("\"Level\""), std::string::npos) << settingsText();
}

// "Volumen y transiciones" from its button: "Guardar" stores the values in
// the settings file and the engine at once; the loudness column appears with
// levelling, and hiding it is remembered.
TEST_F(AppTest, TheLevelWindowStoresAndAppliesItsValues) {
  writeSettings(R"({"MusicVol": 70})");
  App& a = started();
  find<QPushButton>(QString::fromUtf8("Volumen y fundidos…"))->click();
  LevelWindow* w = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (w = a.mw->findChild<LevelWindow*>()) && w->isVisible(); }));
  for (Toggle* t : w->findChildren<Toggle*>()) t->click();  // levelling and skipping silence on
  for (QSpinBox* box : w->findChildren<QSpinBox*>())
    box->setValue(box->accessibleName() == "Volumen de referencia" ? -16 : 5);
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text() == "Guardar") b->click();
  const auto saved = nlohmann::json::parse(settingsText());
  EXPECT_EQ(saved["Level"], nlohmann::json::parse(R"({"On": true, "Target": -16})")) << saved.dump();
  EXPECT_EQ(saved["Crossfade"], 5);
  EXPECT_EQ(saved["SkipSilence"], true);
  a.st->engine->Set([](Engine& e) {
    EXPECT_TRUE(e.Level && e.SkipSilence);
    EXPECT_EQ(e.LevelTarget, -16.0f);
    EXPECT_EQ(e.Crossfade, 5.0f);
  });
  EXPECT_EQ(a.model.columnCount(), 4);

  a.level->showLoudness(false);
  EXPECT_EQ(a.model.columnCount(), 3);
  a.mw->close();
  EXPECT_EQ(nlohmann::json::parse(settingsText())["HideLoudness"], true);
}

// The measuring as the refresh reads it: "Midiendo volumen 2/3" in the
// playlist's title row while files wait, each row's tooltip and column from
// what is known, and the label gone once everything is measured.
TEST_F(AppTest, TheRefreshShowsTheMeasuringAndItsResults) {
  App& a = started();  // a new installation: levelling on
  std::pair<int, int> progress{2, 3};
  std::map<std::string, TrackLoudness> known{{"/m/a.mp3", {-21.8, -10, 0, 0, false}}};
  a.level = std::make_unique<LevelControl>(
      a, LevelControl::Scan{[&](const std::string& path) -> std::optional<TrackLoudness> {
                              const auto it = known.find(path);
                              return it == known.end() ? std::nullopt : std::optional(it->second);
                            },
                            [&] { return progress; }});
  a.model.reset({Item{"/m/a.mp3", "a", "", "a", 0, ""}, Item{"/m/b.mp3", "b", "", "b", 0, ""}}, -1);
  a.tick();
  auto* label = find<QLabel>("loudnessProgress");
  EXPECT_TRUE(label->isVisibleTo(a.mw));
  EXPECT_EQ(label->text(), "Midiendo volumen 2/3");
  const auto tip = [&](int row) { return a.model.data(a.model.index(row, 1), Qt::ToolTipRole).toString(); };
  const auto cell = [&](int row) { return a.model.data(a.model.index(row, listModel::kLoudnessColumn), Qt::DisplayRole).toString(); };
  EXPECT_EQ(tip(0), QString::fromUtf8("Volumen: −21,8 LUFS (ganancia +3,8 dB)"));
  EXPECT_EQ(tip(1), QString::fromUtf8("Volumen: midiendo…"));
  EXPECT_EQ(cell(1), QString::fromUtf8("…"));

  known["/m/b.mp3"] = {-12.0, -0.5, 0, 0, true};
  progress = {3, 3};
  a.tick();
  EXPECT_FALSE(label->isVisibleTo(a.mw));
  EXPECT_EQ(cell(1), QString::fromUtf8("−12,0 LUFS"));
  EXPECT_EQ(tip(1), QString::fromUtf8("Volumen: −12,0 LUFS (ReplayGain, ganancia −6,0 dB)"));
}

// The disk fills mid-recording: the recording stops by itself, the log and
// a box (not a modal one: the show goes on) say why and where the part
// already written is.
TEST_F(AppTest, ADiskThatFillsStopsTheRecordingVisibly) {
  App& a = started();
  a.cfg.RecDir = dir.file("grabaciones");
  // /dev/full takes the open and refuses every write with "no space left".
  a.st->recorder.createFile = [](const std::string&) -> Result<UniqueFd> {
    UniqueFd fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) return Error{"/dev/full"};
    return fd;
  };
  a.toggleRecord();
  ASSERT_TRUE(a.st->recorder.Active());
  ASSERT_TRUE(spinUntil([&] { return !a.st->recorder.Active(); }, 5000ms)) << logText();
  EXPECT_NE(logText().find("La grabación se detuvo: el disco está lleno"), std::string::npos) << logText();
  EXPECT_EQ(logText().find("Grabación guardada"), std::string::npos) << logText();
  QMessageBox* box = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isModal());
  EXPECT_TRUE(box->text().startsWith(QString::fromUtf8("La grabación se detuvo: el disco está lleno"))) << box->text().toStdString();
  box->close();
}

TEST_F(AppTest, RecordingIntoAFolderThatCannotBeMadeShowsWhy) {
  App& a = started();
  test::writeFile(dir.file("un-archivo"), std::string_view("x"));
  a.cfg.RecDir = dir.file("un-archivo/grabaciones");
  QString text;
  answerNextBox(&text, QMessageBox::Ok);
  a.toggleRecord();
  EXPECT_TRUE(text.startsWith("No se pudo grabar: ")) << text.toStdString();
  EXPECT_FALSE(a.st->recorder.Active());
}

TEST_F(AppTest, TheSpaceBarTalksEverywhereButInTextFields) {
  App& a = started();
  QApplication::setActiveWindow(a.mw);
  auto talking = [&] { return a.st->engine->Status().MicTalk; };

  find<QTableView>("table")->setFocus();
  QTest::keyPress(find<QTableView>("table"), Qt::Key_Space);
  EXPECT_TRUE(talking());
  EXPECT_TRUE(a.talkKey);
  // Auto-repeat while held changes nothing; the release ends it.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", true);
  QApplication::sendEvent(find<QTableView>("table"), &repeat);
  EXPECT_TRUE(talking());
  // A release followed at once by a press is how some X servers repeat.
  QTest::keyRelease(find<QTableView>("table"), Qt::Key_Space);
  QTest::keyPress(find<QTableView>("table"), Qt::Key_Space);
  QTest::qWait(80);
  EXPECT_TRUE(talking());
  QTest::keyRelease(find<QTableView>("table"), Qt::Key_Space);
  EXPECT_TRUE(spinUntil([&] { return !talking(); }, 500ms));

  // In a text field the space is a blank.
  find<QLineEdit>("Nombre")->setFocus();
  find<QLineEdit>("Nombre")->setText("Radio");
  QTest::keyClick(find<QLineEdit>("Nombre"), Qt::Key_Space);
  EXPECT_FALSE(talking());
  EXPECT_EQ(find<QLineEdit>("Nombre")->text().toStdString(), "Radio ");

  // A button that took focus from a click is not pressed by the space bar:
  // the mouse presenter talks wherever focus was left.
  int clicks = 0;
  auto* proc = find<QPushButton>("procBtn");
  QObject::connect(proc, &QPushButton::clicked, [&] { ++clicks; });
  proc->setFocus(Qt::MouseFocusReason);
  QTest::keyPress(proc, Qt::Key_Space);
  EXPECT_TRUE(talking());
  QTest::keyRelease(proc, Qt::Key_Space);
  EXPECT_TRUE(spinUntil([&] { return !talking(); }, 500ms));
  EXPECT_EQ(clicks, 0);
}

TEST_F(AppTest, SpaceAndReturnPressWhatTheKeyboardFocusedAndF9TalksEverywhere) {
  App& a = started();
  QApplication::setActiveWindow(a.mw);
  auto talking = [&] { return a.st->engine->Status().MicTalk; };

  // Focus brought by Tab: Space and Return press the button, nobody talks.
  int clicks = 0;
  auto* proc = find<QPushButton>("procBtn");
  QObject::connect(proc, &QPushButton::clicked, [&] { ++clicks; });
  proc->setFocus(Qt::TabFocusReason);
  QTest::keyClick(proc, Qt::Key_Space);
  EXPECT_EQ(clicks, 1);
  QTest::keyClick(proc, Qt::Key_Return);
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(talking());

  // The painted switches too: Space toggles the focused one.
  Toggle* repeat = nullptr;
  for (Toggle* t : a.mw->findChildren<Toggle*>()) {
    if (t->Text == "Repetir lista") repeat = t;
  }
  ASSERT_NE(repeat, nullptr);
  QApplication::setActiveWindow(a.mw);
  repeat->setFocus(Qt::BacktabFocusReason);
  QTest::keyClick(repeat, Qt::Key_Space);
  EXPECT_TRUE(repeat->On);
  EXPECT_FALSE(talking());

  // A mouse button going down hands the bar back to talking.
  QTest::mousePress(find<QTableView>("table")->viewport(), Qt::RightButton, {}, QPoint(-5, -5));
  repeat->setFocus(Qt::OtherFocusReason);
  QTest::keyPress(repeat, Qt::Key_Space);
  EXPECT_TRUE(talking());
  EXPECT_TRUE(repeat->On);
  QTest::keyRelease(repeat, Qt::Key_Space);
  EXPECT_TRUE(spinUntil([&] { return !talking(); }, 500ms));

  // F9 talks even while typing, and types nothing.
  auto* name = find<QLineEdit>("Nombre");
  name->setFocus(Qt::TabFocusReason);
  name->setText("Radio");
  QTest::keyPress(name, Qt::Key_F9);
  EXPECT_TRUE(talking());
  QKeyEvent repeatF9(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(name, &repeatF9);
  QTest::keyRelease(name, Qt::Key_F9);
  EXPECT_TRUE(spinUntil([&] { return !talking(); }, 500ms));
  EXPECT_EQ(name->text().toStdString(), "Radio");
}

TEST_F(AppTest, AModalBoxTakesTheSpaceBar) {
  App& a = started();
  QMessageBox box(QMessageBox::Information, "Grabaciones", "texto", QMessageBox::Ok, a.mw);
  bool pressed = false;
  QObject::connect(&box, &QMessageBox::buttonClicked, [&] { pressed = true; });
  box.setWindowModality(Qt::ApplicationModal);
  box.show();
  QApplication::setActiveWindow(&box);
  ASSERT_TRUE(spinUntil([&] { return QApplication::activeModalWidget() == &box; }, 1000ms));
  QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : box.button(QMessageBox::Ok);
  QTest::keyClick(focus, Qt::Key_Space);
  EXPECT_FALSE(a.st->engine->Status().MicTalk);
  EXPECT_TRUE(pressed);
}

TEST_F(AppTest, StateChangesAreAnnouncedOnceEach) {
  App& a = started();
  const auto said = [&] { return a.mw->announcer().last().toStdString(); };
  SessionControl& s = *a.session;
  const struct {
    bool online;
    const char* state;
    const char* heard;
  } steps[] = {
      {false, "Conectando…", "Conectando…"},
      {false, "Error: No se pudo conectar", "Error: No se pudo conectar"},
      {false, "Conectando…", "Reintentando la conexión…"},
      {true, "AL AIRE", "Al aire"},
      {false, "Reconectando…", "Reconectando…"},
      {false, "Desconectado", "Desconectado"},
  };
  for (const auto& step : steps) {
    s.streamState(step.online, step.state);
    EXPECT_EQ(said(), step.heard) << step.state;
  }
  // The same state again is not said again.
  a.mw->announce("otra cosa");
  s.streamState(false, "Desconectado");
  EXPECT_EQ(said(), "otra cosa");

  QApplication::setActiveWindow(a.mw);
  QTest::keyPress(a.mw, Qt::Key_F9);
  EXPECT_EQ(said(), "Hablando al aire");
  QTest::keyRelease(a.mw, Qt::Key_F9);
  EXPECT_TRUE(spinUntil([&] { return said() == "Micrófono cerrado"; }, 500ms)) << said();
  QTest::mousePress(find<Card>("fixCard"), Qt::LeftButton);
  EXPECT_EQ(said(), "Micrófono fijo abierto");

  // F8 reads the log's newest line wherever focus is; the log has a caret.
  a.log("Conectando a 127.0.0.1:8000 …");
  ASSERT_TRUE(spinUntil([&] { return logText().find("127.0.0.1:8000") != std::string::npos; }));
  find<QLineEdit>("Nombre")->setFocus();
  QTest::keyClick(find<QLineEdit>("Nombre"), Qt::Key_F8);
  std::string text = logText();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  EXPECT_EQ(said(), text.substr(text.rfind('\n') + 1));
  EXPECT_TRUE(find<QPlainTextEdit>("logTE")->textInteractionFlags() & Qt::TextSelectableByKeyboard);
}

TEST_F(AppTest, TheTalkCardTalksWhileHeld) {
  App& a = started();
  QTest::mousePress(find<Card>("talkCard"), Qt::LeftButton);
  EXPECT_TRUE(a.st->engine->Status().MicTalk);
  QTest::mouseRelease(find<Card>("talkCard"), Qt::LeftButton);
  EXPECT_FALSE(a.st->engine->Status().MicTalk);
  QTest::mousePress(find<Card>("fixCard"), Qt::LeftButton);
  EXPECT_TRUE(a.st->engine->Status().MicFixed);
}

TEST_F(AppTest, TheLogBoxKeepsItsLastTenThousandBytes) {
  App& a = started();
  const std::string block(999, 'x');
  for (int i = 0; i < 45; ++i) a.mw->appendLog(QString::fromStdString(block + "\n"));
  const qsizetype size = find<QPlainTextEdit>("logTE")->toPlainText().toUtf8().size();
  EXPECT_LE(size, 21000);
  EXPECT_GE(size, 10000);
  // Accents are never cut in half.
  for (int i = 0; i < 30; ++i) a.mw->appendLog(QString::fromUtf8("ñáéíóú canción\n").repeated(50));
  EXPECT_FALSE(find<QPlainTextEdit>("logTE")->toPlainText().contains(QChar::ReplacementCharacter));
}

TEST_F(AppTest, ClosingSavesWhatWasTyped) {
  App& a = started();
  find<QLineEdit>("Servidor")->setText("radio.ejemplo.com");
  find<Knob>("Parlantes")->set(40);
  a.mw->close();
  EXPECT_FALSE(a.ready);
  EXPECT_NE(settingsText().find("\"Host\": \"radio.ejemplo.com\""), std::string::npos);
  EXPECT_NE(settingsText().find("\"SpeakerVol\": 40"), std::string::npos);
}

TEST_F(AppTest, AFailedSaveIsLoggedAndClosingOffersToRetry) {
  App& a = started();
  find<QLineEdit>("Servidor")->setText("radio.ejemplo.com");
  blockSettingsFolder();
  EXPECT_FALSE(a.save(a.collect()));
  EXPECT_TRUE(spinUntil([&] { return logText().find("No se pudo guardar la configuración: ") != std::string::npos; }))
      << logText();

  // At close the box is offered; the way is cleared and Retry saves.
  QString text;
  answerNextBox(&text, "Reintentar", [&] {
    std::filesystem::remove(dir.file("config/Zorzalcast"));
    std::filesystem::create_directories(dir.file("config/Zorzalcast"));
  });
  a.mw->close();
  EXPECT_TRUE(text.startsWith("No se pudieron guardar los ajustes (no se pudo crear la carpeta ")) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QString::fromUtf8("). ¿Reintentar o cerrar sin guardar?"))) << text.toStdString();
  EXPECT_NE(settingsText().find("\"Host\": \"radio.ejemplo.com\""), std::string::npos);
}

// Qt's own buttons in Spanish, as the texts above them are.
TEST(QtSpanish, MessageBoxButtonsSpeakSpanish) {
  test::qtApp();
  ASSERT_TRUE(installQtSpanish()) << "Debian's Qt translations (qt6-translations-l10n) are missing";
  QMessageBox box(QMessageBox::Information, "Grabaciones", "Sí = abrir la carpeta\nNo = elegir otra carpeta",
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString::fromUtf8("&Sí"));
  EXPECT_EQ(box.button(QMessageBox::No)->text(), "&No");
  EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), "Cancelar");
}

// The one-copy guard is given up once the settings are saved, while the
// slow steps (the recording, the stream) are still ahead.
TEST_F(AppTest, ClosingFreesTheOneCopyGuardBeforeItsSlowSteps) {
  App& a = started();
  a.cfg.RecDir = dir.file("grabaciones");
  a.toggleRecord();
  ASSERT_TRUE(a.st->recorder.Active());
  bool savedFirst = false, recordingLeft = false;
  a.settingsSaved = [&] {
    savedFirst = std::filesystem::exists(dir.file("config/Zorzalcast/config.json"));
    recordingLeft = a.st->recorder.Active();
  };
  a.shutdown();
  EXPECT_TRUE(savedFirst);
  EXPECT_TRUE(recordingLeft) << "the guard went only after the slow steps";
  EXPECT_FALSE(a.st->recorder.Active());
}

TEST_F(AppTest, ClosingWithoutSavingCloses) {
  App& a = started();
  blockSettingsFolder();
  QString text;
  answerNextBox(&text, "Cerrar sin guardar");
  a.mw->close();
  EXPECT_TRUE(text.startsWith("No se pudieron guardar los ajustes (")) << text.toStdString();
  EXPECT_FALSE(a.ready) << "the shutdown went on";
}

TEST_F(AppTest, StartingDoesNotWaitForTheDeviceLists) {
  app = std::make_unique<App>();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  app->listDevices = [gate] {
    gate.wait();
    DeviceLists lists;
    lists.outputs = {DeviceInfo{"Parlantes de prueba", "prueba"}};
    return lists;
  };
  ASSERT_TRUE(app->start({}));
  // The window is up while the lister is still held back.
  EXPECT_TRUE(app->mw->isVisible());
  EXPECT_EQ(find<QComboBox>("Salida")->count(), 0);
  release.set_value();
  ASSERT_TRUE(spinUntil([&] { return find<QComboBox>("Salida")->count() == 1; }));
  EXPECT_EQ(find<QComboBox>("Salida")->itemText(0).toStdString(), "Parlantes de prueba");
  EXPECT_EQ(find<QComboBox>("Entrada")->itemText(0).toStdString(), kPCAudioEntry);
}

// A PNG of one colour, as a catalogue would serve it.
std::string pngOf(const QColor& colour) {
  QImage img(8, 8, QImage::Format_RGB32);
  img.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  img.save(&buffer, "PNG");
  return bytes.toStdString();
}

TEST_F(AppTest, ALateCoverForAnEarlierTrackIsDropped) {
  // iTunes knows "Uno" at once and "Dos" only after a stall; nobody knows
  // "Tres".
  const std::string red = pngOf(Qt::red), green = pngOf(Qt::green);
  test::HttpServer server([&](const test::HttpRequest& r) {
    test::HttpReply reply;
    if (r.path == "/itunes/search") {
      std::string url;
      if (r.query.find("Uno") != std::string::npos) url = "/uno.png";
      if (r.query.find("Dos") != std::string::npos) url = "/dos.png";
      reply.body = url.empty() ? R"({"results":[]})"
                               : R"({"results":[{"artistName":"Los Zorzales","artworkUrl100":")" +
                                     server.url(url) + R"("}]})";
    } else if (r.path == "/deezer/search") {
      reply.body = R"({"data":[]})";
    } else if (r.path == "/uno.png") {
      reply.body = red;
    } else if (r.path == "/dos.png") {
      reply.body = green;
      reply.stall = 1500ms;
    } else {
      reply.status = 404;
    }
    return reply;
  });
  App& a = started();
  a.coverServices.itunes = server.url("/itunes");
  a.coverServices.deezer = server.url("/deezer");
  auto track = [&](const char* song) { return newItem(dir.file(std::string("Los Zorzales - ") + song + ".mp3"), "", ""); };
  auto coverColour = [&] { return a.coverImg ? QColor(a.coverImg->rgba[0], a.coverImg->rgba[1], a.coverImg->rgba[2]) : QColor(); };

  a.loadCover(track("Uno"));
  ASSERT_TRUE(spinUntil([&] { return a.coverImg != nullptr; }));
  EXPECT_EQ(coverColour(), QColor(Qt::red));
  EXPECT_TRUE(spinUntil([&] { return find<QPlainTextEdit>("logTE")->toPlainText().contains("Portada encontrada en iTunes."); }));

  a.loadCover(track("Dos"));
  a.loadCover(track("Tres"));
  ASSERT_TRUE(spinUntil([&] { return a.coverSeq == 3; }));
  // Past the stalled answer for "Dos": "Tres" shows no cover, and at no
  // moment one of the others.
  bool wrong = false;
  spinUntil(
      [&] {
        wrong = wrong || a.coverImg != nullptr;
        return false;
      },
      2500ms);
  EXPECT_EQ(server.hits("/dos.png"), 1);
  EXPECT_FALSE(wrong) << "an earlier track's cover was shown under the current one";
  EXPECT_EQ(a.coverImg, nullptr);
}

}  // namespace
}  // namespace zc
