#include "record/recorder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "common/fd.h"
#include "common/sample.h"
#include "common/syserror.h"

namespace zc {

namespace {

// About 6.7 s of programme: the worker may fall behind for that long (a
// slow disk, a busy machine) before anything is lost.
constexpr size_t kQueueBlocks = 256;
// The worker wakes for four blocks at a time (about 0.1 s, well inside what
// a kill may take anyway) rather than for every one.
constexpr size_t kWakeBatch = 4;
constexpr size_t kWriteBuffer = 256 * 1024;
// Less room than this on the recordings' disk is a full disk: not even a
// few seconds would fit.
constexpr uint64_t kMinFreeBytes = 1024 * 1024;
// The buffer keeps disk writes large (some 8 KB every half second at
// 128 kbit/s rather than a few hundred bytes per block); these bound what a
// crash, a kill or a power cut can take from a running recording.
constexpr auto kWriteOutEvery = std::chrono::milliseconds(500);
constexpr auto kSyncEvery = std::chrono::seconds(10);
// Below this the log and the record button warn: an hour of FLAC takes some
// 300 MB, of MP3 at 320 kbit/s some 150 MB.
constexpr uint64_t kLowSpaceBytes = 1000ull * 1000 * 1000;
constexpr auto kSpaceCheckEvery = std::chrono::seconds(1);
// The split follows the programme's own sample count from the start, which
// is exact; the wall clock only corrects it when the two part by more than
// this (a sound card whose crystal runs off, blocks dropped on a full queue,
// the clock set or the computer suspended).
constexpr int64_t kResyncNs = 1'000'000'000;
constexpr int64_t kNsPerSec = 1'000'000'000;
constexpr int64_t kRate = 44100;

std::string homeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return found->pw_dir;
  return ".";
}

// XDG_MUSIC_DIR from the desktop's user-dirs.dirs, read the way GLib reads
// it: a line XDG_MUSIC_DIR="$HOME/…" or XDG_MUSIC_DIR="/…", backslash
// escapes inside the quotes; anything else is no answer. The file is meant
// for the shell, but no desktop writes more than this, and nothing of it is
// ever run.
std::string musicDirFromUserDirs(const std::string& home) {
  std::string config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c != nullptr && c[0] == '/') {
    config = c;
  } else {
    config = home + "/.config";
  }
  std::ifstream in(config + "/user-dirs.dirs");
  std::string found;
  for (std::string line; std::getline(in, line);) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    constexpr std::string_view key = "XDG_MUSIC_DIR";
    if (!l.starts_with(key)) continue;
    l.remove_prefix(key.size());
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (!l.starts_with("=")) continue;
    l.remove_prefix(1);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (!l.starts_with("\"")) continue;
    l.remove_prefix(1);
    std::string value;
    bool closed = false;
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i] == '"') {
        closed = true;
        break;
      }
      if (l[i] == '\\' && i + 1 < l.size()) ++i;
      value += l[i];
    }
    if (!closed) continue;
    if (value == "$HOME") {
      found = home;  // the desktop's way of saying "no music folder"
    } else if (value.starts_with("$HOME/")) {
      found = home + value.substr(5);
    } else if (value.starts_with("/")) {
      found = value;
    }
    // The last valid line wins, as when the shell reads it.
  }
  return found;
}

std::string musicDir() {
  if (const char* m = std::getenv("XDG_MUSIC_DIR"); m != nullptr && m[0] == '/') return m;
  const std::string home = homeDir();
  if (std::string fromFile = musicDirFromUserDirs(home); !fromFile.empty()) return fromFile;
  return (std::filesystem::path(home) / "Music").string();
}

// mkdir -p with mode 0755 for every folder it creates.
Result<void> makeDirs(const std::string& dir) {
  std::filesystem::path built;
  for (const auto& part : std::filesystem::path(dir)) {
    built /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(built.c_str(), 0755) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(built.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return Fail(systemErrorText(ENOTDIR));
    }
    return Fail(systemErrorText(err));
  }
  return {};
}

Result<UniqueFd> createExclusive(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return Fail(systemErrorText(errno));
  return fd;
}

// floor(frames × 10⁹ / 44 100) without overflowing over days of programme.
int64_t framesToNs(int64_t frames) {
  return frames / kRate * kNsPerSec + frames % kRate * kNsPerSec / kRate;
}

// The first frame at or after `ns` from frame 0: ceil(ns × 44 100 / 10⁹).
int64_t firstFrameAt(int64_t ns) {
  if (ns <= 0) return 0;
  return ns / kNsPerSec * kRate + (ns % kNsPerSec * kRate + kNsPerSec - 1) / kNsPerSec;
}

std::time_t floorSeconds(int64_t ns) {
  return static_cast<std::time_t>(ns >= 0 ? ns / kNsPerSec : -((-ns + kNsPerSec - 1) / kNsPerSec));
}

