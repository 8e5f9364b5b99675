#pragma once

// The formats a recording file takes: MP3 through the stage the streamer
// uses, or FLAC through libFLAC for an archive that wants no lossy step.
// Each encoder writes its whole file through a RecOutput, header and tags
// included, so the recorder's worker owns every byte that reaches the disk.
//
// Threads: an encoder and its output belong to the recorder's worker.

#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace zc {

enum class RecFormat { Mp3, Flac };

struct RecordingOptions {
  RecFormat Format = RecFormat::Mp3;
  int Bitrate = 128;         // MP3 only; a bitrate outside the table means 128
  bool SplitHourly = false;  // a new file on each full hour of the local clock
  std::string Station;       // the station's name, for the file's tags
};

// Where an encoder's bytes go: appended at the current position, which only
// FLAC moves (back to its header, to write the finished stream's length).
// Each call fails once the disk has refused a write.
class RecOutput {
 public:
  virtual bool Append(std::span<const uint8_t> bytes) = 0;
  virtual bool Seek(uint64_t offset) = 0;
  virtual uint64_t Tell() const = 0;

 protected:
  ~RecOutput() = default;
};

class RecEncoder {
 public:
  virtual ~RecEncoder() = default;
  // What the file starts with: FLAC's header with its comments, an MP3's tag
  // (when there is one). Once, before the first Encode.
  virtual bool Begin(RecOutput& out) = 0;
  // Interleaved stereo at 44 100 Hz, any even length (a multiple of Grain()
  // frames); the encoder may hold some of it back until later calls.
  virtual bool Encode(std::span<const int16_t> samples, RecOutput& out) = 0;
  // Everything held back, and the header completed where the format has one
  // to complete. The encoder is spent afterwards.
  virtual bool Finish(RecOutput& out) = 0;
  // A file cut short by a full disk must end on a whole frame to stay
  // decodable (FLAC); an MP3 player skips a cut last frame by itself.
  virtual bool NeedsWholeFrames() const = 0;
  // Stereo frames an Encode's length must be a multiple of: 2 for MP3 at
  // 22 050 Hz, whose decimator takes frames in pairs, else 1.
  virtual size_t Grain() const = 0;
  virtual const char* Extension() const = 0;  // ".mp3", ".flac"
};

// The tags carry the station and the start time. An MP3 gets an ID3v2.4 tag
// only when `tagMp3` is set: the plain MP3 recording is bare frames.
Result<std::unique_ptr<RecEncoder>> NewRecEncoder(const RecordingOptions& options, std::time_t start,
                                                  bool tagMp3);

// The recording's title in its tags: "Grabación 2024-05-01 21:00:00".
std::string RecTitle(std::time_t start);
// ISO 8601 with the local offset: "2024-05-01T21:00:00-03:00".
std::string RecIsoTime(std::time_t start);
// An ID3v2.4 tag (UTF-8 frames): TIT2 the title, TPE1 the station when it
// has a name, TDRC the start time.
std::vector<uint8_t> RecId3Tag(const std::string& station, std::time_t start);

}  // namespace zc
