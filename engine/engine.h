#pragma once

// The playback engine: the playlist, the transport, and the real-time mixer
// that turns the current track and the presenter's voice into the programme
// (stream and recording) and the speaker mix.
//
// Threads:
// - Every operation (Items, AddAt, ..., Status, Set) may be called from any
//   thread; each takes `mu` and calls the callbacks only after releasing it.
// - Render is render-thread only; PushMic is capture-thread only (one each).
// - Render holds `mu` for a whole block, so nobody else holds it for long:
//   the playlist is an immutable snapshot that edits rebuild outside `mu`
//   and swap in under it (edits queue on `editMu` among themselves, so two
//   never lose each other); whatever an operation takes out of the engine
//   (a finished track, a replaced list) is released after `mu`, and threads
//   are started after it too.
// - Opening a track and probing added files run on short-lived detached
//   threads; the end-of-track advance runs on one long-lived worker that
//   Render wakes, because starting a thread allocates and Render must not.
//   The same worker opens the entry that follows the current one in the
//   current track's last seconds, so the advance usually finds it open.
// - Destroying the engine stops the advance worker and waits for the
//   short-lived threads still running (an open in progress finishes its
//   first seconds first). From then on they drop their results and call no
//   callback.
//   Stop the render and capture threads before destroying it.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/sample.h"
#include "common/thread_annotations.h"
#include "dsp/micfx.h"
#include "dsp/processor.h"
#include "engine/silence.h"
#include "media/item.h"
#include "media/loudness.h"
#include "media/source.h"

