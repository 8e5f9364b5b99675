#include "record/recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "common/syserror.h"
#include "tests/support/stream_helpers.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::mp3Frames;
using test::ToneBlocks;

TEST(Recorder, FilesAreBareFramesAtTheBroadcastFormat) {
  struct Case {
    int kbps, mpeg, rate;
  };
  for (const Case c : {Case{64, 2, 22050}, Case{128, 1, 44100}}) {
    SCOPED_TRACE(c.kbps);
    test::TempDir dir;
    Recorder rec;
    auto path = rec.Start(dir.file("sub/folder"), c.kbps);  // missing folders are made
    ASSERT_TRUE(path.ok()) << path.error().text;
    const std::string name = std::filesystem::path(path.value()).filename().string();
    // Grabacion_YYYY-MM-DD_HH-MM-SS.mp3
    ASSERT_EQ(name.size(), std::string("Grabacion_2024-05-01_21-07-09.mp3").size()) << name;
    EXPECT_TRUE(name.starts_with("Grabacion_20"));
    EXPECT_EQ(name.substr(20, 1), "_");
    EXPECT_TRUE(name.ends_with(".mp3"));
    ToneBlocks tone(440);
    // Pushed far faster than real time: Stop must still write every block.
    const int blocks = 200;
    for (int i = 0; i < blocks; ++i) rec.Push(tone.Next());
    EXPECT_EQ(rec.Stop(), path.value());
    const auto bytes = test::readFile(path.value());
    const auto frames = mp3Frames(bytes);
    ASSERT_TRUE(frames.has_value());
    // One frame per block, plus what the encoder held back at the end.
    EXPECT_GE(frames->size(), static_cast<size_t>(blocks));
    EXPECT_LE(frames->size(), static_cast<size_t>(blocks + 3));
    for (const auto& f : *frames) {
      ASSERT_EQ(f.mpeg, c.mpeg);
      ASSERT_EQ(f.rate, c.rate);
      ASSERT_EQ(f.kbps, c.kbps);
    }
    const auto stats = rec.Stats();
    EXPECT_FALSE(stats.Active);
    EXPECT_EQ(stats.Elapsed, 0ns);
    EXPECT_EQ(stats.Bytes, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(stats.Path, path.value());
  }
}

TEST(Recorder, IdleAndRepeatedCalls) {
  test::TempDir dir;
  Recorder rec;
  EXPECT_EQ(rec.Stop(), "");
  EXPECT_FALSE(rec.Active());
  ToneBlocks tone(440);
  rec.Push(tone.Next());  // ignored
  const auto before = rec.Stats();
  EXPECT_FALSE(before.Active);
  EXPECT_EQ(before.Bytes, 0);
  EXPECT_EQ(before.Path, "");

  auto first = rec.Start(dir.path().string(), 128);
  ASSERT_TRUE(first.ok());
  auto again = rec.Start(dir.file("elsewhere"), 64);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), first.value());
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
  EXPECT_TRUE(rec.Active());
  for (int i = 0; i < 50; ++i) rec.Push(tone.Next());
  ASSERT_TRUE(test::waitUntil([&] { return rec.Stats().Bytes > 0; }));
  EXPECT_TRUE(rec.Stats().Active);
  EXPECT_GT(rec.Stats().Elapsed, 0ns);
  rec.Stop();
  const auto size = std::filesystem::file_size(first.value());
  rec.Push(tone.Next());  // after Stop: ignored
  EXPECT_EQ(rec.Stats().Bytes, static_cast<int64_t>(size));
  EXPECT_EQ(rec.Stop(), "");
}