// The next full hour of the local clock strictly after t. Offsets of half
// and three quarters of an hour keep their own "full hour" (whole minutes
// are all a zone ever shifts by).
int64_t nextLocalHour(int64_t ns) {
  const std::time_t t = floorSeconds(ns);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  const int64_t hourStart = static_cast<int64_t>(t) - tm.tm_min * 60 - std::min(tm.tm_sec, 59);
  return (hourStart + 3600) * kNsPerSec;
}

int64_t sinceEpochNs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// "Grabacion_2024-05-01_21-07-09" for the local time t.
std::string fileStem(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "Grabacion_%Y-%m-%d_%H-%M-%S", &tm);
  return buf;
}

// Makes "Grabacion_<time>" + ext in folder, or "-2", "-3", … when the name
// is taken: names have a resolution of one second, and a recording started
// within the same second as the last one must not truncate it.
Result<std::pair<std::string, UniqueFd>> createNamed(
    const std::string& folder, std::time_t t, const char* ext,
    const std::function<Result<UniqueFd>(const std::string&)>& create) {
  const std::string stem = (std::filesystem::path(folder) / fileStem(t)).string();
  for (int n = 1;; ++n) {
    std::string name = n == 1 ? stem + ext : stem + "-" + std::to_string(n) + ext;
    auto created = create(name);
    if (created) return std::pair{std::move(name), std::move(created.value())};
    if (n >= 100 || !std::filesystem::exists(name)) return created.error();
  }
}

// The open file's bytes on their way to the disk, buffered like a stdio
// stream: they join the buffer, which goes out when full, every half second
// and when the file ends. Once a write fails every call fails.
class recFileOut final : public RecOutput {
 public:
  explicit recFileOut(int fd) : fd_(fd) { buf_.reserve(kWriteBuffer); }
  bool Append(std::span<const uint8_t> bytes) override {
    if (err_ != 0) return false;
    if (buf_.size() + bytes.size() > kWriteBuffer && !WriteOut()) return false;
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    end_ = std::max(end_, Tell());
    return true;
  }
  bool Seek(uint64_t offset) override {
    if (!WriteOut()) return false;
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
      err_ = errno;
      return false;
    }
    pos_ = offset;
    return true;
  }
  uint64_t Tell() const override { return pos_ + buf_.size(); }
  bool WriteOut() {
    if (err_ != 0) return false;
    if (const int err = writeAll(fd_, buf_.data(), buf_.size()); err != 0) {
      err_ = err;
      return false;
    }
    pos_ += buf_.size();
    whole_ = std::max(whole_, pos_);
    buf_.clear();
    return true;
  }
  // The file's length once the buffer is out.
  uint64_t Size() const { return end_; }
  // How far the file held only whole writes before the first that failed:
  // the buffer holds whole frames, so this ends on one.
  uint64_t Whole() const { return whole_; }
  int Error() const { return err_; }

 private:
  int fd_;
  std::vector<uint8_t> buf_;
  uint64_t pos_ = 0;
  uint64_t end_ = 0;
  uint64_t whole_ = 0;
  int err_ = 0;
};

}  // namespace

std::string LowSpaceLine(uint64_t freeBytes) {
  std::string line(kLowSpaceLog);
  line.replace(line.find("%s"), 2, std::to_string(freeBytes / 1000 / 1000) + " MB");
  return line;
}

std::string DefaultRecDir() { return (std::filesystem::path(musicDir()) / "Zorzalcast Grabaciones").string(); }

// One recording: what the worker owns, plus the queue Push feeds.
struct Recorder::Recording {
  Recording(std::string f, RecordingOptions o, UniqueFd fd, std::unique_ptr<RecEncoder> e, std::string p,
            int64_t start)
      : folder(std::move(f)), options(std::move(o)), file(std::move(fd)), enc(std::move(e)),
        queue(kQueueBlocks, kWakeBatch), path(std::move(p)), startNs(start) {}
  std::string folder;
  RecordingOptions options;
  UniqueFd file;
  std::unique_ptr<RecEncoder> enc;
  BlockQueue queue;
  std::string path;
  int64_t startNs;  // the wall clock at Start
};

Recorder::~Recorder() { Stop(); }

Result<std::string> Recorder::Start(const std::string& dir, int bitrate) {
  RecordingOptions options;
  options.Bitrate = bitrate;
  return Start(dir, options);
}

