#include "station/loudness_scan.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/sample.h"
#include "media/test_audio.h"
#include "media/loudness_cache.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

constexpr auto kLimit = 20s;  // far beyond any of these scans; only a hang reaches it

// A stereo WAV of a 1 kHz tone at `dbfs`, one second long.
void writeTone(const std::string& path, double dbfs, double seconds = 1) {
  const auto frames = static_cast<size_t>(seconds * kSampleRate);
  std::vector<int16_t> s(2 * frames);
  const double amp = 32767.0 * std::pow(10.0, dbfs / 20.0);
  for (size_t i = 0; i < frames; ++i) {
    s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(amp * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / kSampleRate));
  }
  test::writeFile(path, test::wavBytes(test::fmtBody(1, 2, kSampleRate, 16), test::le16Bytes(s)));
}

// What a scan did: the files it measured (in order), those it announced,
// and its log; and, for the tests that hold the worker, a gate each measure
// waits at until the test lets that many through.
class ScanWatch {
 public:
  void attach(LoudnessScan& scan, bool gated = false, bool real = true) {
    scan.measure = [this, gated, real](const std::string& path, const std::atomic<bool>* stop) {
      {
        std::unique_lock lk(mu_);
        measured_.push_back(path);
        policy_ = sched_getscheduler(0);
        cv_.notify_all();
        if (gated) cv_.wait(lk, [&] { return allowed_ >= measured_.size() || stop->load(); });
      }
      if (real) return MeasureLoudness(path, stop);
      return Result<TrackLoudness>(TrackLoudness{-20.0 - static_cast<double>(path.size() % 7), -3.0, 0, 10, false});
    };
    scan.OnMeasured = [this](const std::string& path) {
      const std::lock_guard lk(mu_);
      announced_.push_back(path);
    };
    scan.Log = [this](const std::string& line) {
      const std::lock_guard lk(mu_);
      log_.push_back(line);
    };
  }
  void allow(size_t n) {
    const std::lock_guard lk(mu_);
    allowed_ = n;
    cv_.notify_all();
  }
  bool waitStarted(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, kLimit, [&] { return measured_.size() >= n; });
  }
  std::vector<std::string> measured() const {
    const std::lock_guard lk(mu_);
    return measured_;
  }
  std::vector<std::string> announced() const {
    const std::lock_guard lk(mu_);
    return announced_;
  }
  std::vector<std::string> log() const {
    const std::lock_guard lk(mu_);
    return log_;
  }
  int policy() const {
    const std::lock_guard lk(mu_);
    return policy_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> measured_, announced_, log_;
  size_t allowed_ = 0;
  int policy_ = -1;
};

// What a finished scan did, copied out of its ScanWatch.
struct ScanSeen {
  std::vector<std::string> measured, announced, log;
};

class LoudnessScanTest : public ::testing::Test {
 protected:
  LoudnessScanTest() {
    for (int i = 0; i < 3; ++i) {
      files_.push_back(dir_.file("pista" + std::to_string(i) + ".wav"));
      writeTone(files_.back(), -30.0 + 10 * i);
    }
  }
  // Adds the files to a fresh scan over the cache, waits for it and keeps
  // what it knew; the scan is gone (and its cache saved) on return.
  ScanSeen scanAll(std::vector<std::optional<TrackLoudness>>* known = nullptr) {
    ScanWatch watch;
    {
      LoudnessScan scan(cache_);
      watch.attach(scan);
      scan.Add(files_);
      EXPECT_TRUE(scan.WaitIdle(kLimit));
      if (known) {
        known->clear();
        for (const auto& f : files_) known->push_back(scan.Lookup(f));
      }
    }
    return {watch.measured(), watch.announced(), watch.log()};
  }

  TempDir dir_;
  std::string cache_ = dir_.file("cache/zorzalcast/volumen.json");  // its folders do not exist yet
  std::vector<std::string> files_;
};