TEST(Recorder, RecordingsInTheSameSecondKeepEachOther) {
  test::TempDir dir;
  Recorder rec;
  ToneBlocks tone(440);
  std::vector<std::string> paths;
  for (int n = 0; n < 3; ++n) {
    auto p = rec.Start(dir.path().string(), 128);
    ASSERT_TRUE(p.ok()) << p.error().text;
    for (int i = 0; i < 20 * (n + 1); ++i) rec.Push(tone.Next());
    rec.Stop();
    paths.push_back(p.value());
  }
  // Three files with three sizes, however the seconds fell.
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_NE(paths[1], paths[2]);
  EXPECT_NE(paths[0], paths[2]);
  EXPECT_LT(std::filesystem::file_size(paths[0]), std::filesystem::file_size(paths[1]));
  EXPECT_LT(std::filesystem::file_size(paths[1]), std::filesystem::file_size(paths[2]));
}

// Sets an environment variable (or removes it, with nullopt) for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Recorder, DefaultFolderIsUnderMusicInTheHomeFolder) {
  test::TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv music("XDG_MUSIC_DIR", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(DefaultRecDir(), home.file("Music/Zorzalcast Grabaciones"));
  Recorder rec;
  auto p = rec.Start("", 128);
  ASSERT_TRUE(p.ok()) << p.error().text;
  EXPECT_EQ(std::filesystem::path(p.value()).parent_path(), home.file("Music/Zorzalcast Grabaciones"));
  struct stat st {};
  ASSERT_EQ(::stat(home.file("Music").c_str(), &st), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
  rec.Stop();
}

// The desktop's music folder ("Música" on a Spanish desktop) comes from the
// environment, else from the user-dirs file the desktop writes.
TEST(Recorder, DefaultFolderFollowsTheDesktopMusicFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> env;      // XDG_MUSIC_DIR
    std::optional<std::string> dirs;     // user-dirs.dirs in the configuration folder
    bool configHomeSet;                  // XDG_CONFIG_HOME set, or ~/.config
    std::string want;                    // under HOME unless it starts with '/'
  };
  const Case cases[] = {
      {"nothing", std::nullopt, std::nullopt, true, "Music"},
      {"spanish desktop", std::nullopt,
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
       "XDG_MUSIC_DIR=\"$HOME/Música\"\n",
       true, "Música"},
      {"default config folder", std::nullopt, "XDG_MUSIC_DIR=\"$HOME/Música\"\n", false, "Música"},
      {"absolute path", std::nullopt, "XDG_MUSIC_DIR=\"/srv/música\"\n", true, "/srv/música"},
      {"escaped quote", std::nullopt, "  XDG_MUSIC_DIR=\"$HOME/Mi \\\"radio\\\"\"\n", true, "Mi \"radio\""},
      {"music folder disabled is the home folder", std::nullopt, "XDG_MUSIC_DIR=\"$HOME\"\n", true, ""},
      {"commented out", std::nullopt, "#XDG_MUSIC_DIR=\"$HOME/Otra\"\n", true, "Music"},
      {"relative value is not a folder", std::nullopt, "XDG_MUSIC_DIR=\"Otra\"\n", true, "Music"},
      {"unquoted garbage", std::nullopt, "XDG_MUSIC_DIR=$HOME/Otra\n\xff\n", true, "Music"},
      {"environment first", "/media/musica", "XDG_MUSIC_DIR=\"$HOME/Música\"\n", true, "/media/musica"},
      {"empty environment falls back to the file", "", "XDG_MUSIC_DIR=\"$HOME/Música\"\n", true, "Música"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    const std::string configDir = c.configHomeSet ? home.file("cfg") : home.file(".config");
    std::filesystem::create_directories(configDir);
    if (c.dirs) test::writeFile(configDir + "/user-dirs.dirs", *c.dirs);
    ScopedEnv h("HOME", home.path().string());
    ScopedEnv music("XDG_MUSIC_DIR", c.env);
    ScopedEnv config("XDG_CONFIG_HOME",
                     c.configHomeSet ? std::optional<std::string>(configDir) : std::nullopt);
    const std::filesystem::path base = c.want.starts_with("/") ? std::filesystem::path(c.want)
                                       : c.want.empty()        ? home.path()
                                                               : home.path() / c.want;
    EXPECT_EQ(DefaultRecDir(), (base / "Zorzalcast Grabaciones").string());
  }
}

TEST(Recorder, FolderThatCannotBeMadeIsAnError) {
  test::TempDir dir;
  test::writeFile(dir.file("plain"), "x");
  Recorder rec;
  auto p = rec.Start(dir.file("plain/sub"), 128);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().text, systemErrorText(ENOTDIR));
  EXPECT_FALSE(rec.Active());
}

