// The track watch on sources of the test's own (the engine's status, the
// outputs, the programme's frames and the clock, all set by hand): the
// now-playing files through a track's life, the play log's rows for tracks
// and microphone stretches, and folders that refuse the files.

#include "station/track_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/sample.h"
#include "station/test_files.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using Secs = std::chrono::seconds;
using Rows = std::vector<std::vector<std::string>>;
using Bytes = std::vector<uint8_t>;

// What the station's sources would say, changed by the test between steps.
struct FakeAir {
  EngineStatus status;
  AirReading air;
  int64_t frames = 0;
  std::chrono::system_clock::time_point now{Secs(1797597296)};  // 09:34:56 in Buenos Aires
  std::optional<std::string> next;

  void pass(double s) {
    frames += static_cast<int64_t>(s * kSampleRate);
    now += std::chrono::milliseconds(static_cast<int64_t>(s * 1000));
  }
  TrackWatchSources sources() {
    return {.status = [this] { return status; },
            .next = [this] { return next; },
            .air = [this] { return air; },
            .frames = [this] { return frames; },
            .now = [this] { return now; }};
  }
};

// An ID3v2.3 tag with the frames given, and nothing after it: the watch
// reads tags only, the engine is the test's.
Bytes id3Frame(std::string_view id, const Bytes& data) {
  Bytes out(id.begin(), id.end());
  const auto n = static_cast<uint32_t>(data.size());
  for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(n >> shift));
  out.push_back(0);  // no flags
  out.push_back(0);
  for (const uint8_t b : data) out.push_back(b);
  return out;
}
Bytes id3Text(std::string_view id, std::string_view utf8) {
  Bytes data{3};
  for (const char c : utf8) data.push_back(static_cast<uint8_t>(c));
  return id3Frame(id, data);
}
Bytes id3Tag(const std::vector<Bytes>& frames) {
  size_t n = 0;
  for (const Bytes& f : frames) n += f.size();
  Bytes out{'I', 'D', '3', 3, 0, 0};
  for (const int shift : {21, 14, 7, 0}) out.push_back(static_cast<uint8_t>((n >> shift) & 0x7F));
  for (const Bytes& f : frames) {
    for (const uint8_t b : f) out.push_back(b);
  }
  out.resize(out.size() + 256, 0x55);
  return out;
}

const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xD9};

Item item(const std::string& path, const std::string& artist, const std::string& song, double length) {
  return {.Path = path,
          .Title = artist.empty() ? song : artist + " - " + song,
          .Artist = artist,
          .Song = song,
          .Dur = static_cast<int64_t>(length * 1e9),
          .Refusal = {}};
}

std::string readText(const std::string& path) {
  const auto b = test::readFile(path);
  return {b.begin(), b.end()};
}

Rows csvRows(const std::string& path) {
  const auto parsed = test::pythonJson(
      "import csv,json,sys\n"
      "print(json.dumps(list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline='')))[1:]))",
      path);
  return parsed.is_discarded() ? Rows{{"python failed"}} : parsed.get<Rows>();
}

