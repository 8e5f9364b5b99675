#pragma once

// What the station tells the world and keeps for later, beside going on air:
// the now-playing files, the play log and how the recording is cut and
// stored. Each is off, or as before, while it holds these defaults, and the
// settings file then has no key for it.

#include <string>

namespace zc {

// The files an overlay or a web page reads: ahora.txt from the template,
// ahora.json and the cover. An empty folder: none are written.
struct NowPlayingSettings {
  std::string Folder;
  std::string Template = "{artista} - {titulo}";

  bool operator==(const NowPlayingSettings&) const = default;
};

// The recording's formats, by the names the settings store.
inline constexpr const char* kRecFormatMp3 = "mp3";
inline constexpr const char* kRecFormatFlac = "flac";

}  // namespace zc
