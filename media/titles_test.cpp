/*
 * Checks the title cleaning and the song details built on it, using string inputs alone: the paths
 * are never opened, so they need not exist. Three of the tests walk a table of rows, where each
 * row holds the inputs and the exact result wanted. The tests climb the call chain from CleanTitle
 * and titleFromPath to SongInfo, which combines them, and newItem, which copies SongInfo's result
 * into an Item. A change to a cleaning pattern can therefore fail rows at several levels.
 */
#include "media/titles.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zc {
namespace {

// Many rows depend on the order of the passes. In "01 - Artista - Canción (Official Video) [HD]"
// the bracket pass leaves "01 - Artista - Canción", then the track number pass takes "01 - ".
// Underscores become blanks before any pattern runs, which is why "128bpm" in
// "Artista_-_Canción_128bpm" starts at a word boundary. "A - - - B" keeps two dashes because the
// final replacement scans only once.
TEST(CleanTitle, Cases) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"Canción", "Canción"},
      // Downloaded-file clutter.
      {"01 - Artista - Canción (Official Video) [HD]", "Artista - Canción"},
      {"Artista_-_Canción_128bpm", "Artista - Canción"},
      {"Canción [Remix] www.sitio.com", "Canción"},
      {"07. Canción", "Canción"},
      {"1) Canción", "Canción"},
      {"  12 - Canción", "Canción"},
      {"(Intro)", ""},
      // Brackets: mixed, several, not nested.
      {"Canción (Remix] {Edit}", "Canción"},
      {"Canción (a (b) c)", "Canción c)"},
      {"Canción (sin cerrar", "Canción (sin cerrar"},
      // Tempo marks only as whole 2 or 3 digit numbers.
      {"128 BPM Canción", "Canción"},
      {"Canción 95bpm", "Canción"},
      {"Canción 1280bpm", "Canción 1280bpm"},
      // The track number is only at the start, 1 to 3 digits, and never with "_"
      // (already a blank by then).
      {"03_Canción", "03 Canción"},
      {"1234. Canción", "1234. Canción"},
      {"1. 2. Canción", "2. Canción"},
      {"Canción 2. Parte", "Canción 2. Parte"},
      {"50 Cent - In Da Club", "50 Cent - In Da Club"},
      // Web addresses.
      {"WWW.SITIO.ES Canción", "Canción"},
      {"Canción musica-gratis.net", "Canción"},
      {"Canción mi.web.mx", "Canción mi"},
      {"Canción sitio.company", "Canción sitio.company"},
      // Labels in upper case only.
      {"Canción HD COVER", "Canción"},
      {"Canción hd cover", "Canción hd cover"},
      {"INTRO Canción EDICIÓN FULL MP3", "Canción"},
      {"Canción Edición Clean", "Canción Edición Clean"},
      {"HDTV Canción", "HDTV Canción"},
      // ASCII word boundaries: a label touching a non-ASCII letter still ends at a boundary.
      {"Canción HDÓ", "Canción Ó"},
      // Video words, any case, including accented folds.
      {"Canción Official Music Video", "Canción"},
      {"Canción OFFICIAL   VIDEO", "Canción"},
      {"Canción Video Oficial", "Canción"},
      {"Canción audio oficial", "Canción"},
      {"Canción Lyric", "Canción"},
      {"Canción Lyrics", "Canción"},
      {"Canción Letra", "Canción"},
      {"Canción LETRA", "Canción"},
      {"Letras de Canción", "Letras de Canción"},
      // Trailing version words, several in a row, any case.
      {"Canción Version", "Canción"},
      {"Canción versión", "Canción"},
      {"Canción VersiÓn", "Canción"},
      {"Canción VERSIÓN", "Canción"},
      {"Canción Pro Vers version", "Canción"},
      {"Canción Version (Remix)", "Canción"},
      {"Canción Version HD", "Canción"},
      {"Versión Canción", "Versión Canción"},
      {"Canción Proversion", "Canción Proversion"},
      // Dashes, dots and commas at the ends; " - - " left by removals.
      {"– Canción —", "Canción"},
      {"· Canción...,", "Canción"},
      {"Artista - HD - Canción", "Artista - Canción"},
      {"Artista - (Remix) - Canción", "Artista - Canción"},
      {"Artista - Canción - HD", "Artista - Canción"},
      {"A - - - B", "A - - B"},
      // White space: runs collapse, Unicode blanks at the ends go.
      {"Artista \t  Canción", "Artista Canción"},
      {"\u00A0Canción\u3000", "Canción"},
      {"Ñandú", "Ñandú"},
  };
  for (const auto& c : cases) {
    // The rows share one assertion, so the trace tells which input failed. EXPECT_EQ lets the
    // remaining rows run after a failure.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanTitle(c.in), c.want);
  }
}

// Titles may hold bytes that are not UTF-8. Cleaning still removes the clutter around them and
// keeps those bytes unchanged.
TEST(CleanTitle, InvalidUtf8PassesThrough) {
  EXPECT_EQ(CleanTitle("Canci\xF3n (Live) \xFF"), "Canci\xF3n \xFF");
  // These two bytes begin an en dash, which is in the trim set. Being incomplete they do not count
  // as one, so only the label and the blank before it go.
  EXPECT_EQ(CleanTitle("\xE2\x80 HD"), "\xE2\x80");
  EXPECT_EQ(CleanTitle("\xC3"), "\xC3");
}

