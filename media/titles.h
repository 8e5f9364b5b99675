#pragma once

// Clean display titles for playlist entries, listeners and cover look-ups.

#include <string>
#include <string_view>

#include "media/item.h"

namespace zc {

// Scrubs track numbers, bracketed remarks, tempo marks, web addresses,
// upper-case labels, video words and trailing version words. Thread-safe:
// the patterns are compiled once and shared read-only.
std::string CleanTitle(std::string_view text);

// The last element of the path ('/' or '\\' separate) without its extension.
std::string titleFromPath(std::string_view path);

struct SongInfoResult {
  std::string artist;
  std::string song;
  std::string title;  // "artist - song", or song alone
};

SongInfoResult SongInfo(std::string_view path, std::string_view tagArtist, std::string_view tagTitle);

// A playlist entry for path with Dur = 0.
Item newItem(std::string_view path, std::string_view tagArtist, std::string_view tagTitle);

}  // namespace zc