// One day of a presenter's show, step by step: a tagged song on air with its
// listeners, a long and a short word on the microphone, a pause, a skip to
// a second song, a stop, then the program's end.
TEST(TrackWatch, FollowsTracksTheMicrophoneAndTheStop) {
  test::useArgentineTime();
  test::TempDir dir;
  const std::string np = dir.file("ahora"), logDir = dir.file("registro");
  const std::string first = dir.file("uno.mp3"), second = dir.file("dos.wav");
  test::writeFile(first, id3Tag({id3Text("TALB", "Álbum, ñ"), id3Text("TSRC", "ARF451500123"),
                                 id3Frame("APIC", [] {
                                   Bytes d{0, 'i', 'm', 'a', 'g', 'e', '/', 'j', 'p', 'e', 'g', 0, 3, 0};
                                   for (const uint8_t b : kJpeg) d.push_back(b);
                                   return d;
                                 }())}));
  test::writeFile(second, Bytes(300, 0));
  FakeAir fake;
  std::vector<std::string> logged;
  TrackWatch watch(fake.sources(), [&logged](const std::string& l) { logged.push_back(l); });
  const ArchiveTargets targets{.nowPlaying = {.Folder = np, .Template = "{artista} - {titulo} ({oyentes})"},
                               .playLog = logDir,
                               .station = "Radio Sur"};
  watch.configure(targets);
  watch.step();
  EXPECT_EQ(readText(np + "/ahora.txt"), "Radio Sur");  // nothing plays yet

  fake.status.Playing = true;
  fake.next = "Otra - Dos";
  watch.trackStarted(item(first, "Los Ñandúes", "Uno", 600));
  watch.step();
  EXPECT_EQ(readText(np + "/ahora.txt"), "Los Ñandúes - Uno ()");
  auto doc = nlohmann::json::parse(readText(np + "/ahora.json"));
  EXPECT_EQ(doc["album"], "Álbum, ñ");
  EXPECT_EQ(doc["duration_ms"], 600'000);
  EXPECT_EQ(doc["started"], "2026-12-18T09:34:56-03:00");
  EXPECT_EQ(doc["cover"], "tapa.jpg");
  EXPECT_EQ(doc["next"], "Otra - Dos");
  EXPECT_EQ(test::readFile(np + "/tapa.jpg"), kJpeg);

  // Moved to another folder mid-song: the new one shows the song at once,
  // the old one no longer claims it.
  ArchiveTargets moved = targets;
  moved.nowPlaying.Folder = dir.file("otra");
  watch.configure(moved);
  watch.step();
  EXPECT_EQ(readText(moved.nowPlaying.Folder + "/ahora.txt"), "Los Ñandúes - Uno ()");
  EXPECT_EQ(readText(np + "/ahora.txt"), "Radio Sur");
  watch.configure(targets);
  watch.step();

  // On air: the listeners reach the files as soon as the servers say.
  fake.air = {.onAir = true, .listeners = 5};
  fake.pass(60);
  watch.step();
  EXPECT_EQ(readText(np + "/ahora.txt"), "Los Ñandúes - Uno (5)");
  EXPECT_EQ(nlohmann::json::parse(readText(np + "/ahora.json"))["listeners"], 5);

  // 12 s on the microphone get a row; exactly 10 s do not.
  for (const double talk : {12.0, 10.0}) {
    fake.status.Talk = true;
    watch.step();
    fake.pass(talk);
    fake.status.Talk = false;
    watch.step();
    fake.pass(5);
  }
  // 30 s of pause are not played time.
  fake.status.Paused = true;
  watch.step();
  fake.pass(30);
  fake.status.Paused = false;
  fake.air.listeners = 3;
  watch.step();
  fake.pass(20);

  fake.next.reset();
  watch.trackStarted(item(second, "", "Dos", 2));
  watch.step();
  EXPECT_EQ(readText(np + "/ahora.txt"), "Dos (3)");
  doc = nlohmann::json::parse(readText(np + "/ahora.json"));
  EXPECT_TRUE(doc["cover"].is_null());
  EXPECT_TRUE(doc["next"].is_null());
  EXPECT_FALSE(std::filesystem::exists(np + "/tapa.jpg"));

  fake.air = {};
  fake.pass(3);  // the stop is noticed a second late: the row keeps the song's 2 s
  fake.status.Playing = false;
  watch.step();
  EXPECT_EQ(readText(np + "/ahora.txt"), "Radio Sur");
  EXPECT_EQ(nlohmann::json::parse(readText(np + "/ahora.json"))["playing"], false);

  // 60 + 12 + 5 + 10 + 5 + 30 + 20 s after the first started, minus the pause.
  EXPECT_EQ(csvRows(logDir + "/2026-12-18.csv"),
            (Rows{{"2026-12-18T09:35:56-03:00", "", "Micrófono", "", "0:00:12", "", "", "sí", "5"},
                  {"2026-12-18T09:34:56-03:00", "Los Ñandúes", "Uno", "Álbum, ñ", "0:01:52", "ARF451500123", first,
                   "sí", "5"},
                  {"2026-12-18T09:37:18-03:00", "", "Dos", "", "0:00:02", "", second, "sí", "3"}}));

  // The program ends in the middle of a song and of a word on the microphone.
  fake.status.Playing = true;
  fake.status.Talk = true;
  watch.trackStarted(item(first, "Los Ñandúes", "Uno", 600));
  watch.step();
  fake.pass(11);
  watch.finish();
  EXPECT_EQ(csvRows(logDir + "/2026-12-18.csv").size(), 5u);
  EXPECT_EQ(readText(np + "/ahora.txt"), "Radio Sur");
  EXPECT_TRUE(logged.empty()) << logged.front();
}

// A folder that cannot be written: said once (not per song), nothing lost
// from the play log, and said again when it works.
TEST(TrackWatch, AFolderThatRefusesIsLoggedOnceAndCaughtUpLater) {
  test::TempDir dir;
  const std::string blocker = dir.file("no-es-carpeta");
  test::writeFile(blocker, "un archivo");  // what is under it can never be made, not even by root
  FakeAir fake;
  fake.status.Playing = true;
  std::vector<std::string> logged;
  TrackWatch watch(fake.sources(), [&logged](const std::string& l) { logged.push_back(l); });
  watch.configure({.nowPlaying = {.Folder = blocker + "/ahora"}, .playLog = blocker + "/registro", .station = ""});
  for (int i = 0; i < 4; ++i) {
    watch.trackStarted(item(dir.file("t" + std::to_string(i) + ".wav"), "", "Tema " + std::to_string(i), 60));
    watch.step();
    fake.pass(60);
  }
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[0].starts_with("No se pueden escribir los archivos de lo que suena")) << logged[0];
  EXPECT_NE(logged[0].find("«" + blocker + "/ahora»: no se pudo crear la carpeta: una parte de la ruta no es una carpeta"),
            std::string::npos)
      << logged[0];
  EXPECT_TRUE(logged[1].starts_with("No se puede escribir el registro de emisión en «" + blocker + "/registro»"))
      << logged[1];

  std::filesystem::remove(blocker);
  watch.trackStarted(item(dir.file("t4.wav"), "", "Tema 4", 60));
  watch.step();
  EXPECT_EQ(logged.size(), 4u);
  EXPECT_TRUE(std::find(logged.begin(), logged.end(), "El registro de emisión vuelve a escribirse en «" + blocker +
                                                          "/registro».") != logged.end());
  EXPECT_EQ(readText(blocker + "/ahora/ahora.txt"), "Tema 4");
  std::vector<std::string> titles;
  for (const auto& e : std::filesystem::directory_iterator(blocker + "/registro")) {
    for (const auto& row : csvRows(e.path())) titles.push_back(row[2]);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Tema 0", "Tema 1", "Tema 2", "Tema 3"}));
}

// On its own worker, as the station runs it: starts queued from other
// threads, a stop noticed by the poll, the last row at the end.
TEST(TrackWatch, ItsWorkerFollowsByItself) {
  test::TempDir dir;
  std::mutex mu;
  EngineStatus status;
  status.Playing = true;
  std::atomic<int64_t> frames{0};
  TrackWatchSources sources{.status =
                                [&] {
                                  std::lock_guard lock(mu);
                                  return status;
                                },
                            .next = [] { return std::optional<std::string>(); },
                            .air = [] { return AirReading{}; },
                            .frames = [&frames] { return frames.load(); },
                            .now = [] { return std::chrono::system_clock::now(); }};
  TrackWatch watch(std::move(sources), {});
  watch.start();
  const auto shows = [&](const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (std::filesystem::exists(dir.file("ahora.txt")) && readText(dir.file("ahora.txt")) == text) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  std::thread window([&] {
    watch.configure({.nowPlaying = {.Folder = dir.path()}, .playLog = dir.path(), .station = "Radio Sur"});
  });
  window.join();
  EXPECT_TRUE(shows("Radio Sur"));
  for (int i = 0; i < 3; ++i) {
    std::thread engine([&watch, &dir, i] {
      watch.trackStarted(item(dir.file("t.wav"), "Artista", "Tema " + std::to_string(i), 60));
    });
    engine.join();
    EXPECT_TRUE(shows("Artista - Tema " + std::to_string(i)));
    frames += kSampleRate;
  }
  {
    std::lock_guard lock(mu);
    status.Playing = false;
  }
  EXPECT_TRUE(shows("Radio Sur"));
  watch.finish();
  std::vector<std::filesystem::path> days;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().extension() == ".csv") days.push_back(e.path());
  }
  ASSERT_EQ(days.size(), 1u);
  const Rows rows = csvRows(days[0]);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2][2], "Tema 2");
  EXPECT_EQ(rows[2][4], "0:00:01");
}

}  // namespace
}  // namespace zc
