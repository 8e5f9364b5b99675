#pragma once

// The loudness cache file's contents: what was measured of each file, and
// the size and modification time it had then. Read back at start-up, where a
// damaged or hand-edited file must never lead to a wrong level.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "media/loudness.h"

namespace zc {

// What identifies one version of a file: a rewrite, a re-encode or a tag
// editor changes its size or its modification time.
struct FileStamp {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};

struct LoudnessCacheEntry {
  FileStamp stamp;
  TrackLoudness loudness;
  bool operator==(const LoudnessCacheEntry&) const = default;
};

// Keyed by path.
using LoudnessCache = std::unordered_map<std::string, LoudnessCacheEntry>;

// The file's text: {"Version": 1, "Files": [{"Path", "Size", "MTime",
// "Lufs", "PeakDb", "LeadFrames", "EndFrame", "FromReplayGain"}, …]}.
// Entries with a field missing, of the wrong type or out of any measure's
// range are left out and `damaged` set; text that is not such a document
// gives nothing and sets it too. Any bytes at all.
LoudnessCache parseLoudnessCache(std::string_view text, bool& damaged);

// The text parseLoudnessCache reads back the same, entries in path order.
// Paths that are not UTF-8 are left out: JSON cannot carry them unchanged.
std::string encodeLoudnessCache(const LoudnessCache& cache);

}  // namespace zc