TEST_F(LoudnessScanTest, TheCacheSurvivesARestartAndFollowsChangedFiles) {
  std::vector<std::optional<TrackLoudness>> first;
  const ScanSeen fresh = scanAll(&first);
  EXPECT_EQ(fresh.measured, files_);
  EXPECT_EQ(fresh.announced, files_);
  for (size_t i = 0; i < files_.size(); ++i) {
    ASSERT_TRUE(first[i].has_value());
    EXPECT_EQ(*first[i], MeasureLoudness(files_[i]).value());
  }

  std::vector<std::optional<TrackLoudness>> second;
  const ScanSeen restarted = scanAll(&second);
  EXPECT_TRUE(restarted.measured.empty());
  EXPECT_EQ(restarted.announced, files_);  // found in the cache is known all the same
  EXPECT_EQ(second, first);
  EXPECT_TRUE(restarted.log.empty());

  // One file rewritten (another size), one only touched (another time).
  writeTone(files_[1], -6.0, 2);
  struct stat st {};
  ASSERT_EQ(::stat(files_[2].c_str(), &st), 0);
  const struct utimbuf older {st.st_atime, st.st_mtime - 60};
  ASSERT_EQ(::utime(files_[2].c_str(), &older), 0);
  std::vector<std::optional<TrackLoudness>> third;
  const ScanSeen changed = scanAll(&third);
  EXPECT_EQ(changed.measured, (std::vector<std::string>{files_[1], files_[2]}));
  EXPECT_EQ(third[0], first[0]);
  EXPECT_EQ(third[1], MeasureLoudness(files_[1]).value());
  EXPECT_NE(third[1], first[1]);
  EXPECT_EQ(third[2], first[2]);
}

TEST_F(LoudnessScanTest, ADamagedCacheIsIgnoredAndRebuilt) {
  scanAll();
  const std::vector<uint8_t> goodBytes = test::readFile(cache_);
  const std::string good(goodBytes.begin(), goodBytes.end());
  bool damaged = true;
  ASSERT_EQ(parseLoudnessCache(good, damaged).size(), files_.size());
  ASSERT_FALSE(damaged);

  std::string wrongType = good;
  const size_t lufs = wrongType.find("\"Lufs\": ");
  ASSERT_NE(lufs, std::string::npos);
  wrongType.insert(lufs + 8, "\"");
  wrongType.insert(wrongType.find(',', lufs), "\"");  // one file's loudness as a string

  struct Case {
    const char* name;
    std::string text;
    size_t measured;  // of the three files
  };
  const Case cases[] = {
      {"garbage bytes", std::string("\x00\xff\x13{[\"Files\"", 10), 3},
      {"cut short", good.substr(0, good.size() / 2), 3},
      {"empty", "", 3},
      {"another document", R"({"Version": 2, "Files": []})", 3},
      {"one entry of the wrong type", wrongType, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(cache_, c.text);
    const ScanSeen watch = scanAll();
    EXPECT_EQ(watch.measured.size(), c.measured);
    ASSERT_EQ(watch.log.size(), 1u);
    EXPECT_NE(watch.log[0].find("dañada"), std::string::npos) << watch.log[0];
    // Rebuilt whole: the next start measures nothing and says nothing.
    const ScanSeen after = scanAll();
    EXPECT_TRUE(after.measured.empty());
    EXPECT_TRUE(after.log.empty());
  }
}

TEST_F(LoudnessScanTest, PreferredFilesGoFirstAndProgressCountsTheBatch) {
  std::vector<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    paths.push_back(dir_.file("f" + std::to_string(i) + ".mp3"));
    test::writeFile(paths.back(), "x");  // the fake measure never reads it
  }
  ScanWatch watch;
  LoudnessScan scan("");
  watch.attach(scan, /*gated=*/true, /*real=*/false);
  EXPECT_EQ(scan.progress().Total, 0);
  scan.Add(paths);
  scan.Add({paths[1], paths[0]});  // already queued or being measured: not again
  ASSERT_TRUE(watch.waitStarted(1));
  EXPECT_FALSE(scan.Lookup(paths[0]));
  EXPECT_EQ(scan.progress().Done, 0);
  EXPECT_EQ(scan.progress().Total, 5);

  scan.Prefer(paths[3]);
  watch.allow(1);
  ASSERT_TRUE(watch.waitStarted(2));
  EXPECT_EQ(scan.progress().Done, 1);
  EXPECT_EQ(scan.progress().Total, 5);
  EXPECT_TRUE(scan.Lookup(paths[0]));

  watch.allow(5);
  ASSERT_TRUE(scan.WaitIdle(kLimit));
  EXPECT_EQ(watch.measured(), (std::vector<std::string>{paths[0], paths[3], paths[1], paths[2], paths[4]}));
  EXPECT_EQ(scan.progress().Done, 0);  // nothing left: the batch is over
  EXPECT_EQ(scan.progress().Total, 0);

  // A known file: Add leaves it, Prefer checks its stamp without measuring
  // and without showing up in the progress.
  scan.Add({paths[2]});
  scan.Prefer(paths[2]);
  ASSERT_TRUE(scan.WaitIdle(kLimit));
  EXPECT_EQ(watch.measured().size(), 5u);
  EXPECT_EQ(watch.announced().size(), 5u);
}

