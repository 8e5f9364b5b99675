/*
 * Builds the two fixed palettes as plain values; each call fills a fresh Theme and returns it, so
 * no state is shared. A colour left out of either function would stay a default, invalid QColor.
 */
#include "ui/theme.h"

namespace zc {

Theme DayTheme() {
  Theme t;
  t.Dark = false;
  t.Bg = QColor(238, 241, 246);
  t.Panel = QColor(255, 255, 255);
  t.Text = QColor(28, 33, 43);
  t.Muted = QColor(108, 117, 130);
  t.Edit = QColor(241, 243, 247);
  t.Border = QColor(200, 206, 216);
  t.Accent = QColor(37, 99, 235);
  t.RowAlt = QColor(246, 248, 251);
  t.RowCur = QColor(219, 234, 254);
  t.TalkIdle = QColor(253, 228, 236);
  t.TalkIdleText = QColor(157, 23, 77);
  t.FixIdle = QColor(232, 236, 244);
  t.FixIdleText = QColor(40, 48, 62);
  t.LiveRed = QColor(220, 38, 38);
  return t;
}

Theme NightTheme() {
  Theme t;
  t.Dark = true;
  t.Bg = QColor(15, 18, 25);
  t.Panel = QColor(27, 31, 41);
  t.Text = QColor(232, 235, 241);
  t.Muted = QColor(148, 156, 170);
  t.Edit = QColor(38, 43, 55);
  t.Border = QColor(52, 58, 72);
  t.Accent = QColor(96, 150, 255);
  t.RowAlt = QColor(32, 37, 48);
  t.RowCur = QColor(30, 58, 110);
  t.TalkIdle = QColor(80, 28, 48);
  t.TalkIdleText = QColor(255, 190, 210);
  t.FixIdle = QColor(45, 51, 65);
  t.FixIdleText = QColor(225, 230, 240);
  // The same red as in DayTheme(), so whatever is live looks alike after a theme switch.
  t.LiveRed = QColor(220, 38, 38);
  return t;
}

}  // namespace zc
