#pragma once

// Audio files as sample sources in the programme format: interleaved signed
// 16-bit stereo at 44 100 Hz.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "media/loudness.h"

namespace zc {

// The interface through which the engine pulls music.
//
// Real-time contract: after OpenSource has returned, Read runs on the render
// thread under the engine's lock. It must not allocate, do I/O, lock or wait:
// a file is decoded ahead on a reading thread (media/read_ahead.h) and Read
// copies what is ready.
class Source {
 public:
  virtual ~Source() = default;

  // Fills buf from its start with interleaved stereo samples at 44 100 Hz and
  // returns how many it wrote: always even, as many whole frames as fit and
  // remain; 0 means the end. A short count before the end happens only when a
  // decoding error ends the stream early. A file read ahead in real time
  // whose disk is late fills the rest with silence (Underruns counts it).
  virtual size_t Read(std::span<int16_t> buf) = 0;

  // The number of 44 100 Hz frames the source is expected to deliver, fixed
  // when it was opened.
  virtual int64_t TotalFrames() const = 0;

  // How many reads so far found the file's data not yet read from the disk
  // and gave silence in its place; 0 for sources that never wait for it.
  // Any thread.
  virtual uint64_t Underruns() const { return 0; }

  // What the presenter should hear of once about this file, found when it
  // was opened (a damaged stretch that playing will skip); empty when
  // nothing. Fixed before the source reaches the render thread.
  const std::string& Notice() const { return notice_; }
  void SetNotice(std::string notice) { notice_ = std::move(notice); }

  // Leaves out the next `frames` frames (a track's leading silence), waiting
  // for the disk whatever the pacing; returns how many it left out (fewer at
  // the end). Before the source reaches the render thread only.
  virtual int64_t Skip(int64_t frames);
  // Frames left out by Skip, from the start of the file.
  int64_t Skipped() const { return skipped_; }

  // The file's loudness, when it was known as the source was opened (the
  // engine levels the track with it and ends it where its music ends). Set
  // before the source reaches the render thread, or under the engine's lock.
  const std::optional<TrackLoudness>& Loudness() const { return loudness_; }
  void SetLoudness(std::optional<TrackLoudness> l) { loudness_ = l; }

 protected:
  void addSkipped(int64_t frames) { skipped_ += frames; }

 private:
  std::string notice_;
  int64_t skipped_ = 0;
  std::optional<TrackLoudness> loudness_;
};

// What Read does when the reading thread has fallen behind (a slow or busy
// disk) and the ring holds less than asked.
enum class Pacing {
  // Never waits: the rest of the buffer is silence, the count is whole and
  // the track goes on (Source::Underruns counts it). For the render thread.
  RealTime,
  // Waits for the reading thread: every sample arrives, at any speed. For
  // offline use (decoding to a file, rendering faster than real time).
  Offline,
};

// Opens a file: ".wav" in any letter case as WAV, every other name as MP3. The
// file stays open while the source lives (one deleted meanwhile plays on) and
// is decoded ahead, a few seconds at a time, on the shared reading thread;
// this returns once its first seconds are decoded. The header and, for an
// MP3, the frame headers are read at open, so TotalFrames and Notice are
// known. Offline pacing (the default) for readers that may wait; the engine
// plays with RealTime pacing. Any thread but the render thread.
Result<std::unique_ptr<Source>> OpenSource(const std::string& path, Pacing pacing);
Result<std::unique_ptr<Source>> OpenSource(const std::string& path);

// The same file decoded where Read is called, with no reading thread and no
// ring: for a worker that reads a whole file at its own pace and priority
// (the loudness measure) and must not crowd the shared reading thread, whose
// rings feed the programme. Read does the file's I/O and decoding.
Result<std::unique_ptr<Source>> OpenSourceUnbuffered(const std::string& path);

// Whether OpenSource reads `path` as WAV: its name ends in ".wav" in any
// letter case.
bool IsWavPath(std::string_view path);

// The same over a file's bytes already in memory, read where Read is called
// (no reading thread); `name` chooses the format as the path does for
// OpenSource.
Result<std::unique_ptr<Source>> OpenSourceBytes(std::string_view name, std::vector<uint8_t> bytes);

// What the playlist learns of a file when it is added, cheaply: it reads a
// WAV's header, or walks an MP3's frame headers without decoding.
struct FileProbe {
  int64_t dur = 0;  // nanoseconds, 0 when it cannot be found
  // Why the file cannot play, in the words OpenSource would use; empty when
  // it may (a file the probe lets through can still fail to open: one that
  // changed meanwhile, or a WAV whose header goes on past the part read).
  std::string refusal;
};
FileProbe ProbeFile(const std::string& path);

// ProbeFile's duration alone.
int64_t ProbeDuration(const std::string& path);

}  // namespace zc
