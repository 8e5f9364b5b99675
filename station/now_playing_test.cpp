// The now-playing files: the template's fields, what Python reads back from
// the text and the JSON, and a reader that never sees a file half written.

#include "station/now_playing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "station/test_files.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using namespace std::chrono_literals;

std::string readAll(const std::string& path) {
  const auto bytes = test::readFile(path);
  return {bytes.begin(), bytes.end()};
}

NowPlayingTrack tricky() {
  NowPlayingTrack t;
  t.artist = "Los Ñandúes, \"Los de Siempre\"";
  t.title = "Canción 🎸 con \"comillas\", comas y ñ";
  t.album = "Ácido, vol. 2";
  t.durationMs = 205'400;
  // 2026-12-18 12:34:56 UTC
  t.started = std::chrono::system_clock::time_point(std::chrono::seconds(1797597296));
  t.next = "Otro – Después";
  t.listeners = 42;
  return t;
}

TEST(NowPlayingText, FillsTheTemplate) {
  const NowPlayingTrack t = tricky();
  NowPlayingTrack noArtist = t;
  noArtist.artist.clear();
  noArtist.listeners.reset();
  noArtist.durationMs = 0;
  struct Case {
    const char* name;
    const char* tmpl;
    const NowPlayingTrack& track;
    std::string want;
  };
  const Case cases[] = {
      {"default", "{artista} - {titulo}", t, t.artist + " - " + t.title},
      {"every field", "{emisora}: {titulo} ({album}, {duracion}) {oyentes} oyentes", t,
       "Radio Sur: " + t.title + " (" + t.album + ", 3:25) 42 oyentes"},
      {"unknown fields and stray braces stay", "{{titulo}} {nada} {artista", t, "{" + t.title + "} {nada} {artista"},
      {"no artist: no dangling dash", "{artista} - {titulo}", noArtist, t.title},
      {"no listeners, no duration", "{titulo} | {oyentes}{duracion}", noArtist, t.title},
      {"a title's own dash is kept when nothing is empty", "{titulo} -", t, t.title + " -"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nowPlayingText(c.tmpl, c.track, "Radio Sur"), c.want);
  }
  EXPECT_EQ(clockLength(3'723'000), "1:02:03");
}

// What an overlay and a web page read, parsed by Python's json.
TEST(NowPlayingFiles, PythonReadsThemBack) {
  test::useArgentineTime();
  test::TempDir dir;
  const std::string folder = dir.file("ahora");  // made on the way
  NowPlayingTrack t = tricky();
  t.cover = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
  test::writeFile(dir.file("ahora/tapa.jpg"), "vieja");  // a cover from the track before
  ASSERT_TRUE(writeNowPlaying(folder, "{artista} - {titulo}", t, "Radio Sur 🌊"));

  EXPECT_EQ(readAll(folder + "/ahora.txt"), t.artist + " - " + t.title);
  const auto doc = test::pythonJson(
      "import json,sys,datetime\n"
      "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
      "d['utc']=datetime.datetime.fromisoformat(d['started']).astimezone(datetime.timezone.utc).isoformat()\n"
      "print(json.dumps(d))",
      folder + "/ahora.json");
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["playing"], true);
  EXPECT_EQ(doc["station"], "Radio Sur 🌊");
  EXPECT_EQ(doc["artist"], t.artist);
  EXPECT_EQ(doc["title"], t.title);
  EXPECT_EQ(doc["album"], t.album);
  EXPECT_EQ(doc["duration_ms"], 205'400);
  EXPECT_EQ(doc["started"], "2026-12-18T09:34:56-03:00");
  EXPECT_EQ(doc["utc"], "2026-12-18T12:34:56+00:00");
  EXPECT_EQ(doc["cover"], "tapa.png");
  EXPECT_EQ(doc["next"], "Otro – Después");
  EXPECT_EQ(doc["listeners"], 42);
  EXPECT_EQ(test::readFile(folder + "/tapa.png"), t.cover);
  EXPECT_FALSE(std::filesystem::exists(folder + "/tapa.jpg"));

  // Unknown figures are null, not zero or "".
  NowPlayingTrack bare;
  bare.title = "Solo";
  bare.started = t.started;
  ASSERT_TRUE(writeNowPlaying(folder, "{artista} - {titulo}", bare, ""));
  const auto plain = nlohmann::json::parse(readAll(folder + "/ahora.json"));
  for (const char* key : {"duration_ms", "cover", "next", "listeners"}) EXPECT_TRUE(plain[key].is_null()) << key;
  EXPECT_FALSE(std::filesystem::exists(folder + "/tapa.png"));

  ASSERT_TRUE(writeStopped(folder, "Radio Sur 🌊"));
  EXPECT_EQ(readAll(folder + "/ahora.txt"), "Radio Sur 🌊");
  EXPECT_EQ(nlohmann::json::parse(readAll(folder + "/ahora.json")),
            nlohmann::json({{"playing", false}, {"station", "Radio Sur 🌊"}}));
  ASSERT_TRUE(writeStopped(folder, ""));
  EXPECT_EQ(readAll(folder + "/ahora.txt"), "");
  // Nothing but the three names is left behind: no temporary files.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ahora.json", "ahora.txt"}));
}

// OBS reads the text file several times a second while the songs change:
// every read is one whole text, never a part or an empty file.
TEST(NowPlayingFiles, APollingReaderNeverSeesAPartialFile) {
  test::TempDir dir;
  const std::string folder = dir.path();
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    // Lengths that differ a lot, so a read of a half-written file shows.
    texts.push_back("Artista " + std::to_string(i) + " - " + std::string(static_cast<size_t>(1 + i * 37 % 4000), 'x'));
  }
  NowPlayingTrack first;
  first.title = texts[0];
  ASSERT_TRUE(writeNowPlaying(folder, "{titulo}", first, ""));

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::string> bad;
  std::thread reader([&] {
    const std::string path = folder + "/ahora.txt";
    while (!done) {
      const std::string seen = readAll(path);
      ++reads;
      if (std::find(texts.begin(), texts.end(), seen) == texts.end() && bad.size() < 5) bad.push_back(seen);
    }
  });
  for (const std::string& text : texts) {
    NowPlayingTrack t;
    t.title = text;
    ASSERT_TRUE(writeNowPlaying(folder, "{titulo}", t, ""));
  }
  // A few more reads after the last change.
  const int before = reads;
  while (reads < before + 100) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_TRUE(bad.empty()) << "a read saw «" << bad.front().substr(0, 60) << "» (" << bad.front().size() << " bytes)";
  EXPECT_EQ(readAll(folder + "/ahora.txt"), texts.back());
}

}  // namespace
}  // namespace zc
