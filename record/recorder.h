#pragma once

// Records the programme, exactly as it goes on air, to a time-stamped MP3
// file. The render thread only copies blocks into a bounded queue; a worker
// encodes them and writes through a 256 KiB buffer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "common/blockqueue.h"
#include "common/fd.h"
#include "common/result.h"

namespace zc {

// $HOME/Music/Zorzalcast Grabaciones; "." in place of the home folder when
// it cannot be determined.
std::string DefaultRecDir();

struct RecStats {
  bool Active = false;
  std::chrono::nanoseconds Elapsed{};  // 0 when not recording
  int64_t Bytes = 0;                   // of the current or last recording
  std::string Path;                    // of the current or last recording
};

// Threads: Push on the render thread; Start, Stop, Active, Stats on the
// window thread; Log is called from the worker.
class Recorder {
 public:
  Recorder() = default;
  ~Recorder();  // finishes a running recording
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Starts recording into dir (DefaultRecDir() when empty), created with its
  // parents when missing. Returns the new file's path, or the running
  // recording's path when one is active. Never replaces an existing file: a
  // name already taken (a second recording within the same second) gets
  // "-2", "-3", … before ".mp3".
  Result<std::string> Start(const std::string& dir, int bitrate);
  // Render thread: copies a 2304-sample block into the queue; drops it when
  // idle or when 256 blocks are already waiting. Never allocates or waits.
  void Push(std::span<const int16_t> block);
  // Offline use only (rendering faster than real time), never the render
  // thread: waits up to `limit` until Push would find room, so that nothing
  // is dropped. False when idle, or when the worker did not make room in time.
  bool WaitForRoom(std::chrono::milliseconds limit);
  // Finishes the file with every block queued so far and returns its path;
  // "" when idle.
  std::string Stop();
  bool Active() const;
  RecStats Stats() const;

  std::function<void(const std::string&)> Log;  // set before the first Start

  // Creates the recording file exclusively (O_EXCL), mode 0666 before the
  // umask. Tests put a failing device in its place.
  std::function<Result<UniqueFd>(const std::string& path)> createFile;

 private:
  struct session;
  void work(session& s);

  mutable std::mutex mu_;
  std::shared_ptr<session> cur_;
  std::thread worker_;
  std::string path_;
  int64_t bytes_ = 0;
  std::chrono::steady_clock::time_point started_{};
  bool active_ = false;
};

}  // namespace zc