Result<std::string> Recorder::Start(const std::string& dir, const RecordingOptions& options) {
  {
    std::lock_guard lock(mu);
    if (active) return path;
  }
  // The slow part (a sleeping disk, a network folder, the encoder's set-up,
  // a megabyte of queue) happens before any lock is taken.
  const std::string folder = dir.empty() ? DefaultRecDir() : dir;
  if (auto made = makeDirs(folder); !made) return made.error();
  // A disk with no room would take the file and refuse its first write:
  // say so now rather than leave an empty file behind.
  const uint64_t room = freeBytes(folder);
  if (room < kMinFreeBytes) return Error{systemErrorText(ENOSPC)};
  const int64_t now = sinceEpochNs(wallClock ? wallClock() : std::chrono::system_clock::now());
  const std::time_t startTime = floorSeconds(now);
  // A split recording is a series an archive files away: each part says
  // what it is. The plain MP3 stays bare frames.
  auto enc = NewRecEncoder(options, startTime, /*tagMp3=*/options.SplitHourly);
  if (!enc) return enc.error();
  auto created = createNamed(folder, startTime, enc.value()->Extension(), createFile ? createFile : createExclusive);
  if (!created) return created.error();
  std::string name = std::move(created.value().first);
  auto s = std::make_shared<Recording>(folder, options, std::move(created.value().second), std::move(enc.value()),
                                       name, now);

  std::lock_guard lock(mu);
  if (active) {
    // Another Start won while this one was making its file: that recording
    // stands, and the empty file made here goes.
    s->file.reset();
    ::unlink(name.c_str());
    return path;
  }
  path = name;
  bytes = 0;
  failure.clear();
  lowSpace = room < kLowSpaceBytes;
  freeRoom = room;
  started = std::chrono::steady_clock::now();
  active = true;
  cur_ = s;
  worker_ = std::thread([this, s] { work(*s); });
  std::lock_guard push(pushMu_);
  pushTo_ = s;
  return name;
}

