#pragma once

// Going on air and recording, from the window: the connect and record
// buttons, the recordings folder, the server form locked while streaming,
// and the stream's state as the on-air indicator shows it; dead air as the
// indicator, a desktop notification and the microphone cards show it, and
// the window for its settings.
//
// Threads: window thread only; stopping a stream runs on a worker.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "station/session.h"  // SilenceEvent
#include "ui/server_view.h"

namespace zc {

class App;
class Notifier;

class SessionControl {
 public:
  explicit SessionControl(App& app);
  ~SessionControl();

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
  // The disk refused the recording (already on the window thread): the
  // recording stops, the record button with it, and a box says why and
  // where the part already written is.
  void recordingFailed(const std::string& why);
  // An event of the dead-air watch (already on the window thread).
  void silenceEvent(const SilenceEvent& event);
  // "Alarma de silencio": the settings window; what it saves is stored and
  // applied at once.
  void silenceSettings();
  // Seconds of dead air so far; -1 without an alarm.
  int64_t silentSeconds() const;

  bool online = false;
  std::string stateText = "Desconectado";
  bool micSilent = false;  // the open microphone brings no sound

 private:
  int64_t silentNs() const;  // -1 without an alarm

  App& app;
  std::unique_ptr<Notifier> notifier;
  // When the silence that raised the alarm began; empty without an alarm.
  std::optional<std::chrono::steady_clock::time_point> silentSince;
};

}  // namespace zc
