// Files read ahead as they play: the same samples as decoding the whole file
// in memory, silence (never an early end) when the disk is late, and a
// reading thread that stops cleanly with its sources.

#include "media/read_ahead.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/sample.h"
#include "media/test_audio.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::fmtBody;
using test::putChunk;
using test::readAll;
using test::riffStart;
using test::TempDir;
using test::wavBytes;

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Threads of this process, as the kernel lists them.
long threadCount() {
  long n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Longer than the ring (10 s), so that every case wraps it and reads past
// what was read at open.
TEST(ReadAhead, PlaysExactlyWhatTheWholeFileDecodesTo) {
  TempDir dir;
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"tono.wav", test::toneWav(44100, 2, 12.5)},
      {"remuestreado.WAV", test::toneWav(48000, 2, 11)},
      {"mono22.wav", test::toneWav(22050, 1, 11)},
      {"int32.wav", wavBytes(fmtBody(1, 2, 44100, 32), randomBytes(11 * 44100 * 8, 1))},
      {"float.wav", wavBytes(fmtBody(3, 2, 44100, 32), randomBytes(11 * 44100 * 8, 2))},
  };
  {
    // The "data" chunk past the first 64 KiB, and its size field larger than
    // what the file holds.
    std::vector<uint8_t> far = riffStart();
    putChunk(far, "fmt ", 16, fmtBody(1, 2, 44100, 16));
    putChunk(far, "junk", 100000, std::vector<uint8_t>(100000, 7));
    putChunk(far, "data", 0xFFFFFFF0u, randomBytes(11 * 176400 + 3, 3));
    cases.push_back({"lejos.wav", far});
  }
  if (test::haveTool("lame")) {
    ASSERT_TRUE(test::encodeMp3(dir, "tono.mp3", test::toneWav(44100, 2, 12)));
    ASSERT_TRUE(test::encodeMp3(dir, "22k.mp3", test::toneWav(22050, 2, 12), "-b 64 --add-id3v2 --tt Prueba"));
    std::vector<uint8_t> damaged = test::readFile(dir.file("tono.mp3"));
    const std::vector<uint8_t> junk = randomBytes(16000, 4);
    std::copy(junk.begin(), junk.end(), damaged.begin() + static_cast<long>(damaged.size() * 55 / 100));
    cases.push_back({"tono.mp3", test::readFile(dir.file("tono.mp3"))});
    cases.push_back({"22k.mp3", test::readFile(dir.file("22k.mp3"))});
    cases.push_back({"danado.mp3", damaged});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto inMemory = OpenSourceBytes(c.name, c.bytes);
    ASSERT_TRUE(inMemory.ok()) << inMemory.error().text;
    const std::vector<int16_t> want = readAll(*inMemory.value());

    test::writeFile(dir.file(c.name), c.bytes);
    auto opened = OpenSource(dir.file(c.name), Pacing::Offline);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    Source& src = *opened.value();
    // The open file plays on after it is deleted.
    std::filesystem::remove(dir.file(c.name));
    EXPECT_EQ(src.TotalFrames(), inMemory.value()->TotalFrames());
    EXPECT_EQ(src.Notice(), inMemory.value()->Notice());
    const std::vector<int16_t> got = readAll(src, 1000);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the samples differ";
    std::vector<int16_t> after(kBlockSamples);
    EXPECT_EQ(src.Read(after), 0u) << "reads after the end";
    EXPECT_EQ(src.Underruns(), 0u);
    if (c.name == "danado.mp3") {
      EXPECT_EQ(src.Notice().rfind("MP3 dañado a los 0:06", 0), 0u) << src.Notice();
    }
  }
}

// An inner source whose samples (never 0) stop coming after `gateAt` until
// the test opens the gate: a disk that is late.
class GatedSource final : public Source {
 public:
  GatedSource(size_t total, size_t gateAt) : total_(total), gateAt_(gateAt) {}
  static int16_t sample(size_t i) { return static_cast<int16_t>(1 + i % 30000); }

  size_t Read(std::span<int16_t> out) override {
    if (at_ >= gateAt_) {
      std::unique_lock lk(mu_);
      waiting_ = true;
      cv_.notify_all();
      cv_.wait(lk, [&] { return open_; });
    }
    const size_t limit = at_ < gateAt_ ? gateAt_ : total_;
    const size_t n = std::min(out.size() & ~size_t{1}, limit - at_);
    for (size_t i = 0; i < n; ++i) out[i] = sample(at_ + i);
    at_ += n;
    return n;
  }
  int64_t TotalFrames() const override { return static_cast<int64_t>(total_ / 2); }

  // Test thread.
  void waitBlocked() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return waiting_; });
  }
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  const size_t total_;
  const size_t gateAt_;
  size_t at_ = 0;  // the reading thread's
  std::mutex mu_;
  std::condition_variable cv_;
  bool waiting_ = false;
  bool open_ = false;
};

