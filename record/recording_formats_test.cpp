// The recording's formats and its hourly split, read back by the reference
// tools: flac (-t, -d), ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "encoder/mp3.h"
#include "record/recorder.h"
#include "tests/support/stream_helpers.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using namespace std::chrono_literals;

constexpr size_t kFrames = kBlockSamples / 2;

// A programme no codec can shortcut: a tone under noise from a fixed seed,
// so that a lost, repeated or shifted sample shows in an exact comparison.
std::vector<int16_t> programme(size_t blocks, uint32_t seed = 1, int noise = 2000) {
  std::vector<int16_t> out(blocks * kBlockSamples);
  uint32_t x = seed;
  for (size_t i = 0; i < out.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    const double tone = 8000 * std::sin(2 * 3.14159265358979 * 440 * double(i / 2) / 44100.0);
    out[i] = static_cast<int16_t>(tone + int((x >> 16) % uint32_t(2 * noise + 1)) - noise);
  }
  return out;
}

std::span<const int16_t> blockOf(const std::vector<int16_t>& p, size_t i) {
  return std::span<const int16_t>(p).subspan(i * kBlockSamples, kBlockSamples);
}

// Every block reaches the worker: the tests push faster than real time.
void pushAll(Recorder& rec, const std::vector<int16_t>& p, size_t from, size_t to,
             const std::function<void()>& after = {}) {
  for (size_t i = from; i < to; ++i) {
    ASSERT_TRUE(rec.WaitForRoom(5000ms));
    rec.Push(blockOf(p, i));
    if (after) after();
  }
}

