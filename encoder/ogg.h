#pragma once

// The Ogg encoders of the Icecast outputs: Ogg Vorbis (libvorbisenc, pages
// cut by libogg) and Ogg Opus (libopusenc, fed at 48 kHz through soxr).
// Programme blocks in, finished Ogg pages out.
//
// Titles travel inside the stream: each new title ends the current logical
// stream and chains a new one (new serial number) whose comments carry it as
// ARTIST and TITLE; Icecast reads those and shows the title, and a listener's
// decoder runs on across the chain without a gap.
//
// Pages leave early: every sample handed in is in a page within 0.3 s of
// audio (pages are cut about every 0.1 s instead of at libogg's 4 KiB fill or
// libopusenc's default one-second muxing delay), so live talk is not held
// back and even digital silence sends a page several times a second: Icecast
// drops a source that sends nothing for its source timeout.
//
// Threads: one encoder is owned and used by exactly one thread (an output's
// streamer worker); two encoders share nothing. Encode allocates only while
// its buffers grow to the largest block seen; a title change rebuilds the
// library's stream state.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/result.h"

namespace zc {

class oggEncoder {
 public:
  virtual ~oggEncoder() = default;
  // One programme block: interleaved stereo int16 at 44 100 Hz (normally
  // 2304 samples = 1152 frames; any length, a stray odd last sample is
  // ignored) → the Ogg pages completed, possibly none. The view stays valid
  // until the next call. The first call's bytes begin with the stream's
  // header pages.
  virtual std::span<const uint8_t> Encode(std::span<const int16_t> block) = 0;
  // The next Encode ends the current logical stream (its last page marked
  // end-of-stream, its last granule exact) and begins a new chained one (new
  // serial) whose comments carry the title; the audio continues sample-exact
  // across the chain. Only the last title set before an Encode counts.
  virtual void SetTitle(const std::string& title) = 0;
  // Ends the stream: what the encoder holds, the last page marked
  // end-of-stream. The encoder is spent afterwards (Encode and Flush return
  // nothing).
  virtual std::span<const uint8_t> Flush() = 0;
  virtual std::string Format() const = 0;  // "vorbis" or "opus"
  virtual int Bitrate() const = 0;
};

// format "vorbis" or "opus"; a bitrate outside the format's list becomes its
// default; `title` goes in the first stream's comments (empty: none). Fails
// (a Spanish sentence, the library's words in the detail) only when the
// library cannot be set up, or for a format that is not Ogg.
Result<std::unique_ptr<oggEncoder>> newOggEncoder(const std::string& format, int bitrate,
                                                  const std::string& title);

// The comments a title becomes: "Artista - Título" splits at the first
// " - " into ARTIST and TITLE; without one, the whole text is the TITLE and
// there is no ARTIST. Empty title: neither.
struct OggTags {
  std::string artist;
  std::string title;
};
OggTags oggTags(const std::string& title);

// The two makers behind newOggEncoder (bitrate already validated).
Result<std::unique_ptr<oggEncoder>> newVorbisEncoder(int bitrate, const std::string& title);
Result<std::unique_ptr<oggEncoder>> newOpusEncoder(int bitrate, const std::string& title);

// A serial number for a new logical stream, never `previous` (chained
// streams must differ from their neighbours).
int newOggSerial(int previous);

// What both encoders name themselves as in their comments.
inline constexpr const char* kOggEncoderTag = "Zorzalcast";

}  // namespace zc
