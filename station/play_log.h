#pragma once

// The play log a collecting society asks for: one CSV file per day,
// AAAA-MM-DD.csv (local time), one row per track that went out and one per
// stretch of microphone longer than kMicRowMinSeconds.
//
// The files are RFC 4180 (fields quoted when they hold a comma, a quote or a
// line break; lines end in CRLF), UTF-8 with a byte-order mark written once
// when a file is made, so that a spreadsheet shows the accents. Columns:
//   Inicio     the row's start, local time with its offset (ISO 8601)
//   Artista, Título, Álbum
//   Duración   how long it was on the programme, as h:mm:ss (0:03:25), which
//              spreadsheets read as a length of time
//   ISRC       the tag's TSRC frame, as stored
//   Archivo    the source file's full path
//   Al aire    "sí" when any output was on air while it sounded, else "no"
//   Oyentes    the most listeners the servers reported meanwhile (the sum
//              over the outputs on air); empty when none said
// A row goes to the file of the day it STARTED: a song that crosses
// midnight is in the earlier day's file.
//
// Each row is appended and flushed to the disk (fdatasync) as soon as it
// ends, so a crash loses at most the row in progress. A row cut short by a
// crash is closed with a line break before the next one is appended.
//
// Threads: no state; the station's track watch calls it from its worker.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zc {

inline constexpr const char* kPlayLogHeader = "Inicio,Artista,Título,Álbum,Duración,ISRC,Archivo,Al aire,Oyentes";
// The title of a microphone row, and the least a stretch must last to get one.
inline constexpr const char* kMicRowTitle = "Micrófono";
inline constexpr int64_t kMicRowMinSeconds = 10;

// Braced members: a microphone row names only what it has.
struct PlayLogRow {
  std::chrono::system_clock::time_point start{};
  std::string artist{};
  std::string title{};
  std::string album{};
  int64_t playedMs = 0;
  std::string isrc{};
  std::string path{};
  bool onAir = false;
  std::optional<int> listeners{};
};

// One field as RFC 4180 writes it.
std::string csvField(std::string_view text);
// "h:mm:ss", rounded to the second.
std::string hmsLength(int64_t ms);
// One row with its CRLF.
std::string playLogLine(const PlayLogRow& row);
// "2026-12-18.csv": the local day the row started.
std::string playLogFileName(std::chrono::system_clock::time_point start);

// Appends the row to its day's file in folder (created when missing, with
// the mark and the header), then flushes it to the disk.
Result<void> appendPlayLogRow(const std::string& folder, const PlayLogRow& row);

}  // namespace zc
