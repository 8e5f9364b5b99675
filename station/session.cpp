#include "station/session.h"

#include <utility>

#include "common/text.h"
#include "engine/engine.h"
#include "record/recorder.h"

namespace zc {

Result<void> CheckServer(const ServerConfig& server) {
  if (trimSpace(server.Host).empty()) return Error{"Escribe el servidor (IP o dominio)."};
  return {};
}

Session::Session(Streamer& s, Recorder& r, Engine& e, LogFunc logFn)
    : streamer(s), recorder(r), engine(e), log(std::move(logFn)) {
  // Read at each call, so that a front end may set OnStream after the
  // station is made (but before the first StartStream).
  streamer.OnState = [this](const StreamEvent& event) {
    if (OnStream) OnStream(event);
  };
  engine.OnEnded = [this] {
    if (OnEnded) OnEnded();
  };
}

Result<void> Session::StartStream(const ServerConfig& server) {
  if (auto checked = CheckServer(server); !checked) return checked;
  streamer.Start(server);
  const EngineStatus now = engine.Status();
  if (!now.Title.empty()) streamer.SetTitle(now.Title);
  return {};
}

void Session::StopStream() { streamer.Stop(); }

bool Session::Streaming() const { return streamer.Active(); }

Result<std::string> Session::StartRecording(const std::string& dir, int bitrate) {
  auto started = recorder.Start(dir, bitrate);
  if (!started) return Error{"No se pudo grabar: " + started.error().text};
  log("Grabando en " + started.value());
  return started;
}

std::string Session::StopRecording() {
  std::string path = recorder.Stop();
  if (!path.empty()) log("Grabación guardada: " + path);
  return path;
}

bool Session::Recording() const { return recorder.Active(); }

}  // namespace zc
