#pragma once

// The programme's whole audio road without the window: the engine with its
// two processing stages, the broadcast, the recorder, the output (or the
// clock) and the input (microphone or the computer's sound), wired the way
// the application wires them at start-up. The window, the headless
// transmitter and the offline renderer all build on it, so none of them can
// wire the road differently.
//
// Threads:
// - restartOutput, restartInput, stopDevices and shutdown may be called from
//   any thread; they serialise on audioMu, so two device changes never
//   overlap and a device is always stopped before its successor opens. They
//   block their caller while the sound server answers (each opening at most
//   the server time limit, 5 s): the window calls them off its own thread.
// - Log (the LogFunc given to NewStation) is called from: the caller of the
//   functions above (after audioMu is released); the device threads, when a
//   device is lost; the engine's threads (opening and advancing tracks); the
//   outputs' and the recorder's workers and callers. It must be
//   thread-safe and return quickly, and must never wait for another thread:
//   a device thread may call it while the window thread waits for that very
//   thread inside stopDevices. The station never calls it with audioMu held;
//   the engine never calls it with its lock held.
// - onTrackUI and programTap are plain function values read by the engine's
//   threads: set them right after NewStation, before the playlist is loaded
//   and before any rendering starts, and never change them afterwards.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "audio/device.h"
#include "audio/stall_watch.h"
#include "audio/underrun_watch.h"
#include "broadcast/broadcast.h"
#include "broadcast/streamer.h"
#include "dsp/micfx.h"
#include "dsp/processor.h"
#include "engine/engine.h"
#include "record/recorder.h"
#include "settings/config.h"
#include "station/loudness_scan.h"
#include "station/session.h"
#include "station/track_watch.h"

namespace zc {

// Logged when a device goes away while it runs, and when it is back: the
// device is looked for again by itself (the same one, by its name, or the
// default when the default was chosen).
inline constexpr const char* kOutputLostLog =
    "Se perdió la salida de audio (%s). La transmisión sigue con el reloj; la salida se reabrirá sola en cuanto "
    "vuelva.";
inline constexpr const char* kMicLostLog = "Se perdió el micrófono (%s). Se reabrirá solo en cuanto vuelva.";
inline constexpr const char* kLoopbackLostLog = "Se perdió el audio del PC (%s). Se reabrirá solo en cuanto vuelva.";
inline constexpr const char* kOutputBackLog = "La salida de audio vuelve a estar disponible: reabierta.";
inline constexpr const char* kMicBackLog = "El micrófono vuelve a estar disponible: reabierto.";
inline constexpr const char* kLoopbackBackLog = "El audio del PC vuelve a estar disponible: reabierto.";

// Members are destroyed in the reverse order of their declaration: the
// engine first (its threads call into the broadcast, the recorder and the
// hooks, and it points at the stages), then what it fed, and the session
// last (the engine's and the broadcast's callbacks reach it). The devices are
// stopped before any of it, by the destructor.
class Station {
 public:
  // Starting and stopping the broadcast and the recording: every front end
  // goes through it.
  std::unique_ptr<Session> session;
  std::unique_ptr<Processor> proc;
  std::unique_ptr<zc::MicFX> micFX;
  // Every output: the settings' server first, then its Outputs.
  std::unique_ptr<Broadcast> broadcast;
  Recorder recorder;
  // Called after the broadcast's SetTitle with every track that starts, on
  // the thread that starts it, with no lock held: the window's cover
  // look-up. Empty: nothing.
  std::function<void(const Item&)> onTrackUI;
  // Render thread, after the broadcast's and the recorder's Push, with every
  // finished programme block (valid only during the call): the offline
  // renderer's way to the programme. Same rules as RenderFunc. Empty: nothing.
  std::function<void(std::span<const int16_t>)> programTap;
  // The now-playing files and the play log (see track_watch.h); it outlives
  // the engine, whose OnTrack reaches it, and stops in shutdown.
  std::unique_ptr<TrackWatch> trackWatch;
  // Programme frames handed to the broadcast so far: the track watch's
  // measure of what went out. Written by the render thread alone.
  std::atomic<int64_t> programmeFrames{0};
  // The playlist's loudness, measured in the background while levelling or
  // the skipping of silence is on (applyLevelling); the engine asks it
  // what it knows of each file it opens. It outlives the engine.
  std::unique_ptr<LoudnessScan> loudness;
  std::unique_ptr<Engine> engine;

