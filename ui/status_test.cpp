/*
 * Checks the status functions by exact text and colour, with no window. Encoder cases run
 * shownBitrate into encoderLine, so the choice of bitrate and its wording are tested together. The
 * repaint key is tested both ways: it has to differ after a change to any one field and stay equal
 * when nothing changed.
 */
#include "ui/status.h"

#include <gtest/gtest.h>

#include <functional>

namespace zc {
namespace {

TEST(StatusLines, EncoderAndStreamingLines) {
  struct Case {
    int combo;
    bool streaming;
    int configured;
    const char* line;
  } cases[] = {
      {192, false, 128, "MP3 192 kbps · 44.1 kHz estéreo"},  // not streaming: the list's choice
      {192, true, 128, "MP3 128 kbps · 44.1 kHz estéreo"},   // streaming: what is on air
      {0, false, 96, "MP3 96 kbps · 44.1 kHz estéreo"},      // nothing chosen in the list
      {64, false, 128, "MP3 64 kbps · 22 kHz estéreo"},
      {0, false, 48, "MP3 48 kbps · 22 kHz estéreo"},
      {0, true, 100, "MP3 128 kbps · 44.1 kHz estéreo"},     // outside the table
  };
  // The inputs are streamed into the failure message, since the cases share one assertion.
  for (const auto& c : cases)
    EXPECT_EQ(encoderLine(shownBitrate(c.combo, c.streaming, c.configured)), QString::fromUtf8(c.line))
        << c.combo << " " << c.streaming << " " << c.configured;

  // Each Ogg format reads from its own list.
  EXPECT_EQ(encoderLine("opus", shownBitrate("opus", 0, true, 320)), QString::fromUtf8("Ogg Opus 96 kbps · 48 kHz estéreo"));
  EXPECT_EQ(encoderLine("vorbis", shownBitrate("vorbis", 80, false, 128)),
            QString::fromUtf8("Ogg Vorbis 80 kbps · 44.1 kHz estéreo"));
  // MP3 through the overload that takes a format still gets the 22 kHz wording at 64 kbps.
  EXPECT_EQ(encoderLine("mp3", shownBitrate("mp3", 64, false, 128)), QString::fromUtf8("MP3 64 kbps · 22 kHz estéreo"));

  const QString enc = encoderLine(128);
  // Offline, the time and byte count are ignored even though they are not zero.
  EXPECT_EQ(statsLine(enc, false, 5'000'000'000, 123456), enc);
  // 65.4 seconds show as 01:05: the fraction is dropped.
  EXPECT_EQ(statsLine(enc, true, 65'400'000'000, 2'345'678),
            QString::fromUtf8("MP3 128 kbps · 44.1 kHz estéreo · 01:05 · 2.3 MB"));
  EXPECT_EQ(outputsSummary(3, 3, 42), QString::fromUtf8("3/3 servidores al aire · 42 oyentes"));
  // One listener takes the singular "oyente".
  EXPECT_EQ(outputsSummary(1, 2, 1), QString::fromUtf8("1/2 servidores al aire · 1 oyente"));
  // -1 stands for an unknown count, so no listener part is added.
  EXPECT_EQ(outputsSummary(0, 2, -1), QString::fromUtf8("0/2 servidores al aire"));
}

TEST(StatusLines, OnAirIndicator) {
  const Theme day = DayTheme(), night = NightTheme();
  // Zero time on air leaves the text bare, without "00:00".
  EXPECT_EQ(onAirText(true, "Conectado", 0), QString::fromUtf8("● AL AIRE"));
  EXPECT_EQ(onAirText(true, "Conectado", 61'000'000'000), QString::fromUtf8("● AL AIRE   01:01"));
  EXPECT_EQ(onAirText(false, "Conectando…", 0), QString::fromUtf8("CONECTANDO…"));
  // Online wins over the state text, so an arbitrary "x" still gives the live red.
  EXPECT_EQ(onAirColour(true, "x", day), day.LiveRed);
  EXPECT_EQ(onAirColour(false, "Error: sin red", day), QColor(180, 83, 9));
  EXPECT_EQ(onAirColour(false, "Conectando…", night), QColor(202, 138, 4));
  // Only the neutral grey here depends on the theme's Dark flag, hence one check for night and one
  // for day.
  EXPECT_EQ(onAirColour(false, "Desconectado", night), QColor(60, 66, 80));
  EXPECT_EQ(onAirColour(false, "Desconectado", day), QColor(100, 108, 122));
  // Dead air counts from the start of the silence, past the hour too, on a
  // colour no other state uses.
  EXPECT_EQ(deadAirText(23'000'000'000), QString::fromUtf8("SILENCIO AL AIRE 00:23"));
  // 3725 seconds are 3600 + 120 + 5, so 1:02:05.
  EXPECT_EQ(deadAirText(3'725'000'000'000), QString::fromUtf8("SILENCIO AL AIRE 1:02:05"));
  for (const Theme& th : {day, night})
    for (const QColor& other : {th.LiveRed, QColor(180, 83, 9), QColor(202, 138, 4), QColor(60, 66, 80)})
      EXPECT_NE(deadAirColour(), other);
}

TEST(StatusLines, TheRepaintKeyFollowsEachOfItsParts) {
  PaintKey base;
  base.stateText = "Desconectado";
  std::string a, b;
  base.text(a);
  EXPECT_EQ(a, "false|false|false|false|false|Desconectado|0|false");
  // One change for each field of PaintKey; a new field needs its own entry here to be covered.
  // Zero seconds of silence already counts as a change, because the default is -1.
  const std::function<void(PaintKey&)> changes[] = {
      [](PaintKey& k) { k.talking = true; },    [](PaintKey& k) { k.micFixed = true; },
      [](PaintKey& k) { k.playing = true; },    [](PaintKey& k) { k.recording = true; },
      [](PaintKey& k) { k.online = true; },     [](PaintKey& k) { k.stateText = "Conectado"; },
      [](PaintKey& k) { k.onAirSeconds = 1; },  [](PaintKey& k) { k.streaming = true; },
      [](PaintKey& k) { k.silentSeconds = 0; }, [](PaintKey& k) { k.micSilent = true; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    PaintKey k = base;
    changes[i](k);
    // `b` is reused between rounds, which also relies on text() clearing what the last one left.
    k.text(b);
    EXPECT_NE(a, b) << i;
  }
  // The opposite check: a key that varied with equal fields would repaint the widgets at each
  // refresh.
  PaintKey same = base;
  same.text(b);
  EXPECT_EQ(a, b);
  // Each second of dead air repaints the indicator.
  PaintKey silent = base, later = base;
  // With an alarm set, the two optional parts appear, ending the key in "|20|false".
  silent.silentSeconds = 20;
  later.silentSeconds = 21;
  silent.text(a);
  later.text(b);
  EXPECT_EQ(a, "false|false|false|false|false|Desconectado|0|false|20|false");
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zc
