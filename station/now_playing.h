#pragma once

// The files an overlay (OBS's text source) or the station's web page reads
// to show what sounds now: ahora.txt from the presenter's template,
// ahora.json, and the cover as tapa.jpg or tapa.png. Every file is replaced
// whole (a temporary file in the same folder, flushed to the disk, then
// renamed over the old one), so a reader polling them sees the old contents
// or the new, never a half-written or empty file.
//
// Threads: nothing here keeps state; the station's track watch calls it from
// its own worker, one call at a time per folder.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zc {

inline constexpr const char* kNowPlayingText = "ahora.txt";
inline constexpr const char* kNowPlayingJson = "ahora.json";
inline constexpr const char* kCoverJpeg = "tapa.jpg";
inline constexpr const char* kCoverPng = "tapa.png";

// What sounds now, as the files tell it.
struct NowPlayingTrack {
  std::string artist;
  std::string title;  // the song, without the artist
  std::string album;
  int64_t durationMs = 0;  // 0: unknown
  std::chrono::system_clock::time_point started;
  std::vector<uint8_t> cover;           // the tag's picture; empty: none
  std::optional<std::string> next;      // the title of what plays after it
  std::optional<int> listeners;         // over every output on air; nullopt: unknown
};

// The template with its fields filled: {artista} {titulo} {album} {duracion}
// {emisora} {oyentes}; anything else in braces stays as typed. A separator
// left dangling at either end by an empty field ("{artista} - {titulo}"
// without an artist) goes, with the blanks around it.
std::string nowPlayingText(std::string_view tmpl, const NowPlayingTrack& track, std::string_view station);

// "3:25", "1:02:03": a length for people; "" when it is 0 or less.
std::string clockLength(int64_t ms);

// Local time with its offset from UTC: "2026-12-18T09:34:00-03:00".
std::string isoLocalTime(std::chrono::system_clock::time_point t);

// The cover's file name by its first bytes: PNG's signature gives tapa.png,
// anything else tapa.jpg (tags carry JPEG or PNG).
const char* coverFileName(std::span<const uint8_t> picture);

// ahora.json while a track sounds, and after a stop.
std::string nowPlayingJson(const NowPlayingTrack& track, std::string_view station);
std::string stoppedJson(std::string_view station);

// Replaces folder/name with bytes atomically (temporary file, fsync,
// rename). The error says what failed, with the system's words.
Result<void> replaceFile(const std::string& folder, const std::string& name, std::span<const uint8_t> bytes);
Result<void> replaceFile(const std::string& folder, const std::string& name, std::string_view text);

// All of the files for a track: the cover first (or both covers removed),
// then the JSON that names it, then the text. The folder is created when
// missing.
Result<void> writeNowPlaying(const std::string& folder, std::string_view tmpl, const NowPlayingTrack& track,
                             std::string_view station);
// After a stop or at the end: the station's name (or nothing) in the text,
// "playing": false in the JSON, no cover.
Result<void> writeStopped(const std::string& folder, std::string_view station);

}  // namespace zc
