#include "record/recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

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

TEST(Recorder, DefaultFolderIsUnderMusicInTheHomeFolder) {
  test::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);  // each test runs in its own process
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
