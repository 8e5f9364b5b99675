#pragma once

// The programme's road without the window: the engine with its two
// processing stages, the streamer and the recorder, wired the way the
// application wires them at start-up. The window and the headless
// transmitter both build on it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "settings/config.h"
#include "audio/device.h"
#include "broadcast/streamer.h"
#include "dsp/micfx.h"
#include "dsp/processor.h"
#include "engine/engine.h"
#include "record/recorder.h"

namespace zc {

using LogFunc = std::function<void(const std::string&)>;

// Members are destroyed in the reverse order of their declaration: the
// render thread first (it reaches everything through the engine), then the
// engine (its threads call into the streamer and the recorder, and it points
// at the stages), then what it fed.
struct Station {
  Config cfg;
  std::unique_ptr<Processor> proc;
  std::unique_ptr<zc::MicFX> micFX;
  std::unique_ptr<Streamer> streamer;
  Recorder recorder;
  std::unique_ptr<Engine> engine;
  StopFunc stopOut;  // the render thread, once started

  Station() = default;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;
  ~Station();

  // Starts the render thread: on output device `device` (as StartOutput
  // counts them), or on the clock alone when there is none. A device that
  // cannot be opened is logged and the clock keeps the programme flowing.
  // render is called on the render thread in place of the engine's Render
  // (it must call it); empty: Render.
  void startOutput(std::optional<int> device, RenderFunc render = {});
  // Ends the render thread, then the recording (every queued block written,
  // "Grabación guardada: " logged), then the broadcast. Idempotent.
  void shutdown();

  LogFunc log;
};

// Builds the engine with cfg's volumes and switches, cfg.Proc and cfg.MicFX
// (or their defaults), the streamer and the recorder, and wires Log, Sink and
// OnTrack: every programme block goes to the streamer and then the recorder,
// every track's title to the streamer. The streamer's OnState is left to the
// caller. Nothing is started and the playlist is not loaded.
std::unique_ptr<Station> NewStation(const Config& cfg, LogFunc log, const StreamerTimes& times = {});

}  // namespace zc
