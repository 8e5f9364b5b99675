#include "media/titles.h"

#include <re2/re2.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include "common/text.h"

namespace zc {

namespace {

// The cleaning patterns rely on RE2's exact semantics: leftmost-first
// alternation, ASCII-only \b \s \d, (?i) with Unicode simple case folding (so
// "versión" also matches "VERSIÓN") and $ at the end of the text only.
struct Patterns {
  // A bracketed remark, brackets possibly mixed, with the blanks before it.
  RE2 brackets{R"re(\s*[\(\[\{][^\)\]\}]*[\)\]\}])re"};
  RE2 tempo{R"re((?i)\b\d{2,3}\s*bpm\b)re"};
  RE2 trackNumber{R"re(^\s*\d{1,3}\s*[\.\-_)]\s*)re"};
  RE2 webAddress{R"re((?i)\b(www\.)?[a-z0-9\-]+\.(com|net|org|info|me|tk|co|es|ec|mx)\b)re"};
  // Case-sensitive on purpose: "hd" or "cover" in lower case may be part of a real title.
  RE2 labels{
      R"re(\b(INICIO|FINAL|INTRO|OUTRO|ACAPELLA|COVER|PERSONALIZADO|PERSONAL|EDICION|EDICIÓN|FULL|VERS|CLEAN|DIRTY|HQ|HD|MP3)\b)re"};
  RE2 trailingVersion{R"re((?i)\s+(pro|vers|version|versión)$)re"};
  RE2 videoWords{
      R"re((?i)\b(official\s+(music\s+)?video|video\s+oficial|audio\s+oficial|lyrics?|letra)\b)re"};
  RE2 spaceRuns{R"re(\s{2,})re"};
};

// Compiled on first use and then only read: RE2 objects are safe to share
// between threads for matching.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Replaces every non-overlapping occurrence of `from`, scanning left to right once.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t hit = s.find(from); hit != std::string::npos; hit = s.find(from, start)) {
    out.append(s, start, hit - start);
    out.append(to);
    start = hit + from.size();
  }
  if (start == 0) return;
  out.append(s, start);
  s = std::move(out);
}

}  // namespace

std::string CleanTitle(std::string_view text) {
  const Patterns& p = patterns();
  std::string s(text);
  std::replace(s.begin(), s.end(), '_', ' ');
  // The track number goes last, once the remarks and words before it are gone.
  for (const RE2* re : {&p.brackets, &p.tempo, &p.webAddress, &p.labels, &p.videoWords, &p.trackNumber}) {
    RE2::GlobalReplace(&s, *re, "");
  }
  RE2::GlobalReplace(&s, p.spaceRuns, " ");
  s = std::string(trimSpace(s));
  // One trailing version word goes per pass: "Canción Pro Version" needs two.
  while (RE2::GlobalReplace(&s, p.trailingVersion, "") > 0) {
  }
  s = std::string(trimCutset(s, U" -\u2013\u2014\u00B7.,"));
  replaceAll(s, " - - ", " - ");
  return std::string(trimSpace(s));
}

std::string titleFromPath(std::string_view path) {
  const size_t sep = path.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

SongInfoResult SongInfo(std::string_view path, std::string_view tagArtist, std::string_view tagTitle) {
  SongInfoResult r;
  r.artist = CleanTitle(tagArtist);
  r.song = CleanTitle(tagTitle);
  if (r.song.empty()) {
    const std::string name = CleanTitle(titleFromPath(path));
    r.song = name;
    // "Artist - Song" file names: the tags' artist wins, but the song never
    // keeps the file name's artist part.
    const size_t dash = name.find(" - ");
    if (dash != std::string::npos && dash > 0) {
      if (r.artist.empty()) r.artist = std::string(trimSpace(std::string_view(name).substr(0, dash)));
      r.song = std::string(trimSpace(std::string_view(name).substr(dash + 3)));
    }
  }
  // A name made only of clutter: better the raw file name than nothing.
  if (r.song.empty()) r.song = titleFromPath(path);
  r.title = r.artist.empty() ? r.song : r.artist + " - " + r.song;
  return r;
}

Item newItem(std::string_view path, std::string_view tagArtist, std::string_view tagTitle) {
  SongInfoResult info = SongInfo(path, tagArtist, tagTitle);
  Item item;
  item.Path = std::string(path);
  item.Title = std::move(info.title);
  item.Artist = std::move(info.artist);
  item.Song = std::move(info.song);
  item.Dur = 0;
  return item;
}

}  // namespace zc
