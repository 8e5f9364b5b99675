#pragma once

// The sound devices' window side: the lists made on a worker at start-up and
// handed to the window thread without waiting for them, the input and
// output choices, and the device restarts on workers.
//
// Threads:
// - listAtStart and the lister's hand-over may run before the window is
//   ready; the lists reach the window thread through App::sync or, when they
//   arrived first, windowReady.
// - Everything else runs on the window thread; restarts run on the App's
//   workers and serialise on the station's audio lock.

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/device.h"
#include "ui/mic_view.h"

namespace zc {

class App;

class Devices {
 public:
  explicit Devices(App& app);

  // Starts listing on a worker (with `lister`, the sound server's lists in
  // the program).
  void listAtStart(std::function<DeviceLists()> lister);
  // The window is ready: lists that already arrived are shown now, later
  // ones as they come.
  void windowReady(MicView& view);

  // The lists arrived: shown, stored choices clamped, both devices opened.
  void devicesListed(const DeviceLists& lists);
  void inputChosen(int index);
  void outputChosen(int index);
  void restartOutput();  // starts the restart on a worker
  void restartInput();

  std::vector<DeviceInfo> outDevs;
  std::vector<DeviceInfo> inDevs;  // the last entry is the computer's own sound

 private:
  App& app;
  MicView* view = nullptr;
  std::mutex mu;  // the hand-over below
  std::optional<DeviceLists> early;
  bool wanted = false;
};

}  // namespace zc