// /dev/full accepts the open and fails every write with "no space left".
Result<UniqueFd> fullDevice(const std::string&) {
  UniqueFd fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(systemErrorText(errno));
  return fd;
}

// A recording starting on a slow disk (a sleeping USB drive, a stalled
// network folder) must not stall the render thread, which pushes every
// block whether or not a recording runs.
TEST(Recorder, StartingOnASlowDiskNeverHoldsUpPush) {
  test::TempDir dir;
  Recorder rec;
  Signal entered;
  std::atomic<bool> released{false};
  rec.createFile = [&](const std::string& path) -> Result<UniqueFd> {
    entered.Close();
    std::this_thread::sleep_for(2s);
    released = true;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) return Fail(systemErrorText(errno));
    return fd;
  };
  std::thread starter([&] { ASSERT_TRUE(rec.Start(dir.path().string(), 128).ok()); });
  ASSERT_TRUE(entered.WaitFor(5s));
  // The render pace is one block per 26 ms; push faster to sample densely.
  ToneBlocks tone(440);
  std::vector<std::chrono::steady_clock::duration> took;
  int duringStart = 0;
  while (!released && took.size() < 2000) {
    const auto& block = tone.Next();
    const auto t0 = std::chrono::steady_clock::now();
    rec.Push(block);
    took.push_back(std::chrono::steady_clock::now() - t0);
    if (!released) ++duringStart;
    std::this_thread::sleep_for(2ms);
  }
  starter.join();
  EXPECT_TRUE(rec.Active());
  rec.Stop();
  ASSERT_FALSE(took.empty());
  std::sort(took.begin(), took.end());
  const auto us = [](auto d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
  // Pushes went on while the file was being made; none waited for it.
  EXPECT_GT(duringStart, 100);
  EXPECT_LT(took[took.size() / 2], 1ms) << "median " << us(took[took.size() / 2]) << " µs";
  // The slowest push may lose the processor on a busy machine, but it never
  // waits out the two seconds of the disk.
  EXPECT_LT(took.back(), 100ms) << "slowest " << us(took.back()) << " µs";
  std::cout << "Push during a 2 s Start: median " << us(took[took.size() / 2]) << " µs, slowest "
            << us(took.back()) << " µs over " << took.size() << " pushes\n";
}

// A kill or a power cut loses only what the write buffer held: it goes to
// the disk at least once a second however large it is.
TEST(Recorder, TheBufferReachesTheDiskEverySecond) {
  test::TempDir dir;
  Recorder rec;
  auto p = rec.Start(dir.path().string(), 128);
  ASSERT_TRUE(p.ok()) << p.error().text;
  ToneBlocks tone(440);
  // About 1.5 s at the render pace: some 25 KB, a tenth of the buffer.
  const auto end = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < end) {
    rec.Push(tone.Next());
    std::this_thread::sleep_for(26ms);
  }
  ASSERT_TRUE(test::waitUntil([&] { return std::filesystem::file_size(p.value()) > 0; }, 1000ms))
      << "nothing on the disk after 1.5 s of recording";
  EXPECT_TRUE(rec.Active());
  rec.Stop();
}

