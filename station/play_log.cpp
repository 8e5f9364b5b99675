/*
 * Formats a row as one CSV line and adds it to its day's file. appendPlayLogRow drives the rest:
 * the row's start picks the file, whose size and last byte decide what must go before the row, and
 * both are written from one buffer. Nothing is remembered between calls.
 */
#include "station/play_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/fd.h"
#include "common/syserror.h"
#include "common/text.h"
#include "station/now_playing.h"

namespace zc {

std::string csvField(std::string_view text) {
  const std::string valid = toValidUtf8(text);
  // Text with none of these four characters goes out bare, so an empty field stays empty;
  // otherwise a"b becomes "a""b".
  if (valid.find_first_of(",\"\r\n") == std::string::npos) return valid;
  std::string out = "\"";
  for (const char c : valid) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string hmsLength(int64_t ms) {
  // Adding 500 rounds to the nearest second: 3723400 ms gives 3723 s (1:02:03), 3723500 gives
  // 3724. Zero or less gives 0:00:00.
  const int64_t s = ms > 0 ? (ms + 500) / 1000 : 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return buf;
}

std::string playLogLine(const PlayLogRow& row) {
  std::string line = csvField(isoLocalTime(row.start));
  for (const std::string* field : {&row.artist, &row.title, &row.album}) line += "," + csvField(*field);
  line += "," + hmsLength(row.playedMs);
  line += "," + csvField(row.isrc);
  line += "," + csvField(row.path);
  line += row.onAir ? ",sí," : ",no,";
  // The comma is already written, so a missing count still leaves its column; a count of zero is
  // written as 0.
  if (row.listeners) line += std::to_string(*row.listeners);
  line += "\r\n";
  return line;
}

std::string playLogFileName(std::chrono::system_clock::time_point start) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(start);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d.csv", &local);
  return std::string(buf, n);
}

Result<void> appendPlayLogRow(const std::string& folder, const PlayLogRow& row) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Fail("no se pudo crear la carpeta: " + systemErrorText(ec.value()));
  const std::string path = folder + "/" + playLogFileName(row.start);
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid()) return Fail("no se pudo abrir " + path + ": " + systemErrorText(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail("no se pudo leer " + path + ": " + systemErrorText(errno));
  std::string out;
  if (st.st_size == 0) {
    out = "\xEF\xBB\xBF" + std::string(kPlayLogHeader) + "\r\n";
  } else {
    // The last row a crash cut short is closed, so this one starts a line
    // of its own. O_APPEND leaves reading where it likes: pread is enough.
    char last = '\n';
    // fd is write-only, hence a second descriptor. If it can't be read, last keeps its '\n' and
    // the row is appended without a break.
    const UniqueFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (reader.valid() && ::pread(reader.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') out = "\r\n";
  }
  out += playLogLine(row);
  int err = writeAll(fd.get(), out.data(), out.size());
  // Skipped after a failed write, so that the first error is the one reported.
  if (err == 0 && ::fdatasync(fd.get()) != 0) err = errno;
  if (err != 0) return Fail("no se pudo escribir en " + path + ": " + systemErrorText(err));
  return {};
}

}  // namespace zc
