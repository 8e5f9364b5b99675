#include "media/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd.h"
#include "common/syserror.h"
#include "media/byte_view.h"
#include "media/mp3.h"
#include "media/read_ahead.h"
#include "media/resampler.h"
#include "media/wav.h"

namespace zc {

bool IsWavPath(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot);
  return ext.size() == 4 && std::equal(ext.begin(), ext.end(), ".wav", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

namespace {

// Opens a file for reading without ever blocking on it: a FIFO without a
// writer must not stall the caller. fd < 0 with errno set on failure.
int openForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// A stdio file closed on scope exit.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Seconds to nanoseconds in double precision, truncated; saturated rather
// than overflowing for absurd header values.
int64_t toNanoseconds(double seconds) {
  const double ns = seconds * 1e9;
  if (!(ns > 0)) return 0;
  if (ns >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(ns);
}

// Only the first 64 KiB are read: the length shows in the list without
// reading the file. What openWav would refuse is refused here with its words,
// and given no length; what the head cannot settle (a "data" chunk further
// on) is left open, with no length either.
FileProbe probeWav(std::FILE* f, off_t fileSize) {
  constexpr size_t kHeadBytes = 65536;
  std::vector<uint8_t> head(kHeadBytes);
  head.resize(std::fread(head.data(), 1, head.size(), f));
  const bool wholeFile = static_cast<off_t>(head.size()) >= fileSize;
  const auto parsed = parseWavHeader(head);
  if (!parsed) {
    // Past the head a chunk may still end, and the "fmt " or "data" come.
    const bool settled = wholeFile || parsed.error().text == kNotWav || parsed.error().text == kWavWithoutFmt;
    return settled ? FileProbe{0, parsed.error().text} : FileProbe{};
  }
  const auto checked = wavFrameBytes(parsed->fmt);
  if (!checked) return {0, checked.error().text};
  const uint32_t frameBytes = checked.value();
  const std::span<const uint8_t> data = parsed->data;
  const bool dataEndsInHead = data.data() + data.size() < head.data() + head.size();
  if (data.size() < frameBytes && (wholeFile || dataEndsInHead)) return {0, kWavNoAudio};
  // The whole file, header included, over the stored byte rate; where a tool
  // wrote 0 there, the rate the format implies (the samples play all the same).
  const double byteRate =
      parsed->fmt.byteRate != 0 ? parsed->fmt.byteRate : static_cast<double>(parsed->fmt.rate) * frameBytes;
  return {toNanoseconds(static_cast<double>(fileSize) / byteRate), {}};
}

}  // namespace

size_t simpleSource::Read(std::span<int16_t> out) { return read(out); }

int64_t Source::Skip(int64_t frames) {
  std::vector<int16_t> scratch(kBlockSamples * 4);
  int64_t left = frames;
  while (left > 0) {
    const auto want = static_cast<size_t>(std::min<int64_t>(left * 2, static_cast<int64_t>(scratch.size())));
    const size_t got = Read(std::span<int16_t>(scratch.data(), want));
    if (got == 0) break;
    left -= static_cast<int64_t>(got / 2);
  }
  addSkipped(frames - left);
  return frames - left;
}

Result<std::unique_ptr<Source>> OpenSourceUnbuffered(const std::string& path) {
  UniqueFd fd(openForReading(path));
  if (!fd.valid()) return Fail(systemErrorText(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(systemErrorText(errno));
  if (S_ISDIR(st.st_mode)) return Fail(systemErrorText(EISDIR));
  // Pipes and devices are not audio files, and one like /dev/zero would
  // never end.
  if (!S_ISREG(st.st_mode)) return Fail(systemErrorText(EINVAL));
  auto file = std::make_unique<FileBytes>(std::move(fd), static_cast<uint64_t>(st.st_size));
  // A disk that cannot be read says so in its own words, not as a format
  // the file does not have.
  file->get(0, 12);
  if (file->failed()) return Fail(systemErrorText(file->error()));
  return IsWavPath(path) ? openWavView(std::move(file)) : openMP3View(std::move(file));
}

Result<std::unique_ptr<Source>> OpenSource(const std::string& path, Pacing pacing) {
  auto opened = OpenSourceUnbuffered(path);
  if (!opened) return opened.error();
  return readAhead(std::move(opened).value(), pacing);
}

Result<std::unique_ptr<Source>> OpenSource(const std::string& path) { return OpenSource(path, Pacing::Offline); }

Result<std::unique_ptr<Source>> OpenSourceBytes(std::string_view name, std::vector<uint8_t> bytes) {
  if (IsWavPath(name)) return openWav(std::move(bytes));
  return openMP3(std::move(bytes));
}

FileProbe ProbeFile(const std::string& path) {
  UniqueFd fd(openForReading(path));
  if (!fd.valid()) return {0, systemErrorText(errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {0, systemErrorText(errno)};
  // As OpenSource says of them.
  if (!S_ISREG(st.st_mode)) return {0, systemErrorText(S_ISDIR(st.st_mode) ? EISDIR : EINVAL)};
  const std::unique_ptr<std::FILE, FileCloser> f(::fdopen(fd.get(), "rb"));
  if (!f) return {};
  fd.release();  // the stream closes it now
  if (IsWavPath(path)) return probeWav(f.get(), st.st_size);
  const std::optional<Mp3Length> mp3 = probeMP3(f.get());
  if (!mp3) return {0, kNotMp3};
  if (mp3->rate <= 0) return {};
  return {toNanoseconds(static_cast<double>(mp3->frames) / static_cast<double>(mp3->rate)), {}};
}

int64_t ProbeDuration(const std::string& path) { return ProbeFile(path).dur; }

}  // namespace zc
