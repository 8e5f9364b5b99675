#pragma once

// The texts and states the 60 ms refresh shows: the encoder and streaming
// lines, the on-air indicator, and the repaint key of the six state widgets.
// Pure functions of what the refresh read, so they are tested without a
// window.
//
// Threads: any (plain values).

#include <QColor>
#include <QString>

#include <cstdint>
#include <string>

#include "ui/theme.h"

namespace zc {

// The bitrate the encoder line shows: the quality list's choice while not
// streaming (comboBitrate, 0 when nothing is chosen there), else the
// configured one; anything outside the table reads as 128.
int shownBitrate(int comboBitrate, bool streaming, int configured);
// The same for a format's own list: outside it, the format's default.
int shownBitrate(const std::string& format, int comboBitrate, bool streaming, int configured);
// "MP3 128 kbps · 44.1 kHz estéreo"; "22 kHz" up to 64 kbps.
QString encoderLine(int kbps);
// The same for any format: "Ogg Vorbis 128 kbps · 44.1 kHz estéreo",
// "Ogg Opus 96 kbps · 48 kHz estéreo" (Opus always codes at 48 kHz).
QString encoderLine(const std::string& format, int kbps);
// Online: the encoder line · time on air · "%.1f MB" sent; else the encoder
// line alone.
QString statsLine(const QString& encoder, bool online, int64_t onAirNs, int64_t bytes);
// With more than one output, what the statistics line adds after " · ":
// "3/3 servidores al aire · 42 oyentes" (the listeners of the outputs whose
// server said; left out when none did).
QString outputsSummary(int onAir, int total, int listeners);

// "● AL AIRE" (with the time on air once above zero) or the state text in
// upper case.
QString onAirText(bool online, const std::string& stateText, int64_t onAirNs);
// Live red on air; dark orange for an error, amber for a state in progress
// ("…" at the end), else a neutral grey of the theme.
QColor onAirColour(bool online, const std::string& stateText, const Theme& th);
// While the dead-air alarm lasts the indicator reads "SILENCIO AL AIRE 00:23",
// counting the silence from its start, on a crimson of its own: unlike the
// live red, the error orange and the amber of a state in progress.
QString deadAirText(int64_t silentNs);
QColor deadAirColour();

// Everything the six state widgets (on-air indicator, connect button, the two
// microphone cards, play and record buttons) show; they are repainted only
// when its text changes.
struct PaintKey {
  bool talking = false;
  bool micFixed = false;
  bool playing = false;  // playing and not paused
  bool recording = false;
  bool online = false;
  std::string stateText;
  int64_t onAirSeconds = 0;  // 0 when not online
  bool streaming = false;    // the streamer is active (connecting counts)
  int64_t silentSeconds = -1;  // dead air: seconds of silence; -1 without an alarm
  bool micSilent = false;      // the open microphone brings no sound

  // "%v|%v|%v|%v|%v|%s|%d|%v" with booleans as true/false, written into
  // `out` (reused between ticks, so the refresh allocates nothing once warm);
  // "|%d|%v" of the last two follows only while either is set.
  void text(std::string& out) const;
};

}  // namespace zc