// Real time: silence in place of what has not come, whole counts, the track
// neither ends early nor loses a sample. Offline: the read waits instead.
TEST(ReadAhead, ALateDiskIsSilenceInRealTimeAndAWaitOffline) {
  constexpr size_t kTotal = 6 * 44100 * 2;
  constexpr size_t kGate = 3 * 44100 * 2;
  for (const Pacing pacing : {Pacing::RealTime, Pacing::Offline}) {
    SCOPED_TRACE(pacing == Pacing::RealTime ? "real time" : "offline");
    auto owned = std::make_unique<GatedSource>(kTotal, kGate);
    GatedSource& gate = *owned;
    auto src = readAhead(std::move(owned), pacing);
    EXPECT_EQ(src->TotalFrames(), static_cast<int64_t>(kTotal / 2));
    gate.waitBlocked();

    std::vector<int16_t> heard;
    std::vector<int16_t> block(kBlockSamples);
    std::thread opener;
    if (pacing == Pacing::Offline) {
      opener = std::thread([&] {
        std::this_thread::sleep_for(50ms);
        gate.open();
      });
    }
    size_t silentBlocks = 0;
    size_t shortReads = 0;
    for (size_t n; (n = src->Read(block)) > 0;) {
      EXPECT_EQ(shortReads, 0u) << "a short read before the end";
      if (n < block.size()) ++shortReads;
      heard.insert(heard.end(), block.begin(), block.begin() + static_cast<long>(n));
      if (block.back() == 0) {
        ++silentBlocks;
        // Some blocks of silence are enough: then the disk catches up.
        if (silentBlocks == 3) gate.open();
      }
      if (heard.size() > 4 * kTotal) break;
    }
    if (opener.joinable()) opener.join();
    std::vector<int16_t> music;
    std::copy_if(heard.begin(), heard.end(), std::back_inserter(music), [](int16_t s) { return s != 0; });
    ASSERT_EQ(music.size(), kTotal);
    for (size_t i = 0; i < kTotal; i += 997) ASSERT_EQ(music[i], GatedSource::sample(i)) << i;
    if (pacing == Pacing::RealTime) {
      EXPECT_GE(silentBlocks, 3u);
      EXPECT_EQ(src->Underruns(), silentBlocks);
    } else {
      EXPECT_EQ(heard.size(), kTotal) << "no silence";
      EXPECT_EQ(src->Underruns(), 0u);
    }
  }
}

// Leaving out a track's leading silence waits for the disk even in real
// time (it happens before the track reaches the render thread): past the
// part read at open, behind a late disk, and at the end.
TEST(ReadAhead, SkipWaitsForTheDiskWhateverThePacing) {
  constexpr size_t kTotal = 6 * 44100 * 2;
  constexpr size_t kGate = 3 * 44100 * 2;
  auto owned = std::make_unique<GatedSource>(kTotal, kGate);
  GatedSource& gate = *owned;
  auto src = readAhead(std::move(owned), Pacing::RealTime);
  std::thread opener([&] {
    gate.waitBlocked();
    std::this_thread::sleep_for(50ms);
    gate.open();
  });
  const int64_t skip = 4 * 44100 + 7;  // behind the gate
  EXPECT_EQ(src->Skip(skip), skip);
  opener.join();
  EXPECT_EQ(src->Skipped(), skip);
  std::vector<int16_t> block(kBlockSamples);
  ASSERT_EQ(src->Read(block), block.size());
  for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(block[i], GatedSource::sample(2 * skip + i)) << i;
  EXPECT_EQ(src->Underruns(), 0u);
  EXPECT_EQ(src->Skip(10 * 44100), static_cast<int64_t>(kTotal / 2) - skip - kBlockFrames) << "to the end, no further";
  EXPECT_EQ(src->Read(block), 0u);
}

// Sources opened, played and destroyed from several threads share one
// reading thread; one destroyed while that thread is inside its read waits
// for the read; the thread is gone with the last source. (One thread for
// all: while the held read lasts, no other file is read, so the others are
// played first.)
TEST(ReadAhead, DestroyingWhilePlayingStopsTheReadingThread) {
  TempDir dir;
  test::writeFile(dir.file("largo.wav"), test::toneWav(44100, 2, 30));
  const long before = threadCount();
  {
    auto first = OpenSource(dir.file("largo.wav"), Pacing::RealTime);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(threadCount(), before + 1) << "one reading thread";
    std::vector<std::thread> players;
    for (int t = 0; t < 3; ++t) {
      players.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round) {
          auto src = OpenSource(dir.file("largo.wav"), Pacing::RealTime);
          ASSERT_TRUE(src.ok());
          std::vector<int16_t> block(kBlockSamples);
          for (int b = 0; b < 20 * (t + 1); ++b) src.value()->Read(block);
        }
      });
    }
    for (auto& p : players) p.join();
    EXPECT_EQ(threadCount(), before + 1) << "still one, shared";

    auto owned = std::make_unique<GatedSource>(20 * 44100 * 2, 3 * 44100 * 2);
    GatedSource& gate = *owned;
    auto stuck = readAhead(std::move(owned), Pacing::RealTime);
    gate.waitBlocked();
    std::thread opener([&] {
      std::this_thread::sleep_for(50ms);
      gate.open();
    });
    stuck.reset();  // waits for the read the gate holds
    opener.join();
  }
  EXPECT_EQ(threadCount(), before);
}

}  // namespace
}  // namespace zc
