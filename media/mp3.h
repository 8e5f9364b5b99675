#pragma once

// MP3 files through libmpg123: always decoded to signed 16-bit stereo at the
// stream's own rate (mono comes out with both channels equal), with the
// library's default gapless handling, and resampled to 44 100 Hz when needed.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "media/byte_view.h"
#include "media/source.h"

namespace zc {

// The error for data that is not MPEG audio.
inline constexpr const char* kNotMp3 = "no es un MP3 válido";

// A Source over a whole MP3 file's bytes, which it keeps. The decoder walks
// every frame header at open, so TotalFrames is exact. Past damage in the
// middle it finds the next frame and plays on; the source's Notice then says
// where the damage starts. Error: "no es un MP3 válido" for data that is not
// MPEG audio. Any thread but the render thread.
Result<std::unique_ptr<Source>> openMP3(std::vector<uint8_t> bytes);

// The same over a view of the file, which it keeps and reads as it plays (the
// frame-header walks at open read it through once or twice, without keeping
// it). Its reads then do I/O, so it is not for the render thread: OpenSource
// puts it behind the read-ahead.
Result<std::unique_ptr<Source>> openMP3View(std::unique_ptr<ByteView> bytes);

// What walking an MP3's frame headers tells without decoding it.
struct Mp3Length {
  int64_t frames = 0;  // decoded length in stereo frames at the stream's rate
  long rate = 0;       // the stream's sample rate
};

// Opens a decoder over an open file (read from its current position through
// stdio, never wholly into memory) and walks the frame headers. nullopt for
// data that is not MPEG audio. The caller keeps and closes the file.
std::optional<Mp3Length> probeMP3(std::FILE* file);

}  // namespace zc
