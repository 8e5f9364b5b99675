#pragma once

// ID3v2.2/2.3/2.4 and ID3v1 reading: just the artist, the title, the album,
// the recording's ISRC, the cover picture and the ReplayGain track values.
// Never fails loudly: anything unreadable gives empty results.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zc {

struct Tags {
  std::string artist;  // UTF-8, trimmed
  std::string title;   // UTF-8, trimmed
  std::string album;   // UTF-8, trimmed
  std::string isrc;    // the TSRC frame as stored (trimmed); ID3v1 has none
  std::vector<uint8_t> picture;  // empty when none (or not wanted)
  // ReplayGain's track values, from the TXXX frames REPLAYGAIN_TRACK_GAIN
  // (dB, against a -18 LUFS reference) and REPLAYGAIN_TRACK_PEAK (linear, 1
  // is full scale); none when absent or unreadable. ID3v1 has neither.
  std::optional<double> trackGain;
  std::optional<double> trackPeak;
};

// Reads only the ID3v2 tag at the start and the last 128 bytes of the file.
Tags ReadTags(const std::string& path, bool wantPicture);

}  // namespace zc
