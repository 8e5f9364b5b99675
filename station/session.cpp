#include "station/session.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <utility>

#include "broadcast/handshake.h"
#include "common/text.h"
#include "engine/engine.h"
#include "record/recorder.h"

namespace zc {

Result<void> CheckServer(const ServerConfig& server) {
  if (trimSpace(server.Host).empty()) return Error{"Escribe el servidor (IP o dominio)."};
  return {};
}

std::string lengthText(int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) {
    const std::string rest = seconds % 60 == 0 ? "" : " " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 60) + " min" + rest;
  }
  const std::string rest = seconds / 60 % 60 == 0 ? "" : " " + std::to_string(seconds / 60 % 60) + " min";
  return std::to_string(seconds / 3600) + " h" + rest;
}

int64_t lastedSeconds(const SilenceEvent& ended) { return (ended.lasted + kSampleRate / 2) / kSampleRate; }

std::string withLength(const char* pattern, int64_t seconds) {
  std::string line(pattern);
  line.replace(line.find("%s"), 2, lengthText(seconds));
  return line;
}

std::string recordingCutText(const std::string& why, const std::string& path) {
  std::error_code ec;
  // The recorder removes a file the disk took nothing of.
  if (!std::filesystem::exists(path, ec)) return "La grabación se detuvo: " + why + ". No llegó a grabarse nada.";
  std::string line(kRecordingCutLog);
  line.replace(line.find("%s"), 2, why);
  line.replace(line.find("%s"), 2, path);
  return line;
}

Session::Session(Broadcast& b, Recorder& r, Engine& e, LogFunc logFn)
    : broadcast(b), recorder(r), engine(e), log(std::move(logFn)), webAlert(log) {
  broadcast.Log = [this](int index, const std::string& text) { log(prefix(index) + text); };
  // Read at each call, so that a front end may set OnStream after the
  // station is made (but before the first StartStream).
  // A mount that shows characters outside Latin-1 as entities gets its
  // titles with their typographic dashes and quotes in ASCII.
  broadcast.AsciiTitle = [](const std::string& title) { return asciiTitle(title); };
  broadcast.OnState = [this](int index, const StreamEvent& event) {
    watchServer(index, event.state == StreamState::OnAir);
    // An output that gives up after a refusal keeps saying why in its row.
    if (index >= 0 && index < kMaxOutputs && (event.state == StreamState::Error || event.state == StreamState::OnAir)) {
      std::lock_guard lock(watchMu);
      lastErrors[static_cast<size_t>(index)] = event.state == StreamState::Error ? event.text : "";
    }
    if (event.state == StreamState::OnAir) noticeOpusTitles(index, broadcast.Status(index).Server);
    updateAir();
    if (OnOutput) OnOutput(index, event);
    if (index == 0 && OnStream) OnStream(event);
  };
  engine.OnEnded = [this] {
    if (OnEnded) OnEnded();
  };
  engine.OnSilence = [this](const SilenceEvent& event) {
    onSilence(event);
    if (OnSilence) OnSilence(event);
  };
  recorder.OnFailed = [this](const std::string& why) {
    if (OnRecordingFailed) OnRecordingFailed(why);
  };
  updateAir();
}

void Session::updateAir() {
  const bool on = broadcast.AnyActive() || recorder.Active();
  engine.Set([on](Engine& en) { en.OnAir = on; });
}

void Session::SetSilence(const SilenceSettings& settings, const std::string& name) {
  std::lock_guard lock(silenceMu);
  silence = settings;
  stationName = name;
}

