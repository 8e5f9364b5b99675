#pragma once

// The playlist's files measured in the background (media/loudness.h) and
// remembered in a cache file keyed by path, size and change time, so a long
// playlist is measured once across restarts.
//
// Threads: one worker of its own, at the lowest scheduling priority
// (SCHED_IDLE), so measuring never delays a render. Every public function
// may be called from any thread and returns at once (no file system access
// on the caller's thread). OnMeasured and Log are called on the worker.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "media/loudness.h"

namespace zc {

// $XDG_CACHE_HOME/zorzalcast/volumen.json (~/.cache/zorzalcast/volumen.json).
std::string defaultLoudnessCache();

class LoudnessScan {
 public:
  // Loads the cache (a missing or corrupt one counts as empty and is
  // written anew). "" keeps nothing on disk (tests, offline renders).
  explicit LoudnessScan(std::string cacheFile);
  // Stops the worker (a measure in progress is abandoned) and saves.
  ~LoudnessScan();
  LoudnessScan(const LoudnessScan&) = delete;
  LoudnessScan& operator=(const LoudnessScan&) = delete;

  // Queues files for measuring, in order; the worker checks each against
  // the cache (size and change time) first. A path already queued or known
  // and unchanged is not measured again.
  void Add(const std::vector<std::string>& paths);
  // This file plays next: measured before everything else queued.
  void Prefer(const std::string& path);
  // What is known of a file, as last checked by the worker (never stats the
  // file here); none while unmeasured or after the file changed.
  std::optional<TrackLoudness> Lookup(const std::string& path) const;

  // Files measured (or found in the cache) of those queued since the queue
  // was last empty: "Midiendo volumen Done/Total" while Done < Total.
  struct Progress {
    int Done = 0;
    int Total = 0;
  };
  Progress progress() const;

  // Waits until nothing is queued or being measured; false when the limit
  // passed first (tests and offline renders).
  bool WaitIdle(std::chrono::milliseconds limit);

  // Set before Add; called on the worker.
  std::function<void(const std::string& path)> OnMeasured;  // a file's loudness is known (or changed)
  std::function<void(const std::string& line)> Log;
  // How a file is measured: MeasureLoudness unless a test counts or holds
  // the measures. Set before Add; called on the worker.
  std::function<Result<TrackLoudness>(const std::string& path, const std::atomic<bool>* stop)> measure;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zc
