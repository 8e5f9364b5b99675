#include "app/app.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyleFactory>
#include <QTableView>
#include <QUrl>

#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>

#include "app/push_to_talk.h"
#include "app/shutdown_signals.h"
#include "app/single_instance.h"
#include "app/updates.h"
#include "common/bitrate.h"
#include "common/logline.h"
#include "common/text.h"
#include "record/recorder.h"
#include "station/engine_config.h"
#include "update/install.h"
#include "ui/controls.h"
#include "ui/format.h"
#include "ui/main_window.h"
#include "ui/raster/logo.h"

namespace zc {

namespace {

constexpr const char* kVersionText = "Zorzalcast " ZC_VERSION;
constexpr const char* kReadyLog =
    "Zorzalcast " ZC_VERSION
    " listo. Barra espaciadora = HABLAR. Arrastra canciones para ordenarlas o suéltalas desde una carpeta.";
constexpr std::chrono::milliseconds kTickPeriod{60};

QString q(const std::string& s) { return QString::fromStdString(s); }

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
  // started closing is dropped rather than touching a closing window.
  QMetaObject::invokeMethod(
      qApp,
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
  auto lists = std::make_shared<DeviceLists>();
  auto listed = std::make_shared<std::atomic<bool>>(false);
  std::thread lister([lists, listed] {
    *lists = ListDevices();
    *listed = true;
  });
  lister.detach();

  // The icon is pure arithmetic (no Qt): draw it beside the window's making.
  logo = std::async(std::launch::async, [] { return RenderLogo(256); });
  cfg = LoadConfig();
  st = NewStation(cfg, [this](const std::string& line) { log(line); });
  look.th = cfg.Dark ? NightTheme() : DayTheme();
  // One style on every desktop, coloured by the theme's palettes.
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  wire();
  updates = std::make_unique<Updates>(*this);
  checkUpdates = [this](bool manual) { updates->checkUpdates(manual); };
  look.updateAvailable = [this] { return updates->updateAvail; };

  if (auto built = build(); !built) {
    QMessageBox::critical(nullptr, "Zorzalcast", q("No se pudo crear la ventana: " + built.error().text));
    return false;
  }
  ready = true;
  applyTheme();

  if (!cfg.Playlist.empty()) st->engine->AddAt(cfg.Playlist, -1);

  // The lists normally arrive within milliseconds; give them a moment so the
  // window opens with its devices, then go on without them.
  for (int i = 0; i < 40 && !*listed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (*listed) {
    devicesListed(*lists);
  } else {
    background([this, lists, listed] {
      while (!*listed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sync([this, lists] { devicesListed(*lists); });
    });
  }

  pushToTalk = std::make_unique<PushToTalk>([this](bool down) {
    talkKey = down;
    updateTalk();
  });
  qApp->installEventFilter(pushToTalk.get());

  if (checkUpdates) {
    QTimer::singleShot(4000, mw, [this] {
      if (checkUpdates) checkUpdates(false);
    });
  }
  log(kReadyLog);
  updates->resumeAfterUpdate();
  startTicker();
  mw->show();
  return true;
}

void App::wire() {
  Engine& e = *st->engine;
  e.OnChange = [this] { sync([this] { refreshList(); }); };
  st->onTrackUI = [this](const Item& item) {
    loadCover(item);
  };
  st->session->OnStream = [this](const StreamEvent& event) {
    sync([this, isOnline = event.online, text = event.text] {
      online = isOnline;
      stateText = text;
      updateConnectBtn();
      if (mw) mw->onAir->update();
    });
  };
}

void App::devicesListed(const DeviceLists& lists) {
  outDevs = lists.outputs;
  inDevs = lists.inputs;
  inDevs.push_back(DeviceInfo{kPCAudioEntry, ""});
  if (lists.error) log("Sin servidor de sonido (" + lists.error->text + "). La transmisión funciona igual.");
  // The program always starts on a capture device, never on the computer's
  // own sound; indices the lists no longer have fall back to the default.
  const int pcEntry = static_cast<int>(inDevs.size()) - 1;
  if (cfg.InDevice >= pcEntry || cfg.InDevice < 0) cfg.InDevice = 0;
  if (cfg.OutDevice >= static_cast<int>(outDevs.size()) || cfg.OutDevice < 0) cfg.OutDevice = 0;
  auto names = [](const std::vector<DeviceInfo>& list) {
    std::vector<std::string> n;
    for (const DeviceInfo& d : list) n.push_back(d.name);
    return n;
  };
  mw->setDevices(mw->inCB, names(inDevs), cfg.InDevice);
  mw->setDevices(mw->outCB, names(outDevs), cfg.OutDevice);
  restartOutput();
  restartInput();
}

Result<void> App::build() {
  MainWindow::Actions a;
  Engine* e = st->engine.get();
  a.addFiles = [this] { addFiles(); };
  a.removeSelected = [this] { removeSelected(); };
  a.clearList = [this] {
    if (QMessageBox::question(mw, "Zorzalcast", QString::fromUtf8("¿Vaciar la lista?"),
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
      st->engine->Clear();
  };
  a.play = [e](int row) { e->Play(row); };
  a.playNext = [this, e](int row) { mw->selectRow(e->PlayNext(row)); };
  a.duplicate = [this, e](int row) { mw->selectRow(e->Duplicate(row)); };
  a.move = [this, e](int row, int offset) { mw->selectRow(e->Move(row, offset)); };
  a.copyTitle = [this, e](int row) {
    const auto items = e->Items();
    if (row < 0 || row >= static_cast<int>(items.size())) return;
    const std::string& title = items[static_cast<size_t>(row)].Title;
    QApplication::clipboard()->setText(q(title));
    log("Título copiado: " + title);
  };
  a.openFolder = [e](int row) {
    const auto items = e->Items();
    if (row < 0 || row >= static_cast<int>(items.size())) return;
    const QString path = q(items[static_cast<size_t>(row)].Path);
    // Ask the file manager to show the file itself; fall back to opening
    // its folder.
    QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                    "org.freedesktop.FileManager1", "ShowItems");
    m << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    if (!QDBusConnection::sessionBus().isConnected() ||
        QDBusConnection::sessionBus().call(m, QDBus::Block, 2000).type() == QDBusMessage::ErrorMessage)
      QProcess::startDetached("xdg-open", {QFileInfo(path).absolutePath()});
  };
  a.dropFiles = [this](const std::vector<std::string>& paths, int position) { dropFiles(paths, position); };
  a.moveTo = [this](int from, int to) { moveTo(from, to); };
  a.prev = [e] { e->Prev(); };
  a.togglePlay = [e] { e->TogglePlay(); };
  a.stop = [e] { e->Stop(); };
  a.next = [e] { e->Next(); };
  a.toggleRecord = [this] { toggleRecord(); };
  a.recMenu = [this] { recMenu(); };
  a.toggleConnect = [this] { toggleConnect(); };
  a.kindChanged = [this] {
    if (ready) updateConnectBtn();
  };
  a.checkUpdates = [this] {
    if (checkUpdates) checkUpdates(true);
  };
  a.toggleTheme = [this] { toggleTheme(); };
  a.talkMouse = [this](bool down) {
    talkMouse = down;
    updateTalk();
  };
  a.toggleFixedMic = [this, e] {
    e->Set([](Engine& x) { x.MicFixed = !x.MicFixed; });
    mw->fixCard->update();
  };
  a.fixedMicOn = [e] { return e->Status().MicFixed; };
  a.talking = [this] { return talkMouse || talkKey; };
  a.streaming = [this] { return st->streamer->Active(); };
  a.recordingElapsed = [this]() -> int64_t {
    const RecStats s = st->recorder.Stats();
    return s.Active ? static_cast<int64_t>(s.Elapsed.count()) : -1;
  };
  auto flag = [e](bool Engine::*field) {
    return [e, field](bool on) { e->Set([&](Engine& x) { x.*field = on; }); };
  };
  a.repeat = flag(&Engine::Repeat);
  a.duck = flag(&Engine::Duck);
  a.monitor = flag(&Engine::MonitorMic);
  a.mute = flag(&Engine::MuteOut);
  auto level = [e](float Engine::*field) {
    return [e, field](int v) { e->Set([&](Engine& x) { x.*field = static_cast<float>(v) / 100.0f; }); };
  };
  a.musicVol = level(&Engine::MusicVol);
  a.speakerVol = level(&Engine::SpeakerVol);
  a.masterVol = level(&Engine::Master);
  a.micVol = level(&Engine::MicVol);
  a.duckLevel = level(&Engine::DuckLevel);
  a.monitorVol = level(&Engine::MonitorVol);
  a.inputChosen = [this](int index) {
    if (!ready || index < 0) return;
    if (index == static_cast<int>(inDevs.size()) - 1) {
      const auto answer = QMessageBox::warning(
          mw, "Audio del PC",
          QString::fromUtf8(
              "Esta entrada toma TODO lo que suena en la computadora.\n\nSi escuchas tu radio en el navegador (por "
              "ejemplo el panel de SonicPanel), ese audio vuelve a salir al aire y se escucha DOBLE.\nSilencia o "
              "cierra ese reproductor antes de usarla.\n\n¿Usar el audio del PC como entrada?"),
          QMessageBox::Yes | QMessageBox::No);
      if (answer != QMessageBox::Yes) {
        const QSignalBlocker block(mw->inCB);
        mw->inCB->setCurrentIndex(cfg.InDevice);
        return;
      }
    }
    cfg.InDevice = index;
    restartInput();
  };
  a.outputChosen = [this](int index) {
    if (!ready || index < 0) return;
    cfg.OutDevice = index;
    restartOutput();
  };
  a.closing = [this] {
    shutdown();
    // Closing this window ends the program, whatever other top-level window
    // Qt still counts as open (a tooltip or popup caught mid-way, a dialog
    // of a platform plugin): without this the message loop could go on with
    // no window left and the process never end.
    QCoreApplication::quit();
  };
  a.openProc = [this] { showProcessor(); };
  a.openMicFX = [this] { showMicFX(); };
  repaintOpenWindows = [this] { repaintFxWindows(); };
  themeOpenWindows = [this] { themeFxWindows(); };

  look.playActive = [e] {
    const EngineStatus s = e->Status();
    return s.Playing && !s.Paused;
  };
  look.recordActive = [this] { return st->recorder.Active(); };
  model.setTheme(&look.th);
  mw = new MainWindow(look, cfg, std::move(a), &model);
  mw->verLbl->setText(kVersionText);

  // The window icon, also the cover placeholder; rendered on a worker while
  // the widgets were being made.
  if (logo.valid()) iconPic = std::make_shared<const Image>(logo.get());
  const QImage icon = iconPic ? toQImage(*iconPic) : QImage();
  iconImg = icon;
  mw->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  QApplication::setWindowIcon(QIcon(QPixmap::fromImage(icon)));

  installPainters();
  updateConnectBtn();
  updateProcBtn();
  updateMicBtn();
  return {};
}

// ---------------------------------------------------------------- settings

void App::readServerForm() {
  ServerConfig& s = cfg.Server;
  s.Kind = mw->kindCB->currentIndex() == 1 ? "shoutcast" : "icecast";
  s.Host = trimSpace(mw->hostLE->text().toStdString());
  s.Mount = trimSpace(mw->mountLE->text().toStdString());
  s.User = trimSpace(mw->userLE->text().toStdString());
  s.Name = trimSpace(mw->nameLE->text().toStdString());
  s.Password = mw->passLE->text().toStdString();
  s.Port = mw->portNE->value();
  s.Reconnect = mw->reconnectT->On;
  const int row = mw->brCB->currentIndex();
  if (row >= 0 && row < static_cast<int>(kBitrates.size())) s.Bitrate = kBitrates[static_cast<size_t>(row)];
}

Config App::collect() {
  readServerForm();
  Config c = cfg;
  c.MusicVol = mw->musicK->Value;
  c.MicVol = mw->micSl->value();
  c.Master = mw->masterSl->value();
  c.SpeakerVol = mw->spkK->Value;
  c.Duck = mw->duckT->On;
  c.MonitorMic = mw->monitorT->On;
  c.Repeat = mw->repeatT->On;
  c.MuteOut = mw->muteT->On;
  c.DuckLevel = mw->duckSl->value();
  c.MonitorVol = mw->monSl->value();
  c.Playlist.clear();
  for (const Item& it : st->engine->Items()) c.Playlist.push_back(it.Path);
  return c;
}

void App::save(const Config& c) {
  // A failed save changes nothing on disk; the settings stay in memory and
  // the next save tries again.
  const auto saved = SaveConfig(c);
  if (saved.ok() && !saved.value().Warning.empty() && saved.value().Warning != lastSaveWarning) {
    lastSaveWarning = saved.value().Warning;
    log(lastSaveWarning);
  }
}

// ---------------------------------------------------------------- actions

void App::applyEngineCfg() { zc::applyEngineCfg(*st->engine, cfg); }

void App::updateTalk() {
  const bool talk = talkMouse || talkKey;
  st->engine->Set([talk](Engine& e) { e.MicTalk = talk; });
  if (mw) mw->talkCard->update();
}

void App::restartOutput() {
  // Opened by the sound server's name for the entry shown, so a device
  // plugged in since the list was made cannot shift the choice.
  const int index = cfg.OutDevice;
  const std::string id = index >= 0 && index < static_cast<int>(outDevs.size()) ? outDevs[static_cast<size_t>(index)].id
                                                                                : std::string();
  background([this, index, id] { st->restartOutput(index, id); });
}

void App::restartInput() {
  const int index = cfg.InDevice;
  const int pcEntry = static_cast<int>(inDevs.size()) - 1;
  DeviceInfo chosen;
  if (index >= 0 && index < static_cast<int>(inDevs.size())) chosen = inDevs[static_cast<size_t>(index)];
  background([this, index, pcEntry, chosen] { st->restartInput(index, pcEntry, chosen.name, chosen.id); });
}

void App::toggleConnect() {
  if (st->session->Streaming()) {
    background([this] {
      st->session->StopStream();
      sync([this] { updateConnectBtn(); });
    });
    return;
  }
  readServerForm();
  // Checked before the save: a form without a server saves nothing.
  auto started = CheckServer(cfg.Server);
  if (started) {
    save(collect());
    started = st->session->StartStream(cfg.Server);
  }
  if (!started) {
    QMessageBox::warning(mw, "Zorzalcast", q(started.error().text));
    return;
  }
  updateConnectBtn();
}

void App::toggleRecord() {
  if (st->session->Recording()) {
    st->session->StopRecording();
    mw->btnRec->update();
    return;
  }
  readServerForm();
  const auto started = st->session->StartRecording(cfg.RecDir, cfg.Server.Bitrate);
  if (!started) {
    QMessageBox::critical(mw, "Zorzalcast", q(started.error().text));
    return;
  }
  mw->btnRec->update();
}

void App::recMenu() {
  const QString folder = q(cfg.RecDir.empty() ? DefaultRecDir() : cfg.RecDir);
  QMessageBox box(QMessageBox::Information, "Grabaciones",
                  QString::fromUtf8("Carpeta de grabaciones:\n") + folder +
                      QString::fromUtf8("\n\nSí = abrir la carpeta\nNo = elegir otra carpeta"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, mw);
  const int answer = box.exec();
  if (answer == QMessageBox::Yes) {
    QProcess::startDetached("xdg-open", {folder});
  } else if (answer == QMessageBox::No) {
    const QString chosen = QFileDialog::getExistingDirectory(mw, "Carpeta para grabaciones", folder);
    if (!chosen.isEmpty()) {
      cfg.RecDir = chosen.toStdString();
      log("Las grabaciones se guardarán en " + cfg.RecDir);
    }
  }
}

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
  save(c);
  const std::chrono::duration<double> saving = std::chrono::steady_clock::now() - began;
  ready = false;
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
