#pragma once

// The application's side of updates: the check and what it announces, the
// update window and the installation behind it, and the broadcast state
// kept across the restart (saved before the program closes for an update,
// restored by the copy that starts next).
//
// Threads:
// - checkUpdates, showUpdateWindow, saveResume and resumeAfterUpdate run on
//   the window thread, as do updateAvail and updateShown.
// - The check and the installation run on the App's workers; they reach the
//   window only through App::sync.

#include <QPointer>

#include <string>

#include "update/check.h"
#include "update/install.h"

namespace zc {

class App;
class UpdateWindow;

class Updates {
 public:
  explicit Updates(App& app);

  // manual: the user asked (button). Returns at once.
  void checkUpdates(bool manual);
  // Opens the update window for the offer (or raises the one already open).
  void showUpdateWindow(const UpdateInfo& offer);
  // Writes what is on air and playing into the settings file as `Resume`.
  void saveResume();
  // Takes `Resume` out of the settings (saved at once) and, 1.5 s later,
  // plays the saved track and goes back on air.
  void resumeAfterUpdate();

  bool updateAvail = false;  // a newer version is known
  std::string updateShown;   // the version the window was last opened for

  // Where the service is and where an update installs. The service may be
  // moved with ZORZALCAST_UPDATE_URL (https only) and trust an extra
  // authority from ZORZALCAST_UPDATE_CA (a station's own mirror, the tests).
  UpdateService service;
  InstallPlace place;
  QPointer<UpdateWindow> window;

 private:
  void announce(const Result<std::optional<UpdateInfo>>& result, bool manual);
  App& app;
};

}  // namespace zc
