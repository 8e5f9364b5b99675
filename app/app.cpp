#include "app/app.h"

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>

#include "app/archive_control.h"
#include "app/devices.h"
#include "app/fx_windows.h"
#include "app/level_control.h"
#include "app/mpris.h"
#include "app/playlist_control.h"
#include "app/push_to_talk.h"
#include "app/qt_spanish.h"
#include "app/servers_control.h"
#include "app/session_control.h"
#include "app/shutdown_signals.h"
#include "app/single_instance.h"
#include "app/updates.h"
#include "common/logline.h"
#include "record/recorder.h"
#include "station/engine_config.h"
#include "ui/format.h"
#include "update/install.h"
#include "ui/bottom_row.h"
#include "ui/main_window.h"
#include "ui/mic_view.h"
#include "ui/player_view.h"
#include "ui/status_view.h"
#include "ui/raster/logo.h"

namespace zc {

namespace {

constexpr const char* kVersionText = "Zorzalcast " ZC_VERSION;
constexpr const char* kReadyLog =
    "Zorzalcast " ZC_VERSION
    " listo. Barra espaciadora = HABLAR. Arrastra canciones para ordenarlas o suéltalas desde una carpeta.";
constexpr std::chrono::milliseconds kTickPeriod{60};


QImage toQImage(const Image& img) {
  QImage out(img.width, img.height, QImage::Format_RGBA8888_Premultiplied);
  for (int y = 0; y < img.height; ++y)
    std::memcpy(out.scanLine(y), img.rgba.data() + static_cast<size_t>(y) * img.width * 4,
                static_cast<size_t>(img.width) * 4);
  return out;
}

}  // namespace

App::App() = default;

App::~App() {
  ready = false;
  stopTicker();
  // Workers (device restarts, disconnects) reach the station: let them end.
  std::unique_lock lock(workMu);
  workCv.wait(lock, [this] { return workers == 0; });
}

// ---------------------------------------------------------------- log, sync

void App::log(const std::string& message) {
  const std::string line = logLine(message, std::time(nullptr));
  sync([this, line] {
    if (mw) mw->appendLog(q(line) + "\n");
  });
}

void App::sync(std::function<void()> fn) {
  if (!ready.load()) return;
  // Checked again when it runs: a function posted just before the window
  // started closing is dropped rather than touching a closing window. Posted
  // to an object of this App, so what is still queued when the App goes
  // (tests make one after another) goes with it.
  QMetaObject::invokeMethod(
      &posted,
      [this, fn = std::move(fn)] {
        if (ready.load()) fn();
      },
      Qt::QueuedConnection);
}

void App::background(std::function<void()> fn) {
  {
    std::lock_guard lock(workMu);
    ++workers;
  }
  std::thread([this, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(workMu);
    --workers;
    workCv.notify_all();
  }).detach();
}

// ---------------------------------------------------------------- start-up

bool App::start(const QStringList&) {
  // Devices are listed on a worker from the first moment: a sound server that
  // hangs must not keep the window from appearing.
  devices = std::make_unique<Devices>(*this);
  devices->listAtStart(listDevices);

  // The icon is pure arithmetic (no Qt): draw it beside the window's making.
  logo = std::async(std::launch::async, [] { return RenderLogo(256); });
  LoadReport loaded;
  cfg = LoadConfig(loaded);
  // No settings file at all: a new installation, which levels from its
  // first song (stored at the first save).
  if (loaded.NoFile) cfg = FirstStartConfig();
  st = NewStation(cfg, [this](const std::string& line) { log(line); }, {}, defaultLoudnessCache());
  look.th = cfg.Dark ? NightTheme() : DayTheme();
  // One style on every desktop, coloured by the theme's palettes.
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  updates = std::make_unique<Updates>(*this);
  look.updateAvailable = [this] { return updates->updateAvail; };

  if (auto built = build(); !built) {
    QMessageBox::critical(nullptr, "Zorzalcast", q("No se pudo crear la ventana: " + built.error().text));
    return false;
  }
  ready = true;
  applyTheme();

  if (!cfg.Playlist.empty()) st->engine->AddAt(cfg.Playlist, -1);
  // The lists normally arrive while the window is being made, and the window
  // opens with them; else they come through the message loop.
  devices->windowReady(mw->mic());

  pushToTalk = std::make_unique<PushToTalk>([this](bool down) {
    talkKey = down;
    updateTalk();
  });
  qApp->installEventFilter(pushToTalk.get());

  QTimer::singleShot(4000, mw, [this] { updates->checkUpdates(false); });
  log(kReadyLog);
  if (!loaded.Warning.empty()) log(loaded.Warning);  // a damaged settings file, once
  updates->resumeAfterUpdate();
  mediaKeys->start();
  startTicker();
  mw->show();
  return true;
}

Result<void> App::build() {
  look.playActive = [e = st->engine.get()] {
    const EngineStatus s = e->Status();
    return s.Playing && !s.Paused;
  };
  look.recordActive = [this] { return st->recorder.Active(); };
  model.setTheme(&look.th);
  mw = new MainWindow(look, model);
  wire();
  mw->bottom().setVersion(kVersionText);
  mw->server().set(cfg.Server);
  for (const MixerSetting& s : kMixerSettings) mw->mixer().set(s.key, mixerValue(cfg, s));

  // The window icon, also the cover placeholder; rendered on a worker while
  // the widgets were being made.
  if (logo.valid()) iconPic = std::make_shared<const Image>(logo.get());
  const QImage icon = iconPic ? toQImage(*iconPic) : QImage();
  mw->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  mw->player().setPlaceholder(iconPic);

  session->updateConnectBtn();
  archive->updateRecordTip();
  level->applyToList();
  fxWindows->updateProcBtn();
  fxWindows->updateMicBtn();
  return {};
}

void App::wire() {
  session = std::make_unique<SessionControl>(*this);
  playlist = std::make_unique<PlaylistControl>(*this, mw->playlist());
  fxWindows = std::make_unique<FxWindows>(*this);
  servers = std::make_unique<ServersControl>(*this);
  archive = std::make_unique<ArchiveControl>(*this);
  level = std::make_unique<LevelControl>(*this, LevelControl::scanOf(*st));
  Engine* e = st->engine.get();

  // The station's reports.
  e->OnChange = [this] { sync([this] { playlist->refreshList(); }); };
  st->onTrackUI = [this](const Item& item) {
    loadCover(item);
    // The presenter hears the new track without their focus moving.
    sync([this, title = item.Title] {
      if (mw && !title.empty()) mw->announce(QString::fromUtf8("Sonando: ") + QString::fromStdString(title));
    });
  };
  st->session->OnStream = [this](const StreamEvent& event) {
    sync([this, isOnline = event.online, text = event.text] { session->streamState(isOnline, text); });
  };
  st->session->OnSilence = [this](const SilenceEvent& event) {
    sync([this, event] { session->silenceEvent(event); });
  };
  st->session->OnRecordingFailed = [this](const std::string& why) {
    sync([this, why] { session->recordingFailed(why); });
  };

  // The views.
  PlaylistView::Callbacks list = playlist->callbacks();
  list.openLevel = [this] { level->show(); };
  list.showLoudness = [this](bool shown) { level->showLoudness(shown); };
  mw->playlist().setCallbacks(std::move(list));
  mw->onDropFiles = [this](const std::vector<std::string>& paths, int position) {
    playlist->dropFiles(paths, position);
  };

  PlayerView::Callbacks player;
  player.prev = [e] { e->Prev(); };
  player.togglePlay = [e] { e->TogglePlay(); };
  player.stop = [e] { e->Stop(); };
  player.next = [e] { e->Next(); };
  player.record = [this] { toggleRecord(); };
  player.recordMenu = [this] { session->recMenu(); };
  player.recordingElapsed = [this]() -> int64_t {
    const RecStats s = st->recorder.Stats();
    return s.Active ? static_cast<int64_t>(s.Elapsed.count()) : -1;
  };
  // The desktop's media keys press the same buttons.
  MediaKeys::Actions keys;
  keys.togglePlay = player.togglePlay;
  keys.stop = player.stop;
  keys.next = player.next;
  keys.prev = player.prev;
  keys.raise = [this] {
    if (!mw) return;
    if (mw->isMinimized()) mw->showNormal();
    mw->raise();
    mw->activateWindow();
  };
  keys.position = [e] { return e->Status().Pos; };
  mediaKeys = std::make_unique<MediaKeys>(*this, std::move(keys));
  mw->player().setCallbacks(std::move(player));

  StatusView::Callbacks status;
  status.openProc = [this] { fxWindows->showProcessor(); };
  status.openMicFX = [this] { fxWindows->showMicFX(); };
  mw->status().setCallbacks(std::move(status));

  MicView::Callbacks mic;
  mic.talk = [this](bool down) {
    talkMouse = down;
    updateTalk();
  };
  mic.toggleFixedMic = [this, e] {
    e->Set([](Engine& x) { x.MicFixed = !x.MicFixed; });
    mw->mic().repaintFixedMic();
    mw->announce(e->Status().MicFixed ? QString::fromUtf8("Micrófono fijo abierto")
                                      : QString::fromUtf8("Micrófono fijo cerrado"));
  };
  mic.fixedMicOn = [e] { return e->Status().MicFixed; };
  mic.talking = [this] { return talkMouse || talkKey; };
  mic.inputChosen = [this](int index) { devices->inputChosen(index); };
  mic.outputChosen = [this](int index) { devices->outputChosen(index); };
  mw->mic().setCallbacks(std::move(mic));

  ServerView::Callbacks server;
  server.connect = [this] { toggleConnect(); };
  server.kindChanged = [this] {
    if (ready) session->updateConnectBtn();
  };
  server.openServers = [this] { servers->show(); };
  server.streaming = [this] { return st->session->Streaming(); };
  server.onAir = [this] { return session->onAir(); };
  mw->server().setCallbacks(std::move(server));

  BottomRow::Callbacks bottom;
  bottom.checkUpdates = [this] { updates->checkUpdates(true); };
  bottom.toggleTheme = [this] { toggleTheme(); };
  bottom.silenceSettings = [this] { session->silenceSettings(); };
  bottom.archiveSettings = [this] { archive->show(); };
  mw->bottom().setCallbacks(std::move(bottom));

  mw->mixer().changed = [this](const std::string& key, int value) { setMixer(key, value); };
  mw->onClose = [this] {
    shutdown();
    // Closing this window ends the program, whatever other top-level window
    // Qt still counts as open (a tooltip or popup caught mid-way, a dialog
    // of a platform plugin): without this the message loop could go on with
    // no window left and the process never end.
    QCoreApplication::quit();
  };
}

// ---------------------------------------------------------------- settings

void App::readServerForm() { cfg.Server = mw->server().get(); }

Config App::collect() {
  readServerForm();
  // The mixer's settings follow their controls (setMixer); read once more
  // in case a control was set without reporting.
  for (const MixerSetting& s : kMixerSettings)
    if (mw->mixer().has(s.key)) setMixerValue(cfg, s, mw->mixer().get(s.key));
  Config c = cfg;
  c.Playlist.clear();
  for (const Item& it : st->engine->Items()) c.Playlist.push_back(it.Path);
  return c;
}

bool App::save(const Config& c, std::string* why) {
  // A failed save changes nothing on disk; the settings stay in memory and
  // the next save tries again.
  const auto saved = SaveConfig(c);
  if (!saved) {
    log(saved.error().text + ".");
    if (why) *why = saved.error().text;
    return false;
  }
  if (!saved.value().Warning.empty() && saved.value().Warning != lastSaveWarning) {
    lastSaveWarning = saved.value().Warning;
    log(lastSaveWarning);
  }
  return true;
}

bool App::askRetrySave(const std::string& why) {
  // The reader's reason without the sentence the box already says.
  std::string reason = why;
  constexpr std::string_view kPrefix = "No se pudo guardar la configuración: ";
  if (reason.rfind(kPrefix, 0) == 0) reason.erase(0, kPrefix.size());
  QMessageBox box(QMessageBox::Warning, "Zorzalcast",
                  q("No se pudieron guardar los ajustes (" + reason + "). ¿Reintentar o cerrar sin guardar?"),
                  QMessageBox::NoButton, mw);
  QPushButton* retry = box.addButton("Reintentar", QMessageBox::AcceptRole);
  box.addButton("Cerrar sin guardar", QMessageBox::DestructiveRole);
  box.setDefaultButton(retry);
  box.exec();
  return box.clickedButton() == retry;
}

// ---------------------------------------------------------------- actions

void App::applyEngineCfg() { zc::applyEngineCfg(*st->engine, cfg); }

void App::setMixer(const std::string& key, int value) { zc::setMixer(cfg, *st->engine, key, value); }

void App::updateTalk() {
  const bool talk = talkMouse || talkKey;
  st->engine->Set([talk](Engine& e) { e.MicTalk = talk; });
  if (!mw) return;
  mw->mic().repaintTalk();
  if (talk != talkAnnounced) {
    talkAnnounced = talk;
    mw->announce(talk ? QString::fromUtf8("Hablando al aire") : QString::fromUtf8("Micrófono cerrado"));
  }
}

void App::toggleConnect() { session->toggleConnect(); }

void App::toggleRecord() { session->toggleRecord(); }

void App::startTicker() {
  ticker = std::thread([this] {
    std::unique_lock lock(tickerMu);
    auto next = std::chrono::steady_clock::now() + kTickPeriod;
    while (!tickerCv.wait_until(lock, next, [this] { return tickerStop; })) {
      next += kTickPeriod;
      // One tick in flight at most: a window thread busy for a moment gets
      // one refresh afterwards, not a queue of them.
      if (ready && !tickPending.exchange(true)) {
        sync([this] {
          tickPending = false;
          tick();
        });
      }
      if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now() + kTickPeriod;
    }
  });
}

void App::stopTicker() {
  {
    std::lock_guard lock(tickerMu);
    tickerStop = true;
  }
  tickerCv.notify_all();
  if (ticker.joinable()) ticker.join();
}

// ---------------------------------------------------------------- shutdown

void App::shutdown() {
  if (shutDown) return;
  shutDown = true;
  const auto began = std::chrono::steady_clock::now();
  const Config c = collect();
  cfg = c;
  // Nothing is lost without a word: the presenter may free the disk or fix
  // the folder and try again, or close knowing the settings are not saved.
  for (std::string why; !save(c, &why);)
    if (!mw || !mw->isVisible() || !askRetrySave(why)) break;
  const std::chrono::duration<double> saving = std::chrono::steady_clock::now() - began;
  ready = false;
  // From here on nothing the next copy reads changes: the copy an update
  // restarts may start now, not after the recording and the stream end.
  if (settingsSaved) settingsSaved();
  // Finishing the recording and ending the stream are bounded, but a disk
  // that stopped answering is not: past this the process ends regardless
  // (settings are saved by now).
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([done] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!*done && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (*done) return;
    std::fputs("Zorzalcast: el cierre tardó demasiado; se termina el proceso.\n", stderr);
    std::_Exit(0);
  }).detach();
  const Station::ShutdownTimes t = st->shutdown();
  *done = true;
  // A close that keeps the presenter waiting says where the time went, on
  // the terminal or the journal: the window is already gone.
  const std::chrono::duration<double> total = std::chrono::steady_clock::now() - began;
  if (total > std::chrono::milliseconds(1500))
    std::fprintf(stderr,
                 "Zorzalcast: el cierre tardó %.1f s (ajustes %.1f s, grabación %.1f s, emisión %.1f s, "
                 "dispositivos %.1f s).\n",
                 total.count(), saving.count(), t.recording.count(), t.stream.count(), t.devices.count());
}

// ---------------------------------------------------------------- the program

int RunApp(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("Zorzalcast");
  QApplication::setDesktopFileName("zorzalcast");
  Look::installFontSubstitutions();
  QApplication::setFont(QFont("Segoe UI", 9));
  installQtSpanish();
  QStringList args = QApplication::arguments();
  args.removeFirst();

  SingleInstance guard;
  if (!guard.acquire(args)) return 0;
  // The copy an update left behind goes away in the background.
  std::thread([] { cleanupOldExe(); }).detach();

  // Deliberately never destroyed: the process ends with _exit once the
  // window has closed and the shutdown has run, ending any thread still
  // stuck in a network call or a slow disk.
  auto* app = new App;
  app->settingsSaved = [&guard] { guard.release(); };
  guard.onRaise = [app] {
    if (!app->mw) return;
    app->mw->showNormal();
    app->mw->raise();
    app->mw->activateWindow();
  };
  ShutdownSignals stopSignals([app] {
    if (app->mw) app->mw->close();
  });
  if (!app->start(args)) std::_Exit(1);
  const int status = QApplication::exec();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace zc