  // Serialises every start and stop of a device; the window's shutdown
  // takes it too, so that a restart in flight finishes first.
  std::mutex audioMu;
  StopFunc stopOut;  // guarded by audioMu: the render thread, once started
  StopFunc stopIn;   // guarded by audioMu: the capture or loopback thread
  // A sound card's render thread held up (a suspended computer, a SIGSTOP):
  // fed by the output device's render, read by reportStall.
  StallWatch stallWatch;
  // The sound card's underruns and the programme filled in for them: fed by
  // the output device's thread, read by reportStall.
  UnderrunWatch underrunWatch;

  LogFunc log;

  Station() = default;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;
  ~Station();

  // Stops the running output, then starts the render thread on output
  // `outDevice` (as StartOutput counts them; deviceId, the entry's
  // DeviceInfo::id, names the device to open when given), or on the clock
  // alone when outDevice is empty. A device that cannot be opened is logged
  // ("Sin salida de audio (…). La transmisión funciona igual.") and the clock
  // keeps the programme flowing; so does a device lost later (kOutputLostLog).
  // `render` is called on the render thread in place of the engine's Render
  // (it must call it); empty: Render. On the clock alone the engine leaves
  // the speaker mix out (Engine::Speakers).
  void restartOutput(std::optional<int> outDevice, const std::string& deviceId = {}, RenderFunc render = {});
  // Logs, once, a stall of the output device's render thread seen since the
  // last call, as the render clock logs its own; and, at most once a minute,
  // the card's underruns and the programme filled in for them. One thread at
  // a time; the front end calls it now and then (the window's refresh, the
  // CLI's wait).
  void reportStall();

  // Stops the running input, sets the engine's PCAsMic to whether inDevice
  // is loopbackIndex (the computer's-sound entry after the devices), then
  // opens that: the loopback, or input inDevice (by deviceId when given).
  // chosenName is the entry's name for the log. Logs the outcome; a device
  // lost later logs kMicLostLog or kLoopbackLostLog.
  void restartInput(int inDevice, int loopbackIndex, const std::string& chosenName,
                    const std::string& deviceId = {});

  // Dead air as cfg.Silence sets it (values out of range are brought into
  // it): the engine's watch, alert and fallback (the folder is listed
  // here), and what the session logs and tells. Any thread.
  void applySilence(const Config& cfg);

  // Where the now-playing files (cfg.NowPlaying) and the play log
  // (cfg.PlayLog) go, and the station's name they show (cfg.Server.Name).
  // Any thread, the window's too: it only hands them to the track watch's
  // worker, which writes the files for what sounds now at once.
  void applyArchive(const Config& cfg);

  // Levelling and transitions as cfg sets them (Level, Crossfade,
  // SkipSilence), into the engine; while levelling or the skipping of
  // silence is on, the playlist's files are measured (those already in it
  // at once, those added later as they come). Any thread, the window's too.
  void applyLevelling(const Config& cfg);

  // Under audioMu: stops the input, then the output. Idempotent.
  void stopDevices();

  // Finishes the recording ("Grabación guardada: " logged), stops the
  // broadcast (both through the session), then the devices (stopDevices),
  // then the track watch (the last play-log row, the stopped now-playing
  // files). The window saves its settings
  // and stops reaching itself from other threads before calling it.
  // Idempotent. Returns how long each step took, for the slow-close notice.
  struct ShutdownTimes {
    std::chrono::duration<double> recording{}, stream{}, devices{};
  };
  ShutdownTimes shutdown();

 private:
  void pushProgramme(std::span<const int16_t> block);
  std::atomic<bool> measuring{false};  // see applyLevelling
  friend std::unique_ptr<Station> NewStation(const Config&, LogFunc, const StreamerTimes&, const std::string&);
};

// Builds the engine with cfg's volumes and switches, cfg.Proc and cfg.MicFX
// (or their defaults), the broadcast (cfg.Server, then cfg.Outputs) and the
// recorder, and wires Log, Sink and OnTrack: every programme block goes to
// the broadcast, then the recorder, then programTap; every track's title to
// the broadcast, then the track to the track watch and onTrackUI; dead air
// as applySilence sets it, the now-playing files and the play log as
// applyArchive does (the watch's worker running). The session reports the outputs' states, the end of the playlist and
// dead air through its OnStream, OnOutput, OnEnded and OnSilence, which are
// left to the caller.
// Nothing is started and the playlist is not loaded. loudnessCache: the
// file the tracks' loudness is kept in across runs (defaultLoudnessCache()
// for the program); "": kept in memory alone (tests, offline renders).
std::unique_ptr<Station> NewStation(const Config& cfg, LogFunc log, const StreamerTimes& times = {},
                                    const std::string& loudnessCache = {});

// How cfg records: its format (MP3 at the server's bitrate, or FLAC), the
// hourly split, and the server's name for the files' tags.
RecordingOptions RecordingOptionsFrom(const Config& cfg);

}  // namespace zc