class Lines {
 public:
  void attach(Recorder& r) {
    r.Log = [this](const std::string& t) {
      std::lock_guard lock(mu_);
      lines_.push_back(t);
    };
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST(Recorder, AWriteFailureIsLoggedOnceAndTheRestDiscarded) {
  Lines log;  // outlives the recorder
  Recorder rec;
  log.attach(rec);
  std::vector<std::string> failures;  // only the worker writes it, before Stop returns
  rec.OnFailed = [&](const std::string& why) { failures.push_back(why); };
  rec.createFile = fullDevice;
  test::TempDir dir;
  auto p = rec.Start(dir.path().string(), 320);
  ASSERT_TRUE(p.ok()) << p.error().text;
  // 320 kbit/s fills the 256 KiB buffer after about 250 blocks.
  ToneBlocks tone(440);
  for (int i = 0; i < 600; ++i) {
    rec.Push(tone.Next());
    if (i % 100 == 99) std::this_thread::sleep_for(100ms);  // stay inside the queue
  }
  ASSERT_TRUE(test::waitUntil([&] { return !log.all().empty(); }));
  const auto stuck = rec.Stats().Bytes;
  EXPECT_LE(stuck, 256 * 1024);
  EXPECT_TRUE(rec.Active());  // the recording goes on, discarding
  for (int i = 0; i < 50; ++i) rec.Push(tone.Next());
  rec.Stop();
  EXPECT_EQ(rec.Stats().Bytes, stuck);
  EXPECT_EQ(log.all(), std::vector<std::string>{"Error al grabar: " + systemErrorText(ENOSPC)});
  // The front end hears of it once, and the stats keep the reason.
  EXPECT_EQ(failures, std::vector<std::string>{systemErrorText(ENOSPC)});
  EXPECT_EQ(rec.Stats().Failure, systemErrorText(ENOSPC));
  // The next recording starts clean.
  rec.createFile = nullptr;
  ASSERT_TRUE(rec.Start(dir.path().string(), 128).ok());
  EXPECT_EQ(rec.Stats().Failure, "");
  rec.Stop();
}

// A disk that fills mid-recording keeps what it took, playable; one that
// took nothing leaves no empty file behind. (The file-size limit stands in
// for the full disk: the kernel refuses the write past it the same way.)
TEST(Recorder, ADiskThatFillsKeepsWhatItTookAndLeavesNoEmptyFile) {
  ::signal(SIGXFSZ, SIG_IGN);
  struct Case {
    const char* what;
    rlim_t limit;
    bool fileLeft;
  };
  for (const Case c : {Case{"room for nothing", 0, false}, Case{"room for 100 KB", 100 * 1024, true}}) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    Lines log;
    Recorder rec;
    log.attach(rec);
    std::atomic<int> failures{0};
    rec.OnFailed = [&](const std::string&) { ++failures; };
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    const rlimit limited{c.limit, RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto p = rec.Start(dir.path().string(), 320);
    ASSERT_TRUE(p.ok()) << p.error().text;
    ToneBlocks tone(440);
    for (int i = 0; i < 600 && failures == 0; ++i) {
      rec.Push(tone.Next());
      if (i % 100 == 99) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(test::waitUntil([&] { return failures == 1; }));
    rec.Stop();
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_EQ(std::filesystem::exists(p.value()), c.fileLeft);
    if (c.fileLeft) {
      // Everything the disk took, from the first frame on: only the last
      // frame may be cut, which players skip.
      const auto bytes = test::readFile(p.value());
      EXPECT_EQ(bytes.size(), c.limit);
      ASSERT_GE(bytes.size(), 2u);
      EXPECT_EQ(bytes[0], 0xFF);
      EXPECT_EQ(bytes[1] & 0xE0, 0xE0);
    }
  }
}

TEST(Recorder, AFailureAtTheFinalFlushIsLoggedToo) {
  Lines log;
  Recorder rec;
  log.attach(rec);
  rec.createFile = fullDevice;
  test::TempDir dir;
  ASSERT_TRUE(rec.Start(dir.path().string(), 128).ok());
  ToneBlocks tone(440);
  for (int i = 0; i < 20; ++i) rec.Push(tone.Next());
  rec.Stop();
  EXPECT_EQ(log.all(), std::vector<std::string>{"Error al grabar: " + systemErrorText(ENOSPC)});
}

}  // namespace
}  // namespace zc
