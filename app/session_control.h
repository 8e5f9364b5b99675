#pragma once

// Going on air and recording, from the window: the connect and record
// buttons, the recordings folder, the server form locked while streaming,
// and the stream's state as the on-air indicator shows it.
//
// Threads: window thread only; stopping a stream runs on a worker.

#include <string>

#include "ui/server_view.h"

namespace zc {

class App;

class SessionControl {
 public:
  explicit SessionControl(App& app);

  void toggleConnect();
  void toggleRecord();
  // The recordings folder: open it or choose another.
  void recMenu();
  // The connect button repainted and the server form locked while streaming.
  void updateConnectBtn();
  // The streamer's state report (already on the window thread).
  void streamState(bool online, const std::string& text);
  // What the on-air indicator shows now.
  OnAirState onAir() const;

  bool online = false;
  std::string stateText = "Desconectado";

 private:
  App& app;
};

}  // namespace zc