uint64_t Recorder::freeBytes(const std::string& folder) const {
  if (freeSpace) return freeSpace(folder);
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return UINT64_MAX;  // unknown: no warning, no refusal
  return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

void Recorder::Push(std::span<const int16_t> block) {
  std::lock_guard lock(pushMu_);
  if (pushTo_) pushTo_->queue.TryPush(block);
}

bool Recorder::WaitForRoom(std::chrono::milliseconds limit, size_t refill) {
  std::shared_ptr<Recording> s;
  {
    std::lock_guard lock(mu);
    if (!active) return false;
    s = cur_;
  }
  return s->queue.WaitForRoom(limit, refill);
}

std::string Recorder::Stop() {
  std::thread worker;
  std::shared_ptr<Recording> fed;  // let go of outside the render thread's lock
  {
    std::lock_guard lock(mu);
    if (!active) return "";
    active = false;
    {
      // Push offers blocks under the same lock: none reaches a closed queue.
      std::lock_guard push(pushMu_);
      fed.swap(pushTo_);
      fed->queue.Close();
    }
    cur_.reset();
    worker = std::move(worker_);
  }
  worker.join();
  // Draining the queue may have crossed an hour: the last file's name.
  std::lock_guard lock(mu);
  return path;
}

bool Recorder::Active() const {
  std::lock_guard lock(mu);
  return active;
}

RecStats Recorder::Stats() const {
  std::lock_guard lock(mu);
  if (!active) return {false, {}, bytes, path, failure, lowSpace, freeRoom};
  return {true, std::chrono::steady_clock::now() - started, bytes, path, failure, lowSpace, freeRoom};
}

void Recorder::work(Recording& s) {
  bool failed = false;
  auto fail = [&](const std::string& why) {
    failed = true;
    {
      std::lock_guard lock(mu);
      failure = why;
    }
    if (Log) Log("Error al grabar: " + why);
    if (OnFailed) OnFailed(why);
  };
  auto out = std::make_unique<recFileOut>(s.file.get());
  // An encoder's refusal is the disk's when the disk refused; else its own.
  auto check = [&](bool ok) {
    if (ok || failed) return ok;
    fail(out->Error() != 0 ? systemErrorText(out->Error()) : std::string("el codificador falló"));
    return false;
  };
  auto countBytes = [&] {
    std::lock_guard lock(mu);
    bytes = static_cast<int64_t>(out->Size());
  };

  // The room on the disk: warned of once as it drops below 1 GB, and again
  // only after it came back above. Low already at Start is the caller's to
  // tell (after its "Grabando en"), not the worker's, which might say it first.
  bool warned = false;
  {
    std::lock_guard lock(mu);
    warned = lowSpace;
  }
  auto lastSpaceCheck = std::chrono::steady_clock::now();
  auto checkSpace = [&]() {
    const uint64_t free = freeBytes(s.folder);
    const bool low = free < kLowSpaceBytes;
    {
      std::lock_guard lock(mu);
      lowSpace = low;
      freeRoom = free;
    }
    if (low && !warned && Log) Log(LowSpaceLine(free));
    warned = low;
  };

  // What a kill may take: the buffer goes out every half second; what a
  // power cut may take: the kernel's cache is forced to the disk every ten.
  auto lastWriteOut = std::chrono::steady_clock::now();
  auto lastSync = lastWriteOut;
  auto keepSafe = [&]() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastSpaceCheck >= kSpaceCheckEvery) {
      lastSpaceCheck = now;
      checkSpace();
    }
    if (now - lastWriteOut < kWriteOutEvery) return;
    lastWriteOut = now;
    if (!check(out->WriteOut())) return;
    if (now - lastSync < kSyncEvery) return;
    lastSync = now;
    // A device or a pipe in place of the file cannot be synced: nothing lost.
    if (::fdatasync(s.file.get()) != 0 && errno != EINVAL && errno != EROFS && errno != EINTR)
      fail(systemErrorText(errno));
  };

  // Ends the current file: the encoder's tail, the header completed, all of
  // it out. A file the disk refused keeps its whole frames where the format
  // needs them, and one the disk took nothing of goes.
  auto finishFile = [&]() {
    if (!failed) check(s.enc->Finish(*out)) && check(out->WriteOut());
    countBytes();
    if (failed && out->Error() != 0 && s.enc->NeedsWholeFrames()) {
      if (::ftruncate(s.file.get(), static_cast<off_t>(out->Whole())) == 0) {
        std::lock_guard lock(mu);
        bytes = static_cast<int64_t>(out->Whole());
      }
    }
    struct stat st {};
    const bool empty = failed && ::fstat(s.file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    s.file.reset();
    if (empty) ::unlink(s.path.c_str());
  };

  // The next file of a split recording, starting at `startNs`.
  auto nextFile = [&](int64_t startNs) {
    finishFile();
    if (failed) return false;
    const std::time_t t = floorSeconds(startNs);
    auto enc = NewRecEncoder(s.options, t, /*tagMp3=*/true);
    if (!enc) {
      fail(enc.error().text);
      return false;
    }
    auto created = createNamed(s.folder, t, enc.value()->Extension(), createFile ? createFile : createExclusive);
    if (!created) {
      fail(created.error().text);
      return false;
    }
    s.enc = std::move(enc.value());
    s.path = std::move(created.value().first);
    s.file = std::move(created.value().second);
    out = std::make_unique<recFileOut>(s.file.get());
    {
      std::lock_guard lock(mu);
      path = s.path;
      bytes = 0;
    }
    if (Log) Log("Grabando en " + s.path);
    return check(s.enc->Begin(*out));
  };

  check(s.enc->Begin(*out));

  // The split's time line: frame `frames` of the programme sounded at
  // anchor + frames / 44 100 s on the wall clock.
  constexpr int64_t blockFrames = kBlockSamples / 2;
  int64_t anchor = s.startNs;
  int64_t frames = 0;
  int64_t nextSplit = nextLocalHour(s.startNs);
  const auto clockNs = [this] { return sinceEpochNs(wallClock ? wallClock() : std::chrono::system_clock::now()); };

  std::vector<int16_t> block(kBlockSamples);
  while (s.queue.Pop(block)) {
    if (failed) continue;  // the rest of the recording is discarded
    int64_t cut = blockFrames;  // frames of this block for the current file
    if (s.options.SplitHourly) {
      // The block just popped ended about as long ago as the ones still
      // queued behind it take to play.
      const auto queued = static_cast<int64_t>(s.queue.Size());
      const int64_t heard = clockNs() - framesToNs(queued * blockFrames);
      if (std::llabs(heard - (anchor + framesToNs(frames + blockFrames))) > kResyncNs) {
        anchor = heard - framesToNs(blockFrames);
        frames = 0;
      }
      if (anchor + framesToNs(frames + blockFrames) > nextSplit) {
        cut = std::clamp<int64_t>(firstFrameAt(nextSplit - anchor) - frames, 0, blockFrames);
        const auto grain = static_cast<int64_t>(s.enc->Grain());
        cut = std::min(blockFrames, (cut + grain - 1) / grain * grain);
      }
    }
    const std::span<const int16_t> all(block);
    if (cut > 0) check(s.enc->Encode(all.first(static_cast<size_t>(cut) * 2), *out));
    if (cut < blockFrames && !failed) {
      // The sample on the hour opens the new file, named for the hour (or,
      // after the clock jumped past it, for the time it sounds).
      const int64_t startNs = std::max(nextSplit, anchor + framesToNs(frames + cut));
      if (nextFile(startNs)) {
        nextSplit = nextLocalHour(startNs);
        check(s.enc->Encode(all.subspan(static_cast<size_t>(cut) * 2), *out));
      }
    }
    frames += blockFrames;
    if (failed) continue;
    countBytes();
    keepSafe();
  }
  finishFile();
}

}  // namespace zc
