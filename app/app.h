#pragma once

// The application: one object for the life of the process. It owns the live
// settings, the station (the whole audio road), the window and what only a
// window has: the log box, `sync` onto the window thread, the `ready` gate,
// the 60 ms ticker and message boxes. Each concern's window side is a small
// controller (session, playlist, devices, processing windows, updates),
// made and wired to the window's views in one place (App::wire).
//
// Threads:
// - The window thread owns `cfg`, the widgets and every action below unless
//   a line says otherwise.
// - log and sync may be called from any thread; what they hand over runs on
//   the window thread, and only while `ready` is set.
// - Device restarts run on short-lived workers that serialise on the
//   station's audio lock; they reach the window through sync only.

#include <QImage>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/cover.h"
#include "settings/config.h"
#include "station/station.h"
#include "ui/look.h"
#include "ui/playlist_model.h"
#include "ui/raster/raster.h"

namespace zc {

class ArchiveControl;
class Devices;
class FxWindows;
class LevelControl;
class MediaKeys;
class ServersControl;
class MainWindow;
class PlaylistControl;
class PushToTalk;
class SessionControl;
class Updates;

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Start-up without the message loop: settings, station, window, devices,
  // ticker. False when the window could not be built (the message box has
  // been shown). `args` are the program's arguments without its name.
  bool start(const QStringList& args);

  // ---- Any thread. ----
  void log(const std::string& message);
  void sync(std::function<void()> fn);
  // Runs fn on a worker the destructor waits for.
  void background(std::function<void()> fn);

  // ---- Window thread. ----
  // The live settings with the server form, every control and the playlist.
  Config collect();
  void readServerForm();
  // SaveConfig, logging the reason once when the password had to be left
  // out, and logging a failure. False when nothing was written; `why` then
  // holds the reason.
  bool save(const Config& c, std::string* why = nullptr);
  void applyEngineCfg();
  // One mixer control moved: the setting stored in cfg and applied to the
  // engine (the one path from a control to the engine).
  void setMixer(const std::string& key, int value);
  void toggleConnect();
  void toggleRecord();
  // The 60 ms refresh.
  void tick();
  // Day ↔ night: the other palette, `Dark` in the settings, every cached
  // bitmap drawn again, applyTheme.
  void toggleTheme();
  // The theme on the main window and the open processing windows, in place.
  void applyTheme();
  // The closing sequence: settings saved (or the presenter asked), `ready`
  // cleared, recording finished, stream ended, input then output closed.
  void shutdown();
  // Shows item's cover: its tag's picture or a catalogue's, looked up on a
  // worker; a late answer for an earlier track is dropped. Any thread.
  void loadCover(const Item& item);

  Config cfg;
  std::unique_ptr<Station> st;
  Look look;
  listModel model;
  MainWindow* mw = nullptr;
  std::atomic<bool> ready{false};
  bool talkMouse = false;
  bool talkKey = false;
  bool talkAnnounced = false;  // what a screen reader was last told of talking

  // The controllers, made by start.
  std::unique_ptr<SessionControl> session;
  std::unique_ptr<PlaylistControl> playlist;
  std::unique_ptr<Devices> devices;
  std::unique_ptr<FxWindows> fxWindows;
  // "Servidores": every output, one row each.
  std::unique_ptr<ServersControl> servers;
  // The update check, the update window and the resume after a restart.
  std::unique_ptr<Updates> updates;
  // "Archivo y registro" and the record button's tooltip.
  std::unique_ptr<ArchiveControl> archive;
  // "Volumen y transiciones", the playlist's loudness column and the
  // measuring's progress.
  std::unique_ptr<LevelControl> level;
  // The desktop's media controls (MPRIS on the session bus).
  std::unique_ptr<MediaKeys> mediaKeys;

  // The cover beside what plays (tests watch it).
  std::shared_ptr<const Image> coverImg;  // the current track's cover; null when none
  int coverSeq = 0;                       // the latest cover request
  // Where cover pictures are looked up (tests point it at a local server).
  CoverServices coverServices;
  // Run by shutdown once the settings are saved and before the slow steps:
  // the program gives up its one-copy guard there (RunApp sets it).
  std::function<void()> settingsSaved;
  // Lists the sound server's devices, on a worker (tests hold it back).
  std::function<DeviceLists()> listDevices = [] { return ListDevices(); };

 private:
  Result<void> build();
  // Every controller made and every view's callbacks and every station
  // report connected, in one place.
  void wire();
  void updateTalk();
  // The window is closing and the settings could not be saved: true to try
  // again, false to close without them.
  bool askRetrySave(const std::string& why);
  void showCover(int seq, std::shared_ptr<const Image> picture, const std::string& source);
  void startTicker();
  void stopTicker();

  std::shared_ptr<const Image> iconPic;  // the window icon, also the cover placeholder
  bool shutDown = false;
  std::string lastSaveWarning;
  std::string paintKey;      // the last repaint key
  std::string paintKeyNext;  // this tick's, built in place

  std::unique_ptr<PushToTalk> pushToTalk;
  std::future<Image> logo;

  std::thread ticker;
  std::mutex tickerMu;
  std::condition_variable tickerCv;
  bool tickerStop = false;
  std::atomic<bool> tickPending{false};

  std::mutex workMu;
  std::condition_variable workCv;
  int workers = 0;

  // What sync posts is addressed to this object (window thread); declared
  // last, it goes first, and with it whatever is still queued.
  QObject posted;
};

// The whole program: one copy per user, the application, its message loop.
// Returns the process's exit status.
int RunApp(int argc, char** argv);

}  // namespace zc