// The engine's advance worker, with no lock of the engine held.
void Session::onSilence(const SilenceEvent& event) {
  using Kind = SilenceEvent::Kind;
  std::string line;
  std::string hook;
  std::string name;
  bool started = false;
  int64_t seconds = 0;
  {
    std::lock_guard lock(silenceMu);
    name = stationName;
    switch (event.kind) {
      case Kind::AlarmStarted:
        seconds = silence.Seconds;
        started = true;
        hook = silence.WebHook;
        alarmLogged = silence.Alarm;
        if (alarmLogged) line = withLength(kSilenceStartedLog, seconds);
        break;
      case Kind::AlarmEnded:
        seconds = lastedSeconds(event);
        hook = silence.WebHook;
        if (alarmLogged) line = withLength(kSilenceEndedLog, seconds);
        alarmLogged = false;
        break;
      case Kind::FallbackStarted: line = kFallbackStartedLog; break;
      case Kind::FallbackEnded: line = kFallbackEndedLog; break;
      case Kind::MicSilent: line = kMicSilentLog; break;
      case Kind::MicSound: break;
    }
  }
  if (!line.empty()) log(line);
  if (!hook.empty()) webAlert.Send(hook, webAlertJson(name, started, std::time(nullptr), seconds));
  // While the fallback plays the listeners' players show the station, not
  // the track that ran out; afterwards whatever sounds now.
  if (event.kind == Kind::FallbackStarted && !name.empty()) broadcast.SetTitle(name);
  if (event.kind == Kind::FallbackEnded) {
    const std::string now = engine.Status().Title;
    if (!now.empty()) broadcast.SetTitle(now);
  }
}

std::string Session::prefix(int index) const {
  if (broadcast.Count() < 2) return "";
  return broadcast.Name(index) + ": ";
}

void Session::sendTitle() {
  const EngineStatus now = engine.Status();
  if (!now.Title.empty()) broadcast.SetTitle(now.Title);
}

Session::~Session() {
  // The pollers reach the broadcast: they end here, each outside watchMu
  // (its destructor waits for a reading being handed over).
  for (int i = 0; i < kMaxOutputs; ++i) watchServer(i, false);
}

void Session::SetOutputs(const ServerConfig& first, const std::vector<OutputConfig>& rest) {
  {
    std::lock_guard lock(silenceMu);
    outputs = rest;
  }
  broadcast.SetOutputs(first, rest);
}

void Session::watchServer(int index, bool onAir) {
  if (index < 0 || index >= kMaxOutputs) return;
  std::unique_ptr<StatusPoller> gone;  // destroyed after the lock below is let go
  {
    std::lock_guard lock(watchMu);
    if (onAir == (pollers[static_cast<size_t>(index)] != nullptr)) return;
    gone = std::move(pollers[static_cast<size_t>(index)]);
  }
  if (!onAir) {
    broadcast.SetReadBack(index, {});
    return;
  }
  StatusPoller::Hooks hooks;
  hooks.OnReading = [this, index](const ServerReading& reading) { onReading(index, reading); };
  auto poller = std::make_unique<StatusPoller>(broadcast.Output(index).Server, std::move(hooks), pollTimes);
  std::lock_guard lock(watchMu);
  // Two states reported at once: the first poller stays, ours goes with
  // `gone`, after the lock.
  if (pollers[static_cast<size_t>(index)]) {
    gone = std::move(poller);
  } else {
    pollers[static_cast<size_t>(index)] = std::move(poller);
  }
}

// The poller's thread, with no lock of the session held.
void Session::onReading(int index, const ServerReading& reading) {
  ServerReadBack back;
  if (reading.known) {
    back.Listeners = reading.listeners;
    back.ListenerPeak = reading.peak;
    back.Title = reading.title;
  }
  broadcast.SetReadBack(index, back);
  noticeOpusTitles(index, reading.software);
  if (!reading.title) return;
  const std::string sent = broadcast.TitleSent(index);
  if (sent.empty() || !titleMangled(sent, *reading.title)) return;
  {
    std::lock_guard lock(watchMu);
    std::string& notice = notices[static_cast<size_t>(index)];
    if (!notice.empty()) return;  // said once while the output runs
    notice = kTitleNotice;
  }
  log(prefix(index) + kTitleNotice);
  broadcast.SetAsciiTitles(index, true);
}

