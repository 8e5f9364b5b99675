/*
 * Renders the current track as template text and as JSON, then publishes both with the cover into
 * one folder. The rendering functions only build strings; writeNowPlaying and writeStopped make
 * the folder, settle the cover files, then pass the JSON and last the text to replaceFile. Each
 * step returns a Result, and the first failure ends the call, leaving the files already replaced
 * in their new state and the later ones as they were. No state is shared between calls except the
 * folder itself.
 */
#include "station/now_playing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/fd.h"
#include "common/syserror.h"
#include "common/text.h"

namespace zc {

namespace {

// What an empty field may leave at either end of the text.
constexpr std::u32string_view kDanglingSeparators = U" \t-\u2013\u2014|\u00B7:/";

// An unknown count becomes an empty field, which lets nowPlayingText trim around it; a known 0 is
// still written as "0".
std::string listenersText(const std::optional<int>& n) { return n ? std::to_string(*n) : std::string(); }

// A file that is already absent (ENOENT) counts as success, so callers can clear both cover names
// without checking which one exists.
Result<void> removeIfThere(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Fail("no se pudo borrar " + path + ": " + systemErrorText(errno));
  }
  return {};
}

// An existing folder is no error, so this can run before every write. The error_code overload
// turns a failure into a Result instead of an exception.
Result<void> makeFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Fail("no se pudo crear la carpeta: " + systemErrorText(ec.value()));
  return {};
}

}  // namespace

std::string clockLength(int64_t ms) {
  if (ms <= 0) return "";
  // Rounded to the nearest second before the form is chosen: 205400 ms gives 205 s and "3:25",
  // while 3599500 ms gives 3600 s and "1:00:00" rather than "60:00".
  const int64_t s = (ms + 500) / 1000;
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  }
  return buf;
}

std::string isoLocalTime(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[40];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string out(buf, n);
  // strftime's %z is "+0000"; ISO 8601's extended form, which a browser's
  // Date and Python's fromisoformat read everywhere, wants "+00:00".
  if (out.size() >= 5) out.insert(out.size() - 2, ":");
  return out;
}

// Only the template is scanned, never the inserted values, so braces inside a title are not
// expanded. An unclosed "{" ends the scan and the rest is copied as it stands.
std::string nowPlayingText(std::string_view tmpl, const NowPlayingTrack& track, std::string_view station) {
  std::string out;
  bool emptyField = false;
  size_t i = 0;
  while (i < tmpl.size()) {
    const size_t open = tmpl.find('{', i);
    if (open == std::string_view::npos) break;
    const size_t close = tmpl.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(tmpl.substr(i, open - i));
    const std::string_view key = tmpl.substr(open + 1, close - open - 1);
    std::optional<std::string> value;
    if (key == "artista") value = track.artist;
    else if (key == "titulo") value = track.title;
    else if (key == "album") value = track.album;
    else if (key == "duracion") value = clockLength(track.durationMs);
    else if (key == "emisora") value = std::string(station);
    else if (key == "oyentes") value = listenersText(track.listeners);
    if (value) {
      out += *value;
      // Set only by a known field that came out empty; unknown names never cause trimming.
      emptyField |= value->empty();
      i = close + 1;
    } else {
      // Not one of ours: kept as typed, and the scan goes on inside it (a
      // stray "{" before a real field).
      out.append(tmpl.substr(open, 1));
      // Moves past the brace alone: in "{{titulo}}" the first key read is "{titulo", so one "{" is
      // kept and the next pass finds "titulo"; the last "}" comes from the tail.
      i = open + 1;
    }
  }
  out.append(tmpl.substr(i));
  std::string text = toValidUtf8(out);
  // Trims both ends of the finished text, after the UTF-8 repair because the cutset holds code
  // points. With no empty field, a title's own trailing dash survives.
  if (emptyField) text = std::string(trimCutset(text, kDanglingSeparators));
  return text;
}

const char* coverFileName(std::span<const uint8_t> picture) {
  static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The size test comes first so that a picture shorter than the signature is never read past its
  // end.
  if (picture.size() >= sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), picture.begin())) {
    return kCoverPng;
  }
  return kCoverJpeg;
}

