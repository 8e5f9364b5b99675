#pragma once

// Records the programme, exactly as it goes on air, to a time-stamped MP3
// or FLAC file, or to one such file per hour of the clock. The render thread
// only copies blocks into a bounded queue; a worker encodes them and writes
// through a 256 KiB buffer, which it writes out every half second (and
// forces to the disk every ten), so that a crash or a kill loses at most
// about a second of the show, not the whole buffer.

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
#include "record/rec_encoder.h"

namespace zc {

// The desktop's music folder joined with "Zorzalcast Grabaciones". The
// music folder is $XDG_MUSIC_DIR, else XDG_MUSIC_DIR of the desktop's
// user-dirs.dirs ($XDG_CONFIG_HOME, else ~/.config), else $HOME/Music; "."
// in place of the home folder when it cannot be determined.
std::string DefaultRecDir();

// What the record button's tooltip says while RecStats::LowSpace holds.
inline constexpr const char* kLowSpaceTooltip =
    "Queda menos de 1 GB libre en el disco de las grabaciones: al llenarse, la grabación se detiene.";
// The log's warning, with the room left ("850 MB"): once when the room drops
// below 1 GB, again only after it has come back above it.
inline constexpr const char* kLowSpaceLog = "Queda poco espacio en el disco de las grabaciones: %s libres.";
// kLowSpaceLog filled in.
std::string LowSpaceLine(uint64_t freeBytes);

struct RecStats {
  bool Active = false;
  std::chrono::nanoseconds Elapsed{};  // 0 when not recording
  int64_t Bytes = 0;                   // of the current or last recording
  std::string Path;                    // of the current or last recording
  // Why the disk refused the current or last recording ("el disco está
  // lleno [...]"); empty while it goes well.
  std::string Failure;
  // Less than 1 GB free on the recordings' disk, as last looked at (when the
  // recording started, then every second while it runs).
  // The recorder logs the drops while it runs; the one found at Start is
  // for its caller to tell, after saying where the recording goes.
  bool LowSpace = false;
  uint64_t FreeBytes = 0;  // as last looked at
};

// Threads: Push on the render thread; Start, Stop, Active, Stats on the
// window thread; Log is called from the worker.
//
// What the render thread may wait for in Push: a lock that Start and Stop
// hold only to swap one pointer (and to close the queue), and the queue's
// own lock, held by anyone only to copy one block. Start makes the folder,
// the encoder, the file and the queue before it takes any lock; Stats and
// the worker's byte count use a second lock that Push never takes.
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
  // "-2", "-3", … before ".mp3". A folder on a full disk fails at once,
  // leaving no empty file behind.
  Result<std::string> Start(const std::string& dir, int bitrate);
  // The same in a format, whole or split on each full hour: the files after
  // the first are named for their own start (on the hour, "…_12-00-00"), and
  // the sample that crosses the hour is the new file's first. Their tags
  // carry options.Station and their start. A plain MP3 recording (no split)
  // is bare frames, as Start(dir, bitrate) makes it.
  Result<std::string> Start(const std::string& dir, const RecordingOptions& options);
  // Render thread: copies a 2304-sample block into the queue; drops it when
  // idle or when 256 blocks are already waiting. Never allocates, never
  // does I/O; waits only as the class comment says.
  void Push(std::span<const int16_t> block);
  // Offline use only (rendering faster than real time), never the render
  // thread: waits up to `limit` until Push would find room, so that nothing
  // is dropped; on a full queue, until `refill` blocks have room (see
  // BlockQueue::WaitForRoom). False when idle, or when the worker did not
  // make room in time.
  bool WaitForRoom(std::chrono::milliseconds limit, size_t refill = 1);
  // Finishes the file with every block queued so far and returns its path
  // (the last one's, when split); "" when idle.
  std::string Stop();
  bool Active() const;
  RecStats Stats() const;

  std::function<void(const std::string&)> Log;  // set before the first Start
  // Called once from the worker when the disk refuses a write (full, gone,
  // read-only), with the reason: from there on nothing more is recorded,
  // and what was written before stays playable. The caller stops the
  // recording, but not from inside this call (Stop waits for the worker).
  // Set before the first Start.
  std::function<void(const std::string&)> OnFailed;

  // Creates the recording file exclusively (O_EXCL), mode 0666 before the
  // umask. Tests put a failing device in its place.
  std::function<Result<UniqueFd>(const std::string& path)> createFile;
  // The wall clock the names and the hourly split follow (the system's when
  // empty). Set before Start.
  std::function<std::chrono::system_clock::time_point()> wallClock;
  // Free bytes on the disk of a folder (statvfs when empty). Set before Start.
  std::function<uint64_t(const std::string& folder)> freeSpace;

 private:
  struct Recording;
  void work(Recording& s);
  uint64_t freeBytes(const std::string& folder) const;

  // The queue Push feeds, or none while idle. Only ever swapped under
  // pushMu_, so that the render thread neither waits for nor frees anything.
  std::mutex pushMu_;
  std::shared_ptr<Recording> pushTo_;

  mutable std::mutex mu;  // everything below
  std::shared_ptr<Recording> cur_;
  std::thread worker_;
  std::string path;
  int64_t bytes = 0;
  std::chrono::steady_clock::time_point started{};
  bool active = false;
  bool lowSpace = false;
  uint64_t freeRoom = 0;
  std::string failure;
};

}  // namespace zc