TEST_F(LoudnessScanTest, AFileThatFailsIsLoggedOnceAndNotCached) {
  const std::string missing = dir_.file("no está.mp3");
  test::writeFile(dir_.file("basura.mp3"), "esto no es audio");
  {
    ScanWatch watch;
    LoudnessScan scan(cache_);
    watch.attach(scan);
    scan.Add({missing, dir_.file("basura.mp3"), files_[0]});
    ASSERT_TRUE(scan.WaitIdle(kLimit));
    scan.Add({missing});
    scan.Prefer(dir_.file("basura.mp3"));
    ASSERT_TRUE(scan.WaitIdle(kLimit));
    EXPECT_EQ(watch.measured().size(), 3u);  // neither tried again in this run
    EXPECT_EQ(watch.announced(), std::vector<std::string>{files_[0]});
    ASSERT_EQ(watch.log().size(), 2u);
    EXPECT_EQ(watch.log()[0].rfind("No se pudo medir el volumen de \"no está.mp3\": ", 0), 0u) << watch.log()[0];
    EXPECT_FALSE(scan.Lookup(missing));
  }
  const std::vector<uint8_t> bytes = test::readFile(cache_);
  bool damaged = true;
  const LoudnessCache saved = parseLoudnessCache(std::string(bytes.begin(), bytes.end()), damaged);
  EXPECT_FALSE(damaged);
  EXPECT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.count(files_[0]), 1u);
}

TEST_F(LoudnessScanTest, DestroyingItStopsAMeasureInProgress) {
  std::atomic<bool> started{false}, sawStop{false};
  std::mutex logMu;
  std::vector<std::string> log;
  {
    LoudnessScan scan(cache_);
    scan.Log = [&](const std::string& line) {
      const std::lock_guard lk(logMu);
      log.push_back(line);
    };
    // A measure that only ends when it is told to (or after far too long).
    scan.measure = [&](const std::string&, const std::atomic<bool>* stop) -> Result<TrackLoudness> {
      started = true;
      const auto until = std::chrono::steady_clock::now() + kLimit;
      while (!stop->load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      sawStop = stop->load();
      return Fail("medición del volumen interrumpida");
    };
    scan.Add(files_);
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (!started && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started);
  }
  EXPECT_TRUE(sawStop);
  // Stopped is not failed: nothing logged, and nothing to keep.
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(std::filesystem::exists(cache_));
}

TEST(LoudnessScanWorker, RunsAtIdlePriority) {
  TempDir dir;
  writeTone(dir.file("a.wav"), -20);
  ScanWatch watch;
  LoudnessScan scan("");
  watch.attach(scan);
  scan.Add({dir.file("a.wav")});
  ASSERT_TRUE(scan.WaitIdle(kLimit));
  EXPECT_EQ(watch.policy(), SCHED_IDLE);
}

TEST(DefaultLoudnessCache, InTheUsersCacheFolder) {
  const char* oldXdg = std::getenv("XDG_CACHE_HOME");
  const std::string keptXdg = oldXdg ? oldXdg : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("XDG_CACHE_HOME", "/var/cache/ana", 1);
  EXPECT_EQ(defaultLoudnessCache(), "/var/cache/ana/zorzalcast/volumen.json");
  ::setenv("XDG_CACHE_HOME", "relativa", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(defaultLoudnessCache(), home + "/.cache/zorzalcast/volumen.json");
  if (oldXdg) {
    ::setenv("XDG_CACHE_HOME", keptXdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_CACHE_HOME");
  }
}

}  // namespace
}  // namespace zc
