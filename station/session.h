#pragma once

// What the presenter starts and stops: the broadcast and the recording, with
// their log lines, and the events a front end follows (the stream's state,
// the end of the playlist). The window and the headless transmitter both go
// through it, so the flow and its messages exist once.
//
// Threads:
// - StartStream, StartRecording, StopRecording, Streaming and Recording on
//   the front end's own thread (the window thread, or the CLI's main
//   thread). StopStream on any thread; it waits for the streamer's worker
//   (at most about 2 s), so the window calls it off its own thread.
// - OnStream is called from the streamer's threads, and from StopStream's
//   caller; OnEnded from the engine's threads. Both are called with no lock
//   of the streamer or the engine held, and must return quickly. Set them
//   before StartStream and before play, and never change them afterwards.
// - OnSilence is called from the engine's advance worker, after the
//   session has logged the event; same rules as OnEnded. SetSilence on any
//   thread.
// - The log function is called as the station's log is (see station.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "broadcast/server_config.h"
#include "broadcast/streamer.h"
#include "common/result.h"
#include "engine/silence.h"
#include "settings/config.h"
#include "station/web_alert.h"

namespace zc {

class Engine;
class Recorder;

using LogFunc = std::function<void(const std::string&)>;

// The log lines of dead air; %s: the seconds, or how long it lasted.
inline constexpr const char* kSilenceStartedLog = "Silencio al aire: no sale sonido desde hace %s.";
inline constexpr const char* kSilenceEndedLog = "Vuelve el sonido al aire tras %s de silencio.";
inline constexpr const char* kFallbackStartedLog = "Sale al aire el relleno mientras dura el silencio.";
inline constexpr const char* kFallbackEndedLog = "El relleno deja el aire: el programa suena de nuevo.";
inline constexpr const char* kMicSilentLog = "El micrófono no recibe sonido";
// A recording the disk cut short; the reason, then where the part already
// written is.
inline constexpr const char* kRecordingCutLog = "La grabación se detuvo: %s. Lo grabado hasta ahí está en %s";

// "45 s", "1 min 5 s", "2 h 3 min": a length of time in the log.
std::string lengthText(int64_t seconds);
// How long an ended silence lasted, in whole seconds (rounded), from the
// AlarmEnded event's frames.
int64_t lastedSeconds(const SilenceEvent& ended);
// One of the dead-air lines above with its length in place of "%s".
std::string withLength(const char* pattern, int64_t seconds);
// kRecordingCutLog with its reason and path (another sentence when the
// disk took nothing and no file is left).
std::string recordingCutText(const std::string& why, const std::string& path);

// Ok when the settings name a server to stream to; otherwise the sentence
// the front end shows ("Escribe el servidor (IP o dominio).").
Result<void> CheckServer(const ServerConfig& server);

// Holds references into the station that makes it; the station keeps it
// alive longer than the engine and the streamer whose callbacks reach it.
class Session {
 public:
  Session(Streamer& streamer, Recorder& recorder, Engine& engine, LogFunc log);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the broadcast with server (CheckServer first) unless one is
  // active, and hands the streamer the title that sounds now, so that it
  // goes out as soon as the server takes the stream. The streamer itself
  // sends the stored title again after every (re)connection.
  Result<void> StartStream(const ServerConfig& server);
  // Ends the broadcast; see the threads above.
  void StopStream();
  // True from StartStream until StopStream or until the streamer gives up
  // (connecting and waiting to retry count).
  bool Streaming() const;

  // Starts a recording in dir; logs "Grabando en PATH" and returns the path.
  // The error's text is the whole sentence the front end shows ("No se pudo
  // grabar: …").
  Result<std::string> StartRecording(const std::string& dir, int bitrate);
  // Finishes the recording, logs "Grabación guardada: PATH" and returns the
  // path; "" (and nothing logged) when nothing was recording. A recording
  // the disk refused logs kRecordingCutLog instead.
  std::string StopRecording();
  bool Recording() const;

  // Dead air: whether the alarm logs (settings.Alarm), where the web alert
  // goes, and the station's name, sent as the title while the fallback
  // plays (StartStream takes the server's name too). The engine's watch and
  // fallback are set on the engine (Station::applySilence does both).
  void SetSilence(const SilenceSettings& settings, const std::string& stationName);

  std::function<void(const StreamEvent&)> OnStream;
  std::function<void()> OnEnded;
  std::function<void(const SilenceEvent&)> OnSilence;
  // The disk refused the recording (full, gone, read-only): called from the
  // recorder's worker with the reason; the front end stops the recording
  // (StopRecording, from its own thread) and tells the presenter.
  std::function<void(const std::string& why)> OnRecordingFailed;

 private:
  void onSilence(const SilenceEvent& event);
  // The engine's watch runs while the programme goes to a server or a file.
  void updateAir();

  Streamer& streamer;
  Recorder& recorder;
  Engine& engine;
  LogFunc log;

  std::mutex silenceMu;  // guards the three below
  SilenceSettings silence;
  std::string stationName;
  bool alarmLogged = false;  // the start was logged: so is the end
  WebAlert webAlert;
};

}  // namespace zc
