#pragma once

// What the presenter starts and stops: the broadcast and the recording, with
// their log lines, and the events a front end follows (the stream's state,
// the end of the playlist). The window and the headless transmitter both go
// through it, so the flow and its messages exist once.
//
// Threads:
// - SetOutputs, StartStream, StartOutput, StartRecording, StopRecording,
//   Streaming, Recording and the outputs' readers on the front end's own
//   thread (the window thread, or the CLI's main thread). StopStream and
//   StopOutput on any thread; they wait for the outputs' workers (at most
//   about 2 s, all at once), so the window calls them off its own thread.
// - OnStream (output 1) and OnOutput (every output) are called from the
//   outputs' threads, and from the stopping caller; OnEnded from the
//   engine's threads. All are called with no lock of the broadcast or the
//   engine held, and must return quickly. Set them before StartStream and
//   before play, and never change them afterwards.
// - OnSilence is called from the engine's advance worker, after the
//   session has logged the event; same rules as OnEnded. SetSilence on any
//   thread.
// - The log function is called as the station's log is (see station.h).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <vector>

#include "broadcast/broadcast.h"
#include "broadcast/server_status.h"
#include "broadcast/server_config.h"
#include "broadcast/streamer.h"
#include "common/result.h"
#include "engine/silence.h"
#include "settings/config.h"
#include "station/web_alert.h"

namespace zc {

class Engine;
class Recorder;
struct RecordingOptions;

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

// Logged for an output that is on but names no server; %d: its number.
inline constexpr const char* kOutputWithoutHostLog = "Servidor %d: sin dirección (IP o dominio), no se conecta.";

// Holds references into the station that makes it; the station keeps it
// alive longer than the engine and the broadcast whose callbacks reach it.
class Session {
 public:
  Session(Broadcast& broadcast, Recorder& recorder, Engine& engine, LogFunc log);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The outputs after the first (the settings' Outputs): StartStream starts
  // those that are on, beside the server it is given.
  // Also hands the broadcast output 1 (first) and the rest, so that one of
  // them can be started alone before any StartStream. A running output keeps
  // the settings it started with until it starts again.
  void SetOutputs(const ServerConfig& first, const std::vector<OutputConfig>& rest);

  // Starts the broadcast unless it is active: output 1 with server, then
  // every other output that is on; each is checked (CheckServer) and one
  // without a server is skipped with kOutputWithoutHostLog. With no other
  // output on, output 1 without a server is the error, as is having no
  // output at all to start. Hands every output the title that sounds now,
  // so that it goes out as soon as its server takes the stream; each
  // output sends the stored title again after every (re)connection.
  Result<void> StartStream(const ServerConfig& server);
  // Ends the broadcast on every output; see the threads above.
  void StopStream();
  // True from StartStream until StopStream or until every output gives up
  // (connecting and waiting to retry count).
  bool Streaming() const;

  // One output on its own (0 is the settings' server as StartStream last
  // set it): its server checked, then started with the title that sounds.
  Result<void> StartOutput(int index);
  void StopOutput(int index);
  int OutputCount() const;
  // The output's row: the broadcast's status with the title notice, and
  // the last refusal of an output that gave up (reconnecting off).
  OutputStatus Output(int index) const;

  // Starts a recording in dir; logs "Grabando en PATH" (then the low-space
  // warning when the disk has less than 1 GB free) and returns the path.
  // The error's text is the whole sentence the front end shows ("No se pudo
  // grabar: …").
  Result<std::string> StartRecording(const std::string& dir, int bitrate);
  // The same in a format, whole or cut on each hour (RecordingOptionsFrom
  // reads them from the settings); the files after the first log their own
  // "Grabando en PATH" as they start.
  Result<std::string> StartRecording(const std::string& dir, const RecordingOptions& options);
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
  std::function<void(int index, const StreamEvent&)> OnOutput;
  // How often and how long the servers are asked for their listeners (tests
  // shorten them). Set before the first StartStream.
  StatusPollerTimes pollTimes;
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
  // "name: " for an output's log lines when there are several; "" for a
  // lone output, whose lines read as they always have.
  std::string prefix(int index) const;
  void sendTitle();  // the title that sounds now, to every output

  Broadcast& broadcast;
  Recorder& recorder;
  Engine& engine;
  LogFunc log;

  std::mutex silenceMu;  // guards the three below
  SilenceSettings silence;
  std::string stationName;
  bool alarmLogged = false;  // the start was logged: so is the end
  std::vector<OutputConfig> outputs;  // guarded by silenceMu too: after the first
  WebAlert webAlert;

  // While an output is on air its server is asked for its listeners and
  // the title it shows (a poller each); the notice when that title came
  // back changed is kept for its row and said once in the log.
  void watchServer(int index, bool onAir);
  // An Ogg Opus output on a server that shows no Opus titles (by the
  // software it names; "" says nothing): said once.
  void noticeOpusTitles(int index, const std::string& software);
  void onReading(int index, const ServerReading& reading);
  mutable std::mutex watchMu;  // the three below; never held while a poller is destroyed
  std::array<std::unique_ptr<StatusPoller>, kMaxOutputs> pollers;
  std::array<std::string, kMaxOutputs> notices;
  // The last refusal of each output ("Error: …"), shown once it gave up;
  // cleared when it goes on air or the presenter stops it.
  std::array<std::string, kMaxOutputs> lastErrors;
  void forget(int index);
};

}  // namespace zc
