#pragma once

// Follows what goes out and keeps the world told: the now-playing files on
// every track start, listener change and stop, and a play-log row when a
// track ends (the next one starts, a stop, the program's end) and when a
// stretch of microphone longer than kMicRowMinSeconds ends.
//
// A track's start comes from the engine (trackStarted, from OnTrack); a stop,
// a pause and the microphone are noticed by looking at the engine's status
// every kTrackWatchPoll, as the window learns them. Lengths are counted in
// programme frames, not on the wall clock: what was on the programme is what
// went out, also when the CLI renders faster than real time.
//
// Threads:
// - configure and trackStarted on any thread: they only queue under a lock
//   and wake the worker, so the window thread and the engine's threads never
//   wait for a disk.
// - start runs the worker: reading tags and every write happen there.
// - finish on any thread but the worker's: stops it, then ends the track and
//   the microphone stretch in progress and writes the stopped files.
//   Idempotent; the destructor calls it.
// - step is the worker's round; a test that never calls start drives it
//   itself, with sources of its own (the injected clock).
// - The sources are called from the worker (or finish's caller); the log as
//   the station's log is, never twice in a row for the same failing folder.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "media/item.h"
#include "media/tags.h"
#include "settings/archive_settings.h"
#include "station/now_playing.h"
#include "station/play_log.h"

namespace zc {

inline constexpr std::chrono::milliseconds kTrackWatchPoll{250};

// Logged once when a folder stops taking the files, and once when it takes
// them again; %1: the folder, %2: why.
inline constexpr const char* kNowPlayingFailedLog =
    "No se pueden escribir los archivos de lo que suena (ahora.txt, ahora.json) en «%1»: %2. Se vuelve a "
    "intentar en cada cambio.";
inline constexpr const char* kNowPlayingBackLog = "Los archivos de lo que suena vuelven a escribirse en «%1».";
inline constexpr const char* kPlayLogFailedLog =
    "No se puede escribir el registro de emisión en «%1»: %2. Las filas se guardan y se escriben en cuanto la "
    "carpeta lo permita.";
inline constexpr const char* kPlayLogBackLog = "El registro de emisión vuelve a escribirse en «%1».";

// What the outputs say: any on air, and the listeners over those on air
// that report them (nullopt when none does).
struct AirReading {
  bool onAir = false;
  std::optional<int> listeners;
};

struct TrackWatchSources {
  std::function<EngineStatus()> status;
  std::function<std::optional<std::string>()> next;  // the title that plays after the current one
  std::function<AirReading()> air;
  std::function<int64_t()> frames;  // programme frames rendered so far
  std::function<std::chrono::system_clock::time_point()> now;
};

// Where the files go (an empty folder: off) and the station's name.
struct ArchiveTargets {
  NowPlayingSettings nowPlaying;
  std::string playLog;
  std::string station;

  bool operator==(const ArchiveTargets&) const = default;
};

class TrackWatch {
 public:
  using LogFunc = std::function<void(const std::string&)>;

  TrackWatch(TrackWatchSources sources, LogFunc log);
  ~TrackWatch();
  TrackWatch(const TrackWatch&) = delete;
  TrackWatch& operator=(const TrackWatch&) = delete;

  void configure(ArchiveTargets targets);
  void trackStarted(const Item& item);
  void start();
  void finish();
  void step();

 private:
  struct Started {
    Item item;
    std::chrono::system_clock::time_point at;
    int64_t frames = 0;
  };
  struct Current {
    Started started;
    Tags tags;
    bool tagsRead = false;
    int64_t pausedFrames = 0;
    std::optional<int64_t> pausedAt;
    bool onAir = false;
    std::optional<int> listeners;       // the most seen
    std::optional<int> shownListeners;  // in the files now
  };
  struct Talk {
    std::chrono::system_clock::time_point at;
    int64_t frames = 0;
    bool onAir = false;
    std::optional<int> listeners;
  };

  void run();
  void begin(const Started& s, const AirReading& air);
  void endTrack(int64_t frames);
  void endTalk(int64_t frames);
  void readTags(Current& c) const;
  void show();  // the files for what sounds now (or the stop)
  void addRow(PlayLogRow row);
  void flushRows();
  void report(bool& failing, const char* failed, const char* back, const std::string& folder,
              const Result<void>& outcome);

  TrackWatchSources src_;
  LogFunc log_;

  std::mutex mu_;  // guards the four below
  std::condition_variable cv_;
  std::vector<Started> events_;
  std::optional<ArchiveTargets> newTargets_;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread worker_;

  // The worker's (or, after it stopped, finish's caller's).
  ArchiveTargets targets_;
  std::optional<Current> cur_;
  std::optional<Talk> talk_;
  std::deque<PlayLogRow> rows_;  // waiting for a folder that takes them
  bool nowPlayingFailing_ = false;
  bool playLogFailing_ = false;
};

}  // namespace zc
