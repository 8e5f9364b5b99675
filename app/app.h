#pragma once

// The application: one object for the life of the process. It owns the live
// settings, the station (the whole audio road), the window and what only a
// window has: the log box, `sync` onto the window thread, the `ready` gate,
// the 60 ms ticker, message boxes, and the window side of every action.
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings/config.h"
#include "station/station.h"
#include "media/cover.h"
#include "ui/look.h"
#include "ui/meter.h"
#include "ui/playlist_model.h"
#include "ui/raster/raster.h"

namespace zc {

class MainWindow;
class MicWin;
class ProcWin;
class PushToTalk;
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

  // ---- Window thread. ----
  Config collect();
  void readServerForm();
  // SaveConfig, logging the reason once when the password had to be left
  // out, and logging a failure. False when nothing was written; `why` then
  // holds the reason.
  bool save(const Config& c, std::string* why = nullptr);
  void applyEngineCfg();
  void updateTalk();
  void restartOutput();  // starts the restart on a worker
  void restartInput();
  void toggleConnect();
  void toggleRecord();
  void recMenu();
  // The playlist's window side: the model refreshed from a snapshot of the
  // engine's list (what the engine's change report posts), the selected
  // entry, removing it, the file dialog, files dropped from outside, a row
  // dragged onto another.
  void refreshList();
  bool selectedItem(Item& out);
  void removeSelected();
  void addFiles();
  void dropFiles(const std::vector<std::string>& paths, int position);
  void moveTo(int from, int to);
  void updateConnectBtn();
  void tick();
  // Day ↔ night: the other palette, `Dark` in the settings, every cached
  // bitmap drawn again, applyTheme.
  void toggleTheme();
  // The theme on the main window and the open processing windows, in place.
  void applyTheme();
  // The closing sequence: settings saved, `ready` cleared, recording
  // finished, stream ended, input then output closed.
  void shutdown();

  // The processing windows (app/fx_windows.cpp). show* open one modally and
  // return when it closes; a second call while it is open does nothing.
  void showProcessor();
  void showMicFX();
  // The main window's "Procesador" and "Efectos de micrófono" texts.
  void updateProcBtn();
  void updateMicBtn();
  // What repaintOpenWindows and themeOpenWindows run: the open windows'
  // canvases repainted (live meters and spectrum), and re-themed.
  void repaintFxWindows();
  void themeFxWindows();

  Config cfg;
  std::unique_ptr<Station> st;
  Look look;
  listModel model;
  QImage iconImg;                         // the window icon
  std::shared_ptr<const Image> iconPic;   // the same, for the cover placeholder
  std::shared_ptr<const Image> coverImg;  // the current track's cover; null when none
  int coverSeq = 0;                       // the latest cover request
  MainWindow* mw = nullptr;
  std::vector<DeviceInfo> outDevs;
  std::vector<DeviceInfo> inDevs;  // the last entry is the computer's own sound
  std::atomic<bool> ready{false};
  bool talkMouse = false;
  bool talkKey = false;
  bool online = false;
  std::string stateText = "Desconectado";
  bool shutDown = false;
  ProcWin* procW = nullptr;  // the open processor window, if any
  MicWin* micW = nullptr;    // the open microphone effects window, if any
  PeakHold procHold;         // the processor window's meter, across openings

  // Window seams the next pieces fill (cover look-up, update check, resume
  // after an update, the playlist drag watcher).
  std::function<void(bool manual)> checkUpdates;
  // Repaints the open processing windows' canvases (their live meters).
  std::function<void()> repaintOpenWindows;
  // Re-themes the open processing windows (themeDialog on each).
  std::function<void()> themeOpenWindows;
  // Where cover pictures are looked up (tests point it at a local server).
  CoverServices coverServices;
  // Lists the sound server's devices, on a worker (tests hold it back).
  std::function<DeviceLists()> listDevices = [] { return ListDevices(); };

  // Shows item's cover: its tag's picture or a catalogue's, looked up on a
  // worker; a late answer for an earlier track is dropped. Any thread.
  void loadCover(const Item& item);
  // The update check, the update window and the resume after a restart.
  std::unique_ptr<Updates> updates;

  // Runs fn on a worker the destructor waits for. Any thread.
  void background(std::function<void()> fn);

 private:
  Result<void> build();
  void wire();
  void wireWindow();
  void inputChosen(int index);
  // Shows the file in the file manager, else opens its folder.
  void openFolder(const QString& path);
  void devicesListed(const DeviceLists& lists);
  // The window is closing and the settings could not be saved: true to try
  // again, false to close without them.
  bool askRetrySave(const std::string& why);
  void showCover(int seq, std::shared_ptr<const Image> picture, const std::string& source);
  void startTicker();
  void stopTicker();
  // One mixer control moved: the setting stored and applied to the engine.
  void setMixer(const std::string& key, int value);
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

  // The device lists, handed from their worker to the window thread: kept
  // here when they arrive before the window is ready.
  std::mutex devicesMu;
  std::optional<DeviceLists> earlyDevices;
  bool devicesWanted = false;

  std::mutex workMu;
  std::condition_variable workCv;
  int workers = 0;
};

// The whole program: one copy per user, the application, its message loop.
// Returns the process's exit status.
int RunApp(int argc, char** argv);

}  // namespace zc