std::vector<int16_t> readRaw(const std::string& path) {
  const auto bytes = test::readFile(path);
  std::vector<int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

// The file's samples as its format's reference decoder gives them.
std::vector<int16_t> decoded(const test::TempDir& dir, const std::string& file) {
  const std::string raw = dir.file("decoded.raw");
  const std::string cmd = file.ends_with(".flac")
                              ? "flac -s -d -f --force-raw-format --endian=little --sign=signed -o " +
                                    test::shellQuote(raw) + " " + test::shellQuote(file)
                              : "ffmpeg -v error -y -i " + test::shellQuote(file) +
                                    " -f s16le -acodec pcm_s16le -ac 2 -ar 44100 " + test::shellQuote(raw);
  EXPECT_EQ(test::run(cmd), 0) << cmd;
  auto s = readRaw(raw);
  std::filesystem::remove(raw);
  return s;
}

std::string tagsOf(const std::string& file) {
  test::TempDir out;
  test::run("ffprobe -v error -show_entries format_tags -of default=nw=1 " + test::shellQuote(file) + " > " +
            test::shellQuote(out.file("tags.txt")));
  const auto b = test::readFile(out.file("tags.txt"));
  return std::string(b.begin(), b.end());
}

std::vector<std::string> filesIn(const test::TempDir& dir, const std::string& sub) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.file(sub))) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::chrono::system_clock::time_point localTime(int y, int mon, int d, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// A clock that runs with the programme pushed (as the sound card's clock
// does) and can be set forward.
struct ProgrammeClock {
  std::chrono::system_clock::time_point base;
  std::atomic<int64_t> frames{0};
  std::atomic<int64_t> jumped{0};  // seconds
  std::function<std::chrono::system_clock::time_point()> fn() {
    return [this] {
      const int64_t f = frames.load();
      return base + std::chrono::seconds(jumped.load() + f / 44100) +
             std::chrono::nanoseconds(f % 44100 * 1'000'000'000 / 44100);
    };
  }
};

// With neither option on, a recording is what it always was: the encoder's
// bare frames for the programme, not a byte before, between or after.
TEST(RecordingFormats, PlainMp3IsExactlyTheEncodersFrames) {
  for (const int kbps : {128, 64}) {
    SCOPED_TRACE(kbps);
    const auto p = programme(120);
    auto enc = newMP3Encoder(kbps);
    ASSERT_TRUE(enc);
    std::vector<uint8_t> want;
    for (size_t i = 0; i < 120; ++i) {
      const auto f = enc.value()->Encode(blockOf(p, i));
      want.insert(want.end(), f.begin(), f.end());
    }
    const auto tail = enc.value()->Flush();
    want.insert(want.end(), tail.begin(), tail.end());

    test::TempDir dir;
    Recorder rec;
    auto path = rec.Start(dir.path().string(), RecordingOptions{RecFormat::Mp3, kbps, false, "Radio Zorzal"});
    ASSERT_TRUE(path) << path.error().text;
    pushAll(rec, p, 0, 120);
    rec.Stop();
    EXPECT_TRUE(test::readFile(path.value()) == want);
  }
}

// Across two full hours (the second reached by setting the clock forward):
// three files, each named for its own start, each tagged, and their
// programme joined is the programme recorded — to the sample in FLAC; in
// MP3 each file adds only its encoder's start-up delay and last frame.
TEST(RecordingFormats, TheHourlySplitLosesAndRepeatsNothing) {
  for (const char* tool : {"flac", "ffmpeg", "ffprobe"})
    if (!test::haveTool(tool)) return;
  struct Case {
    RecFormat format;
    int kbps;
    const char* ext;
    size_t delay;  // LAME's start-up delay, 576 + 529 frames at its rate, as 44 100 Hz frames
  };
  for (const Case c : {Case{RecFormat::Flac, 128, ".flac", 0}, Case{RecFormat::Mp3, 128, ".mp3", 1105},
                       Case{RecFormat::Mp3, 64, ".mp3", 2 * 1105}}) {
    SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.kbps));
    test::TempDir dir;
    ProgrammeClock clock;
    clock.base = localTime(2026, 5, 1, 10, 59, 58);
    Recorder rec;
    rec.wallClock = clock.fn();
    constexpr size_t kHalf = 154;  // 4 s of programme
    const auto p = programme(2 * kHalf, 7);
    auto first = rec.Start(dir.file("arch"), RecordingOptions{c.format, c.kbps, true, "Radio Zorzal Ñandú"});
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_TRUE(first.value().ends_with("Grabacion_2026-05-01_10-59-58" + std::string(c.ext)))
        << first.value();
    const auto tick = [&] { clock.frames += kFrames; };
    pushAll(rec, p, 0, kHalf, tick);
    ASSERT_TRUE(test::waitUntil([&] { return rec.Stats().Path.ends_with("_11-00-00" + std::string(c.ext)); }))
        << rec.Stats().Path;
    // An hour later: 11:59:58 two seconds into the second half.
    clock.jumped = 3596;
    pushAll(rec, p, kHalf, 2 * kHalf, tick);
    const std::string last = rec.Stop();
    EXPECT_TRUE(last.ends_with("Grabacion_2026-05-01_12-00-00" + std::string(c.ext))) << last;
    EXPECT_EQ(rec.Stats().Failure, "");

    const auto files = filesIn(dir, "arch");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], first.value());
    EXPECT_EQ(files[2], last);
    std::vector<int16_t> joined;
    std::vector<size_t> lengths;
    for (const auto& f : files) {
      const auto s = decoded(dir, f);
      lengths.push_back(s.size() / 2);
      joined.insert(joined.end(), s.begin(), s.end());
      const std::string tags = tagsOf(f);
      EXPECT_NE(tags.find("Radio Zorzal Ñandú"), std::string::npos) << tags;
      const std::string start = std::filesystem::path(f).stem().string().substr(10);  // 2026-05-01_11-00-00
      const std::string day = start.substr(0, 10), hms = start.substr(11);
      const std::string iso = day + "T" + hms.substr(0, 2) + ":" + hms.substr(3, 2) + ":" + hms.substr(6, 2);
      EXPECT_NE(tags.find(iso), std::string::npos) << tags;
    }
    if (c.format == RecFormat::Flac) {
      for (const auto& f : files) EXPECT_EQ(test::run("flac -s -t " + test::shellQuote(f)), 0) << f;
      // The first file ends on the sample before 11:00:00 sounded.
      EXPECT_EQ(lengths[0], 2u * 44100);
      ASSERT_EQ(joined.size(), p.size());
      EXPECT_TRUE(joined == p);
    } else {
      EXPECT_EQ(test::readFile(files[1])[0], 'I');  // the ID3 tag comes first
      // A decoder hears LAME's start-up delay at the head of each file and
      // its last frame padded out: beyond the delay, at most one frame (1152
      // samples at 44 100 Hz, 576 at 22 050 Hz: the same time) per file.
      const size_t programmeFrames = p.size() / 2;
      const size_t total = lengths[0] + lengths[1] + lengths[2];
      EXPECT_GE(total, programmeFrames + 3 * c.delay);
      EXPECT_LE(total, programmeFrames + 3 * (c.delay + 1152));
      EXPECT_GE(lengths[0], 2u * 44100 + c.delay);
      EXPECT_LE(lengths[0], 2u * 44100 + c.delay + 1152);
    }
  }
}

