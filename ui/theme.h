#pragma once

// The window's two fixed palettes. Every custom painting reads its colours
// from the one Theme the Look holds; the day/night button swaps it.
//
// Threads: window thread only (plain values; copies may go anywhere).

#include <QColor>

namespace zc {

struct Theme {
  bool Dark = false;
  QColor Bg;            // window and dialog background; day/night and update buttons
  QColor Panel;         // section panels, every custom control's background, even rows
  QColor Text;          // normal text
  QColor Muted;         // secondary labels, knob value, switch outline
  QColor Edit;          // edit fields, transport plates, switch box when off
  QColor Border;        // section frames, knob track, connect frame while connected
  QColor Accent;        // knob arc, switch box when on, play plate, focus ring
  QColor RowAlt;        // odd playlist rows
  QColor RowCur;        // the current track's row
  QColor TalkIdle;      // talk card background when idle
  QColor TalkIdleText;  // talk card text and glyph when idle
  QColor FixIdle;       // fixed-microphone card background when idle
  QColor FixIdleText;   // fixed-microphone card text and glyph when idle
  QColor LiveRed;       // active cards, on air, recording time, stop square
};

Theme DayTheme();
Theme NightTheme();

}  // namespace zc