namespace zc {

// The snapshot the window polls, taken under the lock in one go.
struct EngineStatus {
  int Cur = -1;
  std::string Title;
  int64_t Pos = 0;  // nanoseconds
  int64_t Dur = 0;  // nanoseconds
  bool Playing = false;
  bool Paused = false;
  float PeakL = 0;
  float PeakR = 0;
  bool Talk = false;
  bool MicTalk = false;
  bool MicFixed = false;
};

// Soft knee toward the 16-bit limits: unchanged within ±28 000, then bent so
// that the curve ends at 32 767 above and −32 768 below.
inline float softClip(float x) {
  if (x > 28000.0f) {
    const float e = x - 28000.0f;
    return 28000.0f + e / (e / 4767.0f + 1.0f);
  }
  if (x < -28000.0f) {
    const float e = x + 28000.0f;
    return -28000.0f + e / (1.0f - e / 4768.0f);
  }
  return x;
}

// One ramp step: from `from` toward `to` by at most `step`.
inline float approach(float from, float to, float step) {
  if (to > from + step) return from + step;
  if (to < from - step) return from - step;
  return to;
}

// Opens a playlist entry's file; any thread but the render thread.
using SourceOpener = std::function<Result<std::unique_ptr<Source>>(const std::string& path)>;

// The line the engine logs when the playlist has played to its end (or every
// entry failed with Repeat on) and it stops by itself; OnEnded follows it.
inline constexpr const char* kEndOfListLog = "Fin de la lista de reproducción.";

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- Mixer settings: change them through Set (they are guarded by mu;
  // not marked so, because the functions handed to Set are written outside
  // the engine, where mu cannot be named). ----
  float MusicVol = 0.8f;
  float MicVol = 0.8f;
  float Master = 0.9f;
  bool MicFixed = false;
  bool MicTalk = false;
  bool Duck = true;
  bool MonitorMic = false;
  bool MuteOut = false;
  bool PCAsMic = false;  // the input is the computer's own sound
  float SpeakerVol = 1.0f;
  float DuckLevel = 0.25f;
  float MonitorVol = 0.8f;
  bool Repeat = false;
  // False when nothing plays the speaker mix (no output device: the clock or
  // an offline renderer drives Render). Render then leaves the monitor mix
  // uncomputed and hands back silence for the speakers.
  bool Speakers = true;
  // Dead air: the programme counts as silent once its loudest sample has
  // stayed below SilenceThreshold (dBFS) for SilenceSeconds. The caller
  // keeps both in their ranges. SilenceSound: a short alert on the speakers
  // (never on air) when the alarm starts.
  int SilenceThreshold = -40;
  int SilenceSeconds = 20;
  bool SilenceSound = false;
  // The programme goes somewhere (a server, a recording, a file): only then
  // is silence dead air. Off, the watch rests (an alarm in progress ends)
  // and the fallback fades out. The microphone's watch runs either way.
  bool OnAir = true;
  // Levelling: each track plays at the gain that brings its loudness
  // (LoudnessOf) to LevelTarget (LUFS), its peak kept under -1 dBFS; a
  // track whose loudness is unknown when it starts plays at unity.
  bool Level = false;
  float LevelTarget = -18.0f;
  // Transitions: the next track starts this many seconds before the current
  // one ends and the two overlap in an equal-power fade; 0: none.
  float Crossfade = 0.0f;
  // Leading and trailing silence (below -50 dBFS, as LoudnessOf knows it) is
  // left out when a track starts and ends.
  bool SkipSilence = false;

  // Attached processing stages, not owned; set through Set, or before the
  // first Render. Called inside Render under mu.
  Processor* Proc = nullptr;
  zc::MicFX* MicFX = nullptr;

  // ---- Callbacks: plain function values, set before use. Each is called
  // with mu released, so it may call back into the engine. ----
  // Render thread, once per programme block; valid only during the call.
  std::function<void(std::span<const int16_t>)> Sink;
  // The list, the current index or the transport changed. Any thread.
  std::function<void()> OnChange;
  // A track has started sounding (its source is open). Any thread.
  std::function<void(const Item&)> OnTrack;
  // One line for the application log. Any thread.
  std::function<void(const std::string&)> Log;
  // The playlist has played to its end and the engine stopped by itself,
  // right after kEndOfListLog is logged: what tells an offline caller that
  // the programme is over. Any thread.
  std::function<void()> OnEnded;
  // The silence events (alarm, fallback, the silent microphone), in the
  // order Render saw them. Render only queues them: they are delivered from
  // the engine's advance worker, so WaitIdle also waits for them.
  std::function<void(const SilenceEvent&)> OnSilence;
  // Files just added to the list (the ".mp3" and ".wav" ones), in order.
  // The caller's thread of AddAt, after the lock.
  std::function<void(const std::vector<std::string>&)> OnAdded;
  // What is known of a file's loudness; asked when a file is opened, never
  // on the render thread. Must return at once.
  std::function<std::optional<TrackLoudness>(const std::string&)> LoudnessOf;
  // A file about to play (opened ahead, or started) whose loudness is not
  // known yet: measure it first. Never on the render thread.
  std::function<void(const std::string&)> WantLoudness;

  // How entries are opened: OpenSource with FilePacing unless replaced
  // before use (tests hold opens back with it or hand in synthetic sources).
  SourceOpener opener;
  // How the files OpenSource opens pace their reads: RealTime when a device
  // or the clock drives Render; Offline when a caller renders faster than
  // real time, so that a read waits for the disk instead of sounding as
  // silence. Any thread; a fallback already set is opened with the new
  // pacing only when it is set again.
  std::atomic<Pacing> FilePacing{Pacing::RealTime};

  // Benchmarks: when set (before use, like opener), called on each thread
  // just after it releases mu, with how long it waited to take it and held
  // it (MutexLock's probe); Render's holds too, but not a background
  // thread's last one, after which the engine may be gone. Unset, it costs
  // a test per lock and nothing else.
  LockProbe lockProbe;

  // ---- Playlist and transport. Any thread. ----
  // A copy of the list, made from its snapshot after mu is released.
  std::vector<Item> Items() const;
  // Adds the ".mp3" and ".wav" files among paths at position (below 0 or
  // past the end: at the end), then probes their lengths and tags on a
  // thread of its own, reporting a change about every 250 ms while it runs
  // and once at the end.
  void AddAt(const std::vector<std::string>& paths, int position);
  void Remove(int index);
  void Clear();
  // Invalid indices change nothing and return the first index argument.
  int Move(int index, int offset);
  int MoveTo(int from, int to);
  int Duplicate(int index);
  int PlayNext(int index);
  void Play(int index);
  void TogglePlay();
  void Stop();
  void Prev();
  void Next();
  EngineStatus Status() const;
  // Runs fn with mu held: the way to change the mixer settings. fn must not
  // call other operations of this engine.
  void Set(const std::function<void(Engine&)>& fn);

  // What fills dead air: a file, or a folder whose ".mp3" and ".wav" files
  // play shuffled and looped; "" for none. The folder is listed on the
  // caller's thread, the files are opened on the advance worker (one ahead,
  // so that Render always finds the next one ready). Once the alarm starts
  // the fallback fades in over 2 s; once the programme has had sound for
  // 1 s it fades out over 1 s. The watch hears the programme without it, so
  // the fallback never passes for the programme's return.
  void SetFallback(const std::string& path);
  // The fallback is on air (fading in, playing; not fading out).
  bool FallbackOn() const;

  // ---- Real time. ----
  // Render thread only: allocates nothing, never waits for the capture
  // thread, the disk or the network. Fills block (2304 samples; more are
  // never rendered: the excess is zeroed) with the programme, hands it to
  // Sink, then overwrites it with the speaker mix.
  void Render(std::span<int16_t> block);
  // Capture thread: appends interleaved stereo 16-bit samples at 44 100 Hz
  // to the microphone queue. Takes only the queue's lock; never allocates
  // (the queue is a fixed ring, and a push of any size keeps the newest
  // samples). A trailing odd sample is ignored, to keep left and right.
  void PushMic(std::span<const int16_t> samples);

  // ---- Offline use (the CLI, tests). ----
  // Waits until no open, probe or end-of-track advance is pending or
  // running, so that a caller rendering faster than real time hears every
  // track from its first sample. Never call it from a callback.
  void WaitIdle();
  // The same with a time limit; false when the limit passed first.
  bool WaitIdleFor(std::chrono::milliseconds limit);

  // The microphone queue: holds more than kMicQueueMax samples never; a push
  // that would pass it leaves exactly the newest kMicQueueKeep.
  static constexpr size_t kMicQueueMax = 9216;
  static constexpr size_t kMicQueueKeep = 4608;
  size_t micQueued() const;

 private:
  // The playlist: entries are shared between snapshots, so that an edit
  // copies pointers, not paths and titles.
  using ItemRef = std::shared_ptr<const Item>;
  using ItemList = std::vector<ItemRef>;
  using ListRef = std::shared_ptr<const ItemList>;

  // A start's open, to launch once mu is released (not while closing);
  // `ready` when the file was opened ahead.
  struct OpenTask {
    bool launch = false;
    ItemRef entry;
    uint64_t seq = 0;
    std::unique_ptr<Source> ready;
  };

  // What an operation takes out of the engine, freed once mu is released.
  struct Dropped {
    std::unique_ptr<Source> track;
    std::unique_ptr<Source> fading;
    std::unique_ptr<Source> ahead;
    ItemRef aheadEntry;
  };

  // afterOpen: the automatic advance after that open's track ended or
  // failed; dropped when the transport has moved on since.
  void next(bool automatic, std::optional<uint64_t> afterOpen = std::nullopt) EXCLUDES(mu, editMu);
  ListRef list() const EXCLUDES(mu);
  // editMu held, `fresh` built from the current list: swaps it in and moves
  // `cur` with its entry through remap (below 0: the entry is gone, and the
  // track stops). `fresh` gets the old list back. With onlyIfCur, nothing
  // happens unless `cur` is still that (false then).
  template <class Remap>
  bool swapIn(ListRef& fresh, Remap remap, Dropped& dropped, std::optional<int> onlyIfCur = {})
      REQUIRES(editMu) EXCLUDES(mu);
  // Operations that take a source out of the engine hand it back through
  // `dropped`, which their callers free once mu is released.
  // crossfade: the automatic advance Render asked for before the current
  // track's end; the current track fades out under the one started.
  [[nodiscard]] OpenTask startLocked(int index, Dropped& dropped, bool crossfade = false) REQUIRES(mu);
  void stopLocked(bool clearCur, Dropped& dropped) REQUIRES(mu);
  void launchOpen(OpenTask& task) EXCLUDES(mu);
  // The open of seq is still the one the transport waits for.
  bool awaitedLocked(uint64_t seq, const std::string& path) const REQUIRES(mu);
  void openTrack(ItemRef entry, uint64_t seq) EXCLUDES(mu, editMu);
  // The open of seq has its source: installs it unless stale.
  void install(ItemRef entry, uint64_t seq, std::unique_ptr<Source> source) EXCLUDES(mu, editMu);
  // Advance worker: opens the entry that plays after the current one.
  void prepareAhead() EXCLUDES(mu);
  // Advance worker: logs that the current track's disk was late.
  void logSlowDisk() EXCLUDES(mu);
  void probe(std::vector<std::string> paths) EXCLUDES(mu, editMu);
  // A source just opened on a background thread: its loudness looked up (or
  // asked for) and, with SkipSilence, its leading silence left out.
  void prepareOpened(const std::string& path, Source& source) EXCLUDES(mu);
  // Where the music of s ends: its last frame, or with SkipSilence the end
  // of its music when its loudness is known.
  int64_t musicEndLocked(const Source& s) const REQUIRES(mu);
  // How long a fade from `out` into `in` (none: not open yet) lasts: the
  // setting, but never more than half of either track's music, so that a
  // short one (a jingle) still sounds whole at its middle.
  int64_t fadeFramesLocked(const Source& out, const Source* in) const REQUIRES(mu);
  // The entry that follows the current one is open ahead, ready to start.
  bool nextReadyLocked() const REQUIRES(mu);
  // Render: the current track and the one fading out, levelled and faded,
  // into musicF; `got` samples of the current track are in music.
  void blendMusicLocked(size_t n, size_t got, bool& ask) REQUIRES(mu);
  void advanceLoop() EXCLUDES(mu);
  // Counts one background task (WaitIdle waits for it) unless the engine is
  // closing; the caller then starts it with launch once mu is released.
  [[nodiscard]] bool reserveTaskLocked() REQUIRES(mu);
  template <class F>
  void launch(F&& work) EXCLUDES(mu);
  void finishTaskLocked() REQUIRES(mu);
  void callChange();
  void callLog(const std::string& line);
  // Render: queues an event for the advance worker (dropped when the queue
  // is full, which takes a stalled worker); true when one was queued.
  bool queueSilenceLocked(SilenceEvent::Kind kind, int64_t lasted = 0) REQUIRES(mu);
  // Asks the advance worker to open the next fallback file.
  bool wantFallbackLocked() REQUIRES(mu);
  // Render: watches the programme (peak: its loudest sample) and the
  // microphone, starts and stops the fallback. True when the worker has
  // something to do.
  bool watchSilenceLocked(size_t frames, float peak, bool talk, float micPeak) REQUIRES(mu);
  // Render: mixes the fallback into the block at its ramping gain (true when
  // the worker has something to do), and the alert into the speaker mix.
  bool mixFallbackLocked(std::span<int16_t> block, float& maxL, float& maxR) REQUIRES(mu);
  void mixBeepLocked(size_t n) REQUIRES(mu);
  // Advance worker: opens the next fallback file into fbNext.
  void prepareFallback() EXCLUDES(mu);

  // Order: editMu, then mu, then micMu.
  mutable Mutex editMu ACQUIRED_BEFORE(mu);  // serialises the edits of the list
  mutable Mutex mu;  // guards everything below except the mic queue
  ListRef items GUARDED_BY(mu);  // never null; replaced whole, never changed
  int cur GUARDED_BY(mu) = -1;
  std::unique_ptr<Source> src GUARDED_BY(mu);
  bool playing GUARDED_BY(mu) = false;
  bool paused GUARDED_BY(mu) = false;
  bool opening GUARDED_BY(mu) = false;
  int64_t pos GUARDED_BY(mu) = 0;
  // Each start gets a new number; an open whose number is no longer the
  // latest is stale. Index bookkeeping keeps `cur` on the same entry
  // through every edit, so edits never make a valid open stale.
  uint64_t openSeq GUARDED_BY(mu) = 0;
  // Failed opens in a row since the last manual start or successful open;
  // once every entry has failed in turn, the automatic advance gives up.
  size_t failStreak GUARDED_BY(mu) = 0;

  float gMusic GUARDED_BY(mu) = 1.0f;
  float gMic GUARDED_BY(mu) = 0.0f;
  float peakL GUARDED_BY(mu) = 0;
  float peakR GUARDED_BY(mu) = 0;
  std::vector<int16_t> music GUARDED_BY(mu);  // work blocks, made once for 2304 samples
  std::vector<int16_t> mic GUARDED_BY(mu);
  std::vector<float> progF GUARDED_BY(mu);
  std::vector<int16_t> monitor;  // render thread only
  std::vector<int16_t> music2 GUARDED_BY(mu);  // the track fading out
  std::vector<float> musicF GUARDED_BY(mu);    // the music as the mix takes it

  // Levelling: the gain the current track plays at, moving toward its
  // target a step a block when the settings change; set at once when a
  // track starts (levelFresh).
  static constexpr float kLevelStep = 0.02f;
  float gLevel GUARDED_BY(mu) = 1.0f;
  bool levelFresh GUARDED_BY(mu) = true;
  // A transition: the track fading out (read by Render only; freed by the
  // advance worker once read to the end of its fade), its levelling gain
  // and where it is in the fade; and the current track's fade in (inLen 0:
  // none). fadeAsked: the open whose track asked for the early advance.
  std::unique_ptr<Source> fadeSrc GUARDED_BY(mu);
  float fadeLevel GUARDED_BY(mu) = 1.0f;
  int64_t fadeAt GUARDED_BY(mu) = 0;
  int64_t fadeLen GUARDED_BY(mu) = 0;
  bool fadeDone GUARDED_BY(mu) = false;
  bool fadeFree GUARDED_BY(mu) = false;  // queued for the worker
  int64_t inAt GUARDED_BY(mu) = 0;
  int64_t inLen GUARDED_BY(mu) = 0;
  uint64_t fadeAsked GUARDED_BY(mu) = 0;

  // Background work: detached open and probe threads plus queued advances.
  // bgBusy counts all of them; idleCv is notified when it drops to 0.
  int bgBusy GUARDED_BY(mu) = 0;
  bool closing GUARDED_BY(mu) = false;
  std::condition_variable idleCv;
  int advanceRequests GUARDED_BY(mu) = 0;
  uint64_t endedSeq GUARDED_BY(mu) = 0;  // the open whose track Render saw end last
  std::condition_variable advanceCv;
  // A finished source, handed from Render to the advance worker so that
  // its memory is released off the render thread. Empty whenever a source
  // is installed (the open that installs it frees what is still here), so
  // Render never drops one here on top of another.
  std::unique_ptr<Source> retired GUARDED_BY(mu);
  std::thread advancer;

  // Opening ahead: once the current track has kAheadFrames or fewer left,
  // Render asks the advance worker to open the entry that follows it, so
  // that the change of track never waits for the disk. Whichever start
  // plays that file next takes it (startLocked); a stop closes it. Render
  // asks once per open (aheadAsked), again after an edit of the list or the
  // settings.
  static constexpr int64_t kAheadFrames = int64_t{20} * kSampleRate;
  std::unique_ptr<Source> aheadSrc GUARDED_BY(mu);
  ItemRef aheadEntry GUARDED_BY(mu);  // what aheadSrc is the file of
  uint64_t aheadAsked GUARDED_BY(mu) = 0;
  bool aheadWanted GUARDED_BY(mu) = false;  // queued for the worker
  // The disk was late for the current track (its source gave silence): the
  // worker logs it, once per track.
  bool slowLogged GUARDED_BY(mu) = false;
  bool slowWanted GUARDED_BY(mu) = false;

  // Dead air, on the render thread unless said otherwise.
  SilenceWatch progWatch GUARDED_BY(mu);
  SilenceWatch micWatch GUARDED_BY(mu);
  int watchThreshold GUARDED_BY(mu) = 0;  // the settings progWatch was given
  int watchSeconds GUARDED_BY(mu) = 0;
  static constexpr size_t kSilenceQueue = 16;
  std::array<SilenceEvent, kSilenceQueue> silenceQueue GUARDED_BY(mu);
  size_t silenceHead GUARDED_BY(mu) = 0;
  size_t silenceLen GUARDED_BY(mu) = 0;
  int64_t beepLeft GUARDED_BY(mu) = 0;  // frames of the alert still to play
  float beepPhase GUARDED_BY(mu) = 0;
  // The fallback: the files (replaced whole by SetFallback, which bumps
  // fbGen), the one playing, the one opened ahead, and one that ended and
  // waits for the worker to free it.
  std::shared_ptr<const std::vector<std::string>> fbPaths GUARDED_BY(mu);
  uint64_t fbGen GUARDED_BY(mu) = 0;
  std::unique_ptr<Source> fbSrc GUARDED_BY(mu);
  std::unique_ptr<Source> fbNext GUARDED_BY(mu);
  std::unique_ptr<Source> fbRetired GUARDED_BY(mu);
  bool fbWanted GUARDED_BY(mu) = false;  // an open is queued for the worker
  bool fbOn GUARDED_BY(mu) = false;
  float fbGain GUARDED_BY(mu) = 0;
  std::vector<int16_t> fbBlock GUARDED_BY(mu);
  // The shuffled order, advance worker only.
  std::vector<size_t> fbOrder;
  size_t fbAt = 0;
  uint64_t fbOrderGen = 0;
  std::mt19937 fbRng{std::random_device{}()};

  mutable Mutex micMu ACQUIRED_AFTER(mu);  // guards the ring only; taken inside mu, or alone
  std::vector<int16_t> micRing GUARDED_BY(micMu);  // kMicQueueMax samples, allocated once
  size_t micHead GUARDED_BY(micMu) = 0;            // index of the oldest sample
  size_t micLen GUARDED_BY(micMu) = 0;
};

// An engine with the start-up values: no current entry, default levels,
// music ramp at 1 and voice ramp at 0, its work blocks allocated.
std::unique_ptr<Engine> NewEngine();

}  // namespace zc