// FLAC: checked by the reference tool, and decoded back to the very
// programme; a file whose writer was killed mid-recording (its copy taken
// while the recorder writes) still decodes, up to at most a second before
// the cut.
TEST(RecordingFormats, FlacIsTheProgrammeAndSurvivesAKill) {
  if (!test::haveTool("flac")) return;
  test::TempDir dir;
  Recorder rec;
  auto path = rec.Start(dir.path().string(), RecordingOptions{RecFormat::Flac, 128, false, "Radio Zorzal"});
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_TRUE(path.value().ends_with(".flac"));
  const auto p = programme(120, 3);
  // About 1.5 s at the render's pace, then the copy a kill would leave.
  for (size_t i = 0; i < 58; ++i) {
    rec.Push(blockOf(p, i));
    std::this_thread::sleep_for(26ms);
  }
  std::filesystem::copy_file(path.value(), dir.file("matado.flac"));
  pushAll(rec, p, 58, 120);
  rec.Stop();

  EXPECT_EQ(test::run("flac -s -t " + test::shellQuote(path.value())), 0);
  EXPECT_TRUE(decoded(dir, path.value()) == p);
  EXPECT_EQ(rec.Stats().Bytes, static_cast<int64_t>(std::filesystem::file_size(path.value())));

  // Its header was never completed: flac warns that it has no MD5 to check.
  EXPECT_EQ(test::run("flac -s -t " + test::shellQuote(dir.file("matado.flac")) + " 2>/dev/null"), 0);
  const auto cut = decoded(dir, dir.file("matado.flac"));
  EXPECT_GE(cut.size(), 58 * kBlockSamples - 44100 * 2) << "more than a second lost";
  ASSERT_LE(cut.size(), p.size());
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), p.begin()));
}

// The disk's room as the recorder sees it: below 1 GB a warning, once, and
// again only after it came back above.
TEST(RecordingFormats, LowSpaceIsWarnedOnceEachTimeItDrops) {
  test::TempDir dir;
  Recorder rec;
  std::mutex mu;
  std::vector<std::string> lines;
  rec.Log = [&](const std::string& l) {
    std::lock_guard lock(mu);
    lines.push_back(l);
  };
  std::atomic<uint64_t> room{800'000'000};
  rec.freeSpace = [&](const std::string&) { return room.load(); };
  ASSERT_TRUE(rec.Start(dir.path().string(), 128));
  // Low from the start: the caller says so (the session, after "Grabando en").
  EXPECT_TRUE(rec.Stats().LowSpace);
  EXPECT_EQ(LowSpaceLine(rec.Stats().FreeBytes),
            "Queda poco espacio en el disco de las grabaciones: 800 MB libres.");
  const auto count = [&] {
    std::lock_guard lock(mu);
    return lines.size();
  };
  const auto p = programme(1);
  const auto feedUntil = [&](auto done) {
    return test::waitUntil(
        [&] {
          rec.Push(blockOf(p, 0));
          return done();
        },
        12000ms);
  };
  // Still low a second later: nothing new said.
  room = 700'000'000;
  ASSERT_TRUE(feedUntil([&] { return rec.Stats().FreeBytes == 700'000'000; }));
  room = 5'000'000'000;
  ASSERT_TRUE(feedUntil([&] { return !rec.Stats().LowSpace; }));
  EXPECT_EQ(count(), 0u);
  room = 300'000'000;
  ASSERT_TRUE(feedUntil([&] { return count() == 1; }));
  EXPECT_TRUE(rec.Stats().LowSpace);
  EXPECT_EQ(lines[0], "Queda poco espacio en el disco de las grabaciones: 300 MB libres.");
  rec.Stop();
}

}  // namespace
}  // namespace zc