std::string nowPlayingJson(const NowPlayingTrack& track, std::string_view station) {
  using J = nlohmann::ordered_json;
  J j;
  j["playing"] = true;
  j["station"] = std::string(station);
  j["artist"] = track.artist;
  j["title"] = track.title;
  j["album"] = track.album;
  // Unknown values are written as null, so the same keys are present for every track.
  j["duration_ms"] = track.durationMs > 0 ? J(track.durationMs) : J(nullptr);
  j["started"] = isoLocalTime(track.started);
  j["cover"] = track.cover.empty() ? J(nullptr) : J(coverFileName(track.cover));
  j["next"] = track.next ? J(*track.next) : J(nullptr);
  j["listeners"] = track.listeners ? J(*track.listeners) : J(nullptr);
  // A tag's bytes that are not UTF-8 become U+FFFD instead of an exception.
  return j.dump(2, ' ', false, J::error_handler_t::replace) + "\n";
}

std::string stoppedJson(std::string_view station) {
  nlohmann::ordered_json j;
  j["playing"] = false;
  j["station"] = std::string(station);
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<void> replaceFile(const std::string& folder, const std::string& name, std::span<const uint8_t> bytes) {
  const std::string target = folder + "/" + name;
  // A dot file beside the target: readers that list the folder (a web
  // server's index, OBS's file picker) pass over it, and rename() stays
  // within one file system, which is what makes it atomic.
  std::string temp = folder + "/." + name + ".XXXXXX";
  // mkostemp writes the generated name into temp, which the rename and unlink below rely on.
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.valid()) return Fail("no se pudo crear " + target + ": " + systemErrorText(errno));
  // mkstemp makes it private; a web server running as another user must
  // read it.
  ::fchmod(fd.get(), 0644);
  // From here err keeps the first failure and skips the remaining steps, so the target is replaced
  // only after the bytes were written, flushed and closed without error. Keeping it apart from
  // errno also protects it from the cleanup's unlink.
  int err = writeAll(fd.get(), bytes.data(), bytes.size());
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  // release() gives up ownership, so the descriptor is not closed a second time on return.
  if (err == 0 && ::close(fd.release()) != 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return Fail("no se pudo escribir " + target + ": " + systemErrorText(err));
  }
  return {};
}

Result<void> replaceFile(const std::string& folder, const std::string& name, std::string_view text) {
  return replaceFile(folder, name,
                     std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

Result<void> writeNowPlaying(const std::string& folder, std::string_view tmpl, const NowPlayingTrack& track,
                             std::string_view station) {
  if (auto made = makeFolder(folder); !made) return made;
  if (track.cover.empty()) {
    for (const char* name : {kCoverJpeg, kCoverPng}) {
      if (auto gone = removeIfThere(folder + "/" + name); !gone) return gone;
    }
  } else {
    const std::string name = coverFileName(track.cover);
    if (auto written = replaceFile(folder, name, std::span<const uint8_t>(track.cover)); !written) return written;
    // The other format's cover goes only after the new one is in place. name is a std::string, so
    // this compares text, not pointers.
    if (auto gone = removeIfThere(folder + "/" + (name == kCoverJpeg ? kCoverPng : kCoverJpeg)); !gone) return gone;
  }
  if (auto written = replaceFile(folder, kNowPlayingJson, nowPlayingJson(track, station)); !written) return written;
  return replaceFile(folder, kNowPlayingText, nowPlayingText(tmpl, track, station));
}

Result<void> writeStopped(const std::string& folder, std::string_view station) {
  if (auto made = makeFolder(folder); !made) return made;
  for (const char* name : {kCoverJpeg, kCoverPng}) {
    if (auto gone = removeIfThere(folder + "/" + name); !gone) return gone;
  }
  if (auto written = replaceFile(folder, kNowPlayingJson, stoppedJson(station)); !written) return written;
  // The station bypasses the template here, so it needs its own UTF-8 repair.
  return replaceFile(folder, kNowPlayingText, toValidUtf8(station));
}

}  // namespace zc
