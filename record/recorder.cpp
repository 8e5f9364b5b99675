#include "record/recorder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "encoder/mp3.h"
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

// "Grabacion_2024-05-01_21-07-09" for the local time t.
std::string fileStem(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "Grabacion_%Y-%m-%d_%H-%M-%S", &tm);
  return buf;
}

}  // namespace

std::string DefaultRecDir() { return (std::filesystem::path(musicDir()) / "Zorzalcast Grabaciones").string(); }

// One recording: what the worker owns, plus the queue Push feeds.
struct Recorder::Recording {
  Recording(UniqueFd f, std::unique_ptr<mp3Encoder> e, std::string p)
      : file(std::move(f)), enc(std::move(e)), queue(kQueueBlocks, kWakeBatch), path(std::move(p)) {}
  UniqueFd file;
  std::unique_ptr<mp3Encoder> enc;
  BlockQueue queue;
  std::string path;
};

Recorder::~Recorder() { Stop(); }

Result<std::string> Recorder::Start(const std::string& dir, int bitrate) {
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
  if (struct statvfs fs {}; ::statvfs(folder.c_str(), &fs) == 0 &&
                            static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < kMinFreeBytes)
    return Error{systemErrorText(ENOSPC)};
  auto enc = newMP3Encoder(bitrate);
  if (!enc) return enc.error();

  // Names have a resolution of one second; a recording started within the
  // same second as the last one must not truncate it.
  const std::string stem = (std::filesystem::path(folder) / fileStem(std::time(nullptr))).string();
  const auto create = createFile ? createFile : createExclusive;
  std::string name;
  UniqueFd file;
  for (int n = 1;; ++n) {
    name = n == 1 ? stem + ".mp3" : stem + "-" + std::to_string(n) + ".mp3";
    auto created = create(name);
    if (created) {
      file = std::move(created.value());
      break;
    }
    if (n >= 100 || !std::filesystem::exists(name)) return created.error();
  }
  auto s = std::make_shared<Recording>(std::move(file), std::move(enc.value()), name);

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
  started = std::chrono::steady_clock::now();
  active = true;
  cur_ = s;
  worker_ = std::thread([this, s] { work(*s); });
  std::lock_guard push(pushMu_);
  pushTo_ = s;
  return name;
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
  std::string finished;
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
    finished = path;
  }
  worker.join();
  return finished;
}

bool Recorder::Active() const {
  std::lock_guard lock(mu);
  return active;
}

RecStats Recorder::Stats() const {
  std::lock_guard lock(mu);
  if (!active) return {false, {}, bytes, path, failure};
  return {true, std::chrono::steady_clock::now() - started, bytes, path, failure};
}

void Recorder::work(Recording& s) {
  std::vector<uint8_t> buf;
  buf.reserve(kWriteBuffer);
  bool failed = false;
  auto fail = [&](int err) {
    failed = true;
    const std::string why = systemErrorText(err);
    {
      std::lock_guard lock(mu);
      failure = why;
    }
    if (Log) Log("Error al grabar: " + why);
    if (OnFailed) OnFailed(why);
  };
  // Writes the buffer out; false (and the one log line) on the first error.
  auto flush = [&]() {
    if (const int err = writeAll(s.file.get(), buf.data(), buf.size()); err != 0) {
      fail(err);
      return false;
    }
    buf.clear();
    return true;
  };
  // Buffered like a stdio stream: bytes join the buffer; when it is full it
  // goes to the disk first.
  auto put = [&](std::span<const uint8_t> frames) {
    if (buf.size() + frames.size() > kWriteBuffer && !flush()) return false;
    buf.insert(buf.end(), frames.begin(), frames.end());
    return true;
  };
  // What a kill may take: the buffer goes out every half second; what a
  // power cut may take: the kernel's cache is forced to the disk every ten.
  auto lastWriteOut = std::chrono::steady_clock::now();
  auto lastSync = lastWriteOut;
  auto keepSafe = [&]() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastWriteOut < kWriteOutEvery) return true;
    lastWriteOut = now;
    if (!flush()) return false;
    if (now - lastSync < kSyncEvery) return true;
    lastSync = now;
    // A device or a pipe in place of the file cannot be synced: nothing lost.
    if (::fdatasync(s.file.get()) != 0 && errno != EINVAL && errno != EROFS && errno != EINTR) {
      fail(errno);
      return false;
    }
    return true;
  };

  std::vector<int16_t> block(kBlockSamples);
  while (s.queue.Pop(block)) {
    if (failed) continue;  // the rest of the recording is discarded
    const auto frames = s.enc->Encode(block);
    if (!put(frames)) continue;
    {
      std::lock_guard lock(mu);
      bytes += static_cast<int64_t>(frames.size());
    }
    keepSafe();
  }
  if (!failed) {
    // The encoder still holds the last ~50 ms of the programme.
    const auto tail = s.enc->Flush();
    if (put(tail)) {
      std::lock_guard lock(mu);
      bytes += static_cast<int64_t>(tail.size());
    }
    // A recording that did not reach the disk must not pass for a good one.
    if (!failed) flush();
  }
  // A file the disk took nothing of is no recording: it does not stay
  // behind to be mistaken for one.
  struct stat st {};
  const bool empty = failed && ::fstat(s.file.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
  s.file.reset();
  if (empty) ::unlink(s.path.c_str());
}

}  // namespace zc
