#pragma once

#include <cstdint>
#include <string>

namespace zc {

// One playlist entry.
struct Item {
  std::string Path;    // full path of the audio file; identifies the entry's file
  std::string Title;   // display title: "Artist - Song", or the song alone
  std::string Artist;  // may be empty
  std::string Song;    // song name without the artist
  int64_t Dur = 0;     // length in nanoseconds; 0 while not yet known
  // Why the file cannot play, found when it was added (the words opening it
  // would give); empty when it may play or is not yet probed.
  std::string Refusal;
};

}  // namespace zc
