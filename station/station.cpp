#include "station/station.h"

#include <utility>

#include "dsp/presets.h"
#include "station/engine_config.h"

namespace zc {

std::unique_ptr<Station> NewStation(const Config& cfg, LogFunc log, const StreamerTimes& times) {
  auto st = std::make_unique<Station>();
  st->cfg = cfg;
  st->log = log ? std::move(log) : LogFunc([](const std::string&) {});
  st->engine = NewEngine();
  st->streamer = NewStreamer(times);

  Engine& engine = *st->engine;
  Streamer& streamer = *st->streamer;
  Recorder& recorder = st->recorder;
  engine.Log = st->log;
  streamer.Log = st->log;
  recorder.Log = st->log;
  // Render thread: both only copy the block into their own queues.
  engine.Sink = [&streamer, &recorder](std::span<const int16_t> block) {
    streamer.Push(block);
    recorder.Push(block);
  };
  engine.OnTrack = [&streamer](const Item& item) { streamer.SetTitle(item.Title); };

  st->proc = NewProcessor(cfg.Proc ? *cfg.Proc : DefaultProc());
  st->micFX = NewMicFX(cfg.MicFX ? *cfg.MicFX : DefaultMicFX());
  engine.Set([&](Engine& e) {
    e.Proc = st->proc.get();
    e.MicFX = st->micFX.get();
  });
  applyEngineCfg(engine, cfg);
  return st;
}

void Station::startOutput(std::optional<int> device, RenderFunc render) {
  if (stopOut) stopOut();
  if (!render) render = [e = engine.get()](std::span<int16_t> block) { e->Render(block); };
  if (!device) {
    stopOut = StartClock(std::move(render));
    return;
  }
  Started out = StartOutput(*device, std::move(render));
  stopOut = std::move(out.stop);
  if (out.error) log("Sin salida de audio (" + out.error->text + "). La transmisión funciona igual.");
}

void Station::shutdown() {
  if (stopOut) stopOut();
  if (recorder.Active()) {
    const std::string path = recorder.Stop();
    if (!path.empty()) log("Grabación guardada: " + path);
  }
  if (streamer && streamer->Active()) streamer->Stop();
}

Station::~Station() { shutdown(); }

}  // namespace zc
