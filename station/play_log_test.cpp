// The play log's files: what Python's csv module reads back, the day a row
// goes to, and a row a crash cut short.

#include "station/play_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/test_files.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using Secs = std::chrono::seconds;
using Rows = std::vector<std::vector<std::string>>;
using TimePoint = std::chrono::system_clock::time_point;

// 2026-12-18 23:59:30 in Buenos Aires (02:59:30 UTC on the 19th).
const TimePoint kLateEvening{Secs(1797649170)};

Rows pythonCsv(const std::string& path) {
  const auto parsed = test::pythonJson(
      "import csv,json,sys\n"
      "print(json.dumps(list(csv.reader(open(sys.argv[1],encoding='utf-8-sig',newline='')))))",
      path);
  return parsed.is_discarded() ? Rows{{"python failed"}} : parsed.get<Rows>();
}

TEST(PlayLogFile, PythonReadsTheRowsBack) {
  test::useArgentineTime();
  test::TempDir dir;
  const std::string folder = dir.file("registro");
  const PlayLogRow song{.start = kLateEvening,
                        .artist = "Los Ñandúes, \"Los de Siempre\"",
                        .title = "Canción 🎸 con \"comillas\"\ny salto",
                        .album = "Ácido, vol. 2",
                        .playedMs = 3'723'400,
                        .isrc = "ARF451500123",
                        .path = "/música/Los Ñandúes/01, Canción.mp3",
                        .onAir = true,
                        .listeners = 17};
  const PlayLogRow mic{.start = kLateEvening + Secs(20), .title = kMicRowTitle, .playedMs = 12'000};
  ASSERT_TRUE(appendPlayLogRow(folder, song));
  ASSERT_TRUE(appendPlayLogRow(folder, mic));

  const std::string path = folder + "/2026-12-18.csv";
  EXPECT_EQ(pythonCsv(path),
            (Rows{{"Inicio", "Artista", "Título", "Álbum", "Duración", "ISRC", "Archivo", "Al aire", "Oyentes"},
                  {"2026-12-18T23:59:30-03:00", song.artist, song.title, song.album, "1:02:03", "ARF451500123",
                   song.path, "sí", "17"},
                  {"2026-12-18T23:59:50-03:00", "", "Micrófono", "", "0:00:12", "", "", "no", ""}}));
  // The byte-order mark once, at the very start; CRLF line ends.
  const auto bytes = test::readFile(path);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_TRUE(text.starts_with("\xEF\xBB\xBFInicio,"));
  EXPECT_EQ(text.find("\xEF\xBB\xBF", 3), std::string::npos);
  EXPECT_TRUE(text.ends_with(",no,\r\n"));

  // Started after midnight: the next day's file, with a header of its own.
  PlayLogRow later = song;
  later.start = kLateEvening + Secs(40);
  ASSERT_TRUE(appendPlayLogRow(folder, later));
  const Rows next = pythonCsv(folder + "/2026-12-19.csv");
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[1][0], "2026-12-19T00:00:10-03:00");
  EXPECT_EQ(pythonCsv(path).size(), 3u);
}

// A crash in the middle of a row leaves it without its line end: the next
// row still starts a line of its own.
TEST(PlayLogFile, ARowCutShortByACrashDoesNotSwallowTheNext) {
  test::useArgentineTime();
  test::TempDir dir;
  const std::string folder = dir.path();
  test::writeFile(folder + "/2026-12-18.csv",
                  "\xEF\xBB\xBF" + std::string(kPlayLogHeader) + "\r\n2026-12-18T23:00:00-03:00,Cortad");
  ASSERT_TRUE(appendPlayLogRow(folder, {.start = kLateEvening, .title = "Entera", .playedMs = 1000}));
  const Rows rows = pythonCsv(folder + "/2026-12-18.csv");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2026-12-18T23:00:00-03:00", "Cortad"}));
  EXPECT_EQ(rows[2][2], "Entera");
}

}  // namespace
}  // namespace zc
