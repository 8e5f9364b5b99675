#pragma once

// ID3v2.2/2.3/2.4 and ID3v1 reading: just the artist, the title, the album,
// the recording's ISRC and the cover picture. Never fails loudly: anything unreadable gives empty results.

#include <cstdint>
#include <string>
#include <vector>

namespace zc {

struct Tags {
  std::string artist;  // UTF-8, trimmed
  std::string title;   // UTF-8, trimmed
  std::string album;   // UTF-8, trimmed
  std::string isrc;    // the TSRC frame as stored (trimmed); ID3v1 has none
  std::vector<uint8_t> picture;  // empty when none (or not wanted)
};

// Reads only the ID3v2 tag at the start and the last 128 bytes of the file.
Tags ReadTags(const std::string& path, bool wantPicture);

}  // namespace zc