// If this test runs alone, the threads also compete for the first call, where the static in
// patterns() is built once while the others wait.
TEST(CleanTitle, SharedAcrossThreads) {
  std::vector<std::thread> threads;
  // Sized before any thread starts and never resized, so each thread can write its own slot
  // without a lock.
  std::vector<std::string> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&results, i] {
      for (int k = 0; k < 200; ++k) results[i] = CleanTitle("01 - Artista - Canción (Official Video) [HD]");
    });
  }
  // Joining comes before the results are read, and a thread still joinable when destroyed would
  // end the program.
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, "Artista - Canción");
}

// The folder part is cut off before the last dot is sought, so dots in "/carpeta.con.puntos/" do
// not count. In ".oculto" that dot comes first, which leaves an empty name.
TEST(TitleFromPath, BaseNameWithoutExtension) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"/música/Artista - Canción.mp3", "Artista - Canción"},
      {"C:\\Música\\07. Canción.mp3", "07. Canción"},
      {"/a\\b/c.d.wav", "c.d"},
      {"/carpeta.con.puntos/sin_extension", "sin_extension"},
      {"nombre", "nombre"},
      {"/a/.oculto", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(titleFromPath(c.path), c.want);
  }
}

// The file name is consulted only when the cleaned tag title is empty, as "(Letra)" becomes. It
// splits at the first " - ": in "Uno - Dos - Tres" that is offset 3, so the song starts at 6 and
// keeps "Dos - Tres". "Artista -Canción" lacks the second blank and stays whole.
TEST(SongInfo, Cases) {
  const struct {
    const char* path;
    const char* tagArtist;
    const char* tagTitle;
    const char* artist;
    const char* song;
    const char* title;
  } cases[] = {
      {"/m/01 - Artista - Canción (Official Video) [HD].mp3", "", "", "Artista", "Canción",
       "Artista - Canción"},
      {"/m/Artista_-_Canción_128bpm.mp3", "", "", "Artista", "Canción", "Artista - Canción"},
      {"/m/x.mp3", "Artista", "Canción Version", "Artista", "Canción", "Artista - Canción"},
      {"/m/x.mp3", "", "Canción (En vivo) www.sitio.com", "", "Canción", "Canción"},
      {"C:\\m\\07. Canción.mp3", "", "", "", "Canción", "Canción"},
      {"/m/(Intro).mp3", "", "", "", "(Intro)", "(Intro)"},
      {"/m/Uno - Dos - Tres.mp3", "", "", "Uno", "Dos - Tres", "Uno - Dos - Tres"},
      {"/m/Otro - Canción.mp3", "Artista", "", "Artista", "Canción", "Artista - Canción"},
      // The tag title wins; the file name then gives no artist.
      {"/m/Otro - Nombre.mp3", "", "Canción", "", "Canción", "Canción"},
      {"/m/Canción.mp3", "Artista [Oficial]", "", "Artista", "Canción", "Artista - Canción"},
      {"/m/Artista -Canción.mp3", "", "", "", "Artista -Canción", "Artista -Canción"},
      // All clutter: the raw name, even beside a tag artist.
      {"/m/HD.mp3", "Artista", "", "Artista", "HD", "Artista - HD"},
      {"/m/[HD] (Video).mp3", "", "(Letra)", "", "[HD] (Video)", "[HD] (Video)"},
  };
  for (const auto& c : cases) {
    // Paths such as "/m/x.mp3" repeat, so the trace joins the three inputs to identify a row. The
    // first is made a std::string because two plain char pointers cannot be added.
    SCOPED_TRACE(std::string(c.path) + " | " + c.tagArtist + " | " + c.tagTitle);
    const SongInfoResult r = SongInfo(c.path, c.tagArtist, c.tagTitle);
    EXPECT_EQ(r.artist, c.artist);
    EXPECT_EQ(r.song, c.song);
    EXPECT_EQ(r.title, c.title);
  }
}

TEST(NewItem, FillsTheEntryFromSongInfo) {
  const Item fromName = newItem("/m/Uno - Dos.mp3", "", "");
  EXPECT_EQ(fromName.Path, "/m/Uno - Dos.mp3");
  EXPECT_EQ(fromName.Title, "Uno - Dos");
  EXPECT_EQ(fromName.Artist, "Uno");
  EXPECT_EQ(fromName.Song, "Dos");
  EXPECT_EQ(fromName.Dur, 0);

  // With both tags present the file name adds nothing to the title, yet Path still keeps it
  // unchanged.
  const Item fromTags = newItem("/m/Uno - Dos.mp3", "Artista", "Canción");
  EXPECT_EQ(fromTags.Path, "/m/Uno - Dos.mp3");
  EXPECT_EQ(fromTags.Title, "Artista - Canción");
  EXPECT_EQ(fromTags.Artist, "Artista");
  EXPECT_EQ(fromTags.Song, "Canción");
}

}  // namespace
}  // namespace zc
