#include "station/station.h"

#include <algorithm>
#include <utility>

#include "audio/clock.h"
#include "dsp/presets.h"
#include "station/engine_config.h"

namespace zc {

namespace {

constexpr const char* kLoopbackStarted =
    "Entrada: audio del PC. Lo que suena en la computadora sale al aire directo (volumen: «Volumen mic»). "
    "Tus parlantes no reproducen Zorzalcast (evita eco).";

// One of the *LostLog patterns with the error in place of its "%s".
std::string withError(const char* pattern, const std::string& error) {
  std::string line(pattern);
  const size_t at = line.find("%s");
  if (at != std::string::npos) line.replace(at, 2, error);
  return line;
}

// The title of the entry after the current one, as the advance would take
// it (the first again with Repeat on); nullopt at the end of the list.
std::optional<std::string> nextTitle(Engine& engine) {
  const int cur = engine.Status().Cur;
  bool repeat = false;
  engine.Set([&repeat](Engine& e) { repeat = e.Repeat; });
  const std::vector<Item> items = engine.Items();
  if (cur < 0 || items.empty()) return std::nullopt;
  size_t next = static_cast<size_t>(cur) + 1;
  if (next >= items.size()) {
    if (!repeat) return std::nullopt;
    next = 0;
  }
  return items[next].Title;
}

// Any output on air, and the listeners its server reported, summed over the
// outputs that say.
AirReading airReading(const Broadcast& broadcast) {
  AirReading r;
  for (int i = 0; i < broadcast.Count(); ++i) {
    const OutputStatus out = broadcast.Status(i);
    if (out.State != StreamState::OnAir) continue;
    r.onAir = true;
    if (out.ReadBack.Listeners) r.listeners = r.listeners.value_or(0) + *out.ReadBack.Listeners;
  }
  return r;
}

}  // namespace

RecordingOptions RecordingOptionsFrom(const Config& cfg) {
  RecordingOptions o;
  o.Format = cfg.RecFormat == kRecFormatFlac ? RecFormat::Flac : RecFormat::Mp3;
  o.Bitrate = cfg.Server.Bitrate;
  o.SplitHourly = cfg.RecSplit;
  o.Station = cfg.Server.Name;
  return o;
}

std::unique_ptr<Station> NewStation(const Config& cfg, LogFunc log, const StreamerTimes& times,
                                    const std::string& loudnessCache) {
  auto st = std::make_unique<Station>();
  st->log = log ? std::move(log) : LogFunc([](const std::string&) {});
  st->loudness = std::make_unique<LoudnessScan>(loudnessCache);
  st->loudness->Log = st->log;
  st->engine = NewEngine();
  st->broadcast = std::make_unique<Broadcast>(times);

  Station& s = *st;
  Engine& engine = *st->engine;
  engine.Log = st->log;
  st->recorder.Log = st->log;
  engine.Sink = [&s](std::span<const int16_t> block) { s.pushProgramme(block); };
  st->trackWatch = std::make_unique<TrackWatch>(
      TrackWatchSources{.status = [&engine] { return engine.Status(); },
                        .next = [&engine] { return nextTitle(engine); },
                        .air = [&s] { return airReading(*s.broadcast); },
                        .frames = [&s] { return s.programmeFrames.load(std::memory_order_relaxed); },
                        .now = [] { return std::chrono::system_clock::now(); }},
      st->log);
  // The scan measures only while something uses its figures; what it
  // already knows levels a track whenever levelling is on.
  engine.OnAdded = [&s](const std::vector<std::string>& paths) {
    if (s.measuring.load()) s.loudness->Add(paths);
  };
  engine.LoudnessOf = [&s](const std::string& path) { return s.loudness->Lookup(path); };
  engine.WantLoudness = [&s](const std::string& path) {
    if (s.measuring.load()) s.loudness->Prefer(path);
  };
  engine.OnTrack = [&s](const Item& item) {
    s.broadcast->SetTitle(item.Title);
    s.trackWatch->trackStarted(item);
    if (s.onTrackUI) s.onTrackUI(item);
  };

  st->proc = NewProcessor(cfg.Proc ? *cfg.Proc : DefaultProc());
  st->micFX = NewMicFX(cfg.MicFX ? *cfg.MicFX : DefaultMicFX());
  engine.Set([&](Engine& e) {
    e.Proc = st->proc.get();
    e.MicFX = st->micFX.get();
  });
  applyEngineCfg(engine, cfg);
  st->session = std::make_unique<Session>(*st->broadcast, st->recorder, engine, st->log);
  st->session->SetOutputs(cfg.Server, cfg.Outputs);
  st->applySilence(cfg);
  st->applyArchive(cfg);
  st->applyLevelling(cfg);
  st->trackWatch->start();
  return st;
}

void Station::applyArchive(const Config& cfg) {
  trackWatch->configure({.nowPlaying = cfg.NowPlaying, .playLog = cfg.PlayLog, .station = cfg.Server.Name});
}

void Station::applyLevelling(const Config& cfg) {
  zc::applyLevelling(*engine, cfg);
  const bool on = cfg.Level.On || cfg.SkipSilence;
  if (on && !measuring.exchange(true)) {
    std::vector<std::string> paths;
    for (const Item& it : engine->Items()) paths.push_back(it.Path);
    if (!paths.empty()) loudness->Add(paths);
  } else if (!on) {
    measuring = false;
  }
}

void Station::applySilence(const Config& cfg) {
  SilenceSettings s = cfg.Silence;
  s.Threshold = std::clamp(s.Threshold, kSilenceThresholdMin, kSilenceThresholdMax);
  s.Seconds = std::clamp(s.Seconds, kSilenceSecondsMin, kSilenceSecondsMax);
  session->SetSilence(s, cfg.Server.Name);
  engine->Set([&s](Engine& e) {
    e.SilenceThreshold = s.Threshold;
    e.SilenceSeconds = s.Seconds;
    e.SilenceSound = s.Alarm && s.Sound;
  });
  engine->SetFallback(s.Fallback);
}

// Render thread: each stage only copies the block into its own queue.
void Station::pushProgramme(std::span<const int16_t> block) {
  programmeFrames.fetch_add(static_cast<int64_t>(block.size() / 2), std::memory_order_relaxed);
  broadcast->Push(block);
  recorder.Push(block);
  if (programTap) programTap(block);
}

void Station::restartOutput(std::optional<int> outDevice, const std::string& deviceId, RenderFunc render) {
  if (!render) render = [e = engine.get()](std::span<int16_t> block) { e->Render(block); };
  std::optional<std::string> line;
  {
    std::lock_guard lock(audioMu);
    if (stopOut) stopOut();
    // With the clock alone nobody hears the speaker mix: the engine skips it.
    engine->Set([speakers = outDevice.has_value()](Engine& e) { e.Speakers = speakers; });
    if (!outDevice) {
      stopOut = StartClock(std::move(render), [this](const std::string& notice) { log(notice); });
    } else {
      DeviceOptions options{.id = deviceId,
                            .onLost = [this](const Error& e) { log(withError(kOutputLostLog, e.text)); },
                            .onBack = [this] { log(kOutputBackLog); },
                            .log = [this](const std::string& said) { log(said); },
                            .underruns = &underrunWatch};
      // The card resumes after a stall as if nothing happened: the watch
      // notices the gap (the clock notices its own).
      stallWatch.reset();
      render = [inner = std::move(render), watch = &stallWatch](std::span<int16_t> block) {
        watch->tick(std::chrono::steady_clock::now().time_since_epoch());
        inner(block);
      };
      Started out = StartOutput(*outDevice, std::move(render), std::move(options));
      stopOut = std::move(out.stop);
      if (out.error) line = "Sin salida de audio (" + out.error->text + "). La transmisión funciona igual.";
    }
  }
  if (line) log(*line);
}

void Station::restartInput(int inDevice, int loopbackIndex, const std::string& chosenName,
                           const std::string& deviceId) {
  const bool pc = inDevice == loopbackIndex;
  const auto pushMic = [e = engine.get()](std::span<const int16_t> samples) { e->PushMic(samples); };
  std::string line;
  {
    std::lock_guard lock(audioMu);
    if (stopIn) stopIn();
    // Before anything opens: the mixer must already treat what arrives as
    // the computer's sound (no effects, no ducking, speakers silent).
    engine->Set([pc](Engine& e) { e.PCAsMic = pc; });
    DeviceOptions options;
    options.id = pc ? std::string() : deviceId;
    options.onLost = [this, pc](const Error& e) { log(withError(pc ? kLoopbackLostLog : kMicLostLog, e.text)); };
    options.onBack = [this, pc] { log(pc ? kLoopbackBackLog : kMicBackLog); };
    Started in = pc ? StartLoopback(pushMic, std::move(options)) : StartInput(inDevice, pushMic, std::move(options));
    stopIn = std::move(in.stop);
    if (in.error) {
      // Nothing arrives: the speakers must not stay silent for a computer's
      // sound that never opened.
      if (pc) engine->Set([](Engine& e) { e.PCAsMic = false; });
      line = "No se pudo abrir el micrófono: " + in.error->text;
    } else {
      line = pc ? kLoopbackStarted : "Micrófono: " + chosenName;
    }
  }
  log(line);
}

void Station::reportStall() {
  if (const int64_t frames = stallWatch.take(); frames > 0) log(clockStallLine(frames));
  if (std::string line = underrunWatch.take(std::chrono::steady_clock::now().time_since_epoch()); !line.empty()) {
    log(line);
  }
}

void Station::stopDevices() {
  std::lock_guard lock(audioMu);
  if (stopIn) stopIn();
  if (stopOut) stopOut();
}

Station::ShutdownTimes Station::shutdown() {
  ShutdownTimes t;
  auto mark = std::chrono::steady_clock::now();
  auto lap = [&mark](std::chrono::duration<double>& d) {
    const auto now = std::chrono::steady_clock::now();
    d = now - mark;
    mark = now;
  };
  if (session) session->StopRecording();
  lap(t.recording);
  if (session) session->StopStream();
  lap(t.stream);
  stopDevices();
  lap(t.devices);
  if (trackWatch) trackWatch->finish();
  return t;
}

Station::~Station() {
  // The render and input threads reach the engine: they end first, whatever
  // the caller did or did not stop.
  stopDevices();
  shutdown();
}

}  // namespace zc