// As the output goes on air (when the server named itself in its reply)
// and with each reading of its status page (Icecast names itself there).
void Session::noticeOpusTitles(int index, const std::string& software) {
  if (index < 0 || index >= kMaxOutputs || software.empty()) return;
  if (streamFormat(broadcast.Output(index).Server) != "opus") return;
  if (showsOpusTitles(software)) return;
  {
    std::lock_guard lock(watchMu);
    std::string& notice = notices[static_cast<size_t>(index)];
    if (!notice.empty()) return;  // said once while the output runs
    notice = kOpusTitleNotice;
  }
  log(prefix(index) + kOpusTitleNotice);
}

Result<void> Session::StartStream(const ServerConfig& server) {
  std::vector<OutputConfig> rest;
  {
    std::lock_guard lock(silenceMu);
    rest = outputs;
  }
  const bool othersOn = std::any_of(rest.begin(), rest.end(), [](const OutputConfig& o) { return o.On; });
  const auto firstChecked = CheckServer(server);
  if (!firstChecked && !othersOn) return firstChecked;
  broadcast.SetOutputs(server, rest);
  {
    std::lock_guard lock(silenceMu);
    stationName = server.Name;
  }
  const auto skipped = [this](int index) {
    std::string line(kOutputWithoutHostLog);
    line.replace(line.find("%d"), 2, std::to_string(index + 1));
    log(line);
  };
  int started = 0;
  for (int i = 0; i < broadcast.Count(); ++i) {
    const OutputConfig out = broadcast.Output(i);
    if (!out.On) continue;
    if (!CheckServer(out.Server)) {
      skipped(i);
      continue;
    }
    broadcast.Start(i);
    ++started;
  }
  updateAir();
  if (started == 0) return Error{"Escribe el servidor (IP o dominio)."};
  sendTitle();
  return {};
}

void Session::StopStream() {
  broadcast.StopAll();
  for (int i = 0; i < kMaxOutputs; ++i) forget(i);
  updateAir();
}

bool Session::Streaming() const { return broadcast.AnyActive(); }

Result<void> Session::StartOutput(int index) {
  if (index < 0 || index >= broadcast.Count()) return Error{"No existe ese servidor."};
  if (auto checked = CheckServer(broadcast.Output(index).Server); !checked) return checked;
  broadcast.Start(index);
  updateAir();
  sendTitle();
  return {};
}

void Session::StopOutput(int index) {
  broadcast.Stop(index);
  forget(index);
  updateAir();
}

int Session::OutputCount() const { return broadcast.Count(); }

OutputStatus Session::Output(int index) const {
  OutputStatus status = broadcast.Status(index);
  if (index >= 0 && index < kMaxOutputs) {
    std::lock_guard lock(watchMu);
    status.Notice = notices[static_cast<size_t>(index)];
    if (!status.Active && !lastErrors[static_cast<size_t>(index)].empty()) {
      status.State = StreamState::Error;
      status.Text = lastErrors[static_cast<size_t>(index)];
    }
  }
  return status;
}

// Stopped by the presenter: no poller, and the row starts afresh.
void Session::forget(int index) {
  if (index < 0 || index >= kMaxOutputs) return;
  watchServer(index, false);
  std::lock_guard lock(watchMu);
  notices[static_cast<size_t>(index)].clear();
  lastErrors[static_cast<size_t>(index)].clear();
}

Result<std::string> Session::StartRecording(const std::string& dir, int bitrate) {
  RecordingOptions options;
  options.Bitrate = bitrate;
  return StartRecording(dir, options);
}

Result<std::string> Session::StartRecording(const std::string& dir, const RecordingOptions& options) {
  auto started = recorder.Start(dir, options);
  if (!started) return Error{"No se pudo grabar: " + started.error().text};
  log("Grabando en " + started.value());
  if (const RecStats rs = recorder.Stats(); rs.LowSpace) log(LowSpaceLine(rs.FreeBytes));
  updateAir();
  return started;
}

std::string Session::StopRecording() {
  std::string path = recorder.Stop();
  updateAir();
  if (path.empty()) return path;
  const std::string failure = recorder.Stats().Failure;
  if (failure.empty())
    log("Grabación guardada: " + path);
  else
    log(recordingCutText(failure, path));
  return path;
}

bool Session::Recording() const { return recorder.Active(); }

}  // namespace zc
