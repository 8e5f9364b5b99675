/*
 * Draws two-channel level meters, horizontal or vertical, with held peak markers, a dB scale and a
 * numeric readout. Linear levels go through PeakHold::update, which turns them into dB and ages
 * the held peaks; meterFraction then maps dB to a share of the bar, and truncation gives pixels.
 * drawMeterH and drawMeterV update the hold they are given, while drawMeterHAt and meterHView take
 * dB values and only read it. meterHView computes the lengths drawMeterHAt would paint, without
 * painting.
 */
#include "ui/meter.h"

#include <QFontMetricsF>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/look.h"

namespace zc {

namespace {

const QColor kBack(16, 19, 26);
const QColor kTrack(32, 37, 48);
const QColor kMarker(239, 68, 68);
const QColor kLabel(160, 168, 180);
const QColor kTick(70, 78, 92);
const QColor kScale(120, 128, 140);
const QColor kQuiet(150, 158, 170);

int truncated(double v) { return static_cast<int>(v); }

}  // namespace

// Clamping t keeps each channel between its two ends. Halfway from (22, 163, 74) to (34, 197, 94)
// is (28, 180, 84).
QColor mixColor(const QColor& a, const QColor& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  auto mix = [t](int ca, int cb) { return truncated(ca + (cb - ca) * t); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

// The cut-off meets the formula, as 20 * log10(0.00001) is -100, so there is no jump. It also
// keeps zero and negative input away from the logarithm.
double toDB(double x) { return x < 0.00001 ? -100 : 20 * std::log10(x); }

// Here x is a position along the bar from 0 to 1, not an amplitude. With a floor of -60 the colour
// stops at 0.62 and 0.92 lie at -22.8 and -4.8 dB.
QColor meterColor(double x) {
  static const QColor c0(22, 163, 74), c1(34, 197, 94), c2(234, 196, 40), c3(239, 68, 68);
  if (x < 0.62) return mixColor(c0, c1, x / 0.62);
  if (x < 0.92) return mixColor(c1, c2, (x - 0.62) / 0.30);
  return mixColor(c2, c3, (x - 0.92) / 0.08);
}

// The floor must be below zero, as it is also the divisor. With a floor of -60, -15 dB gives 45 /
// 60 = 0.75.
double meterFraction(double db, double floor) { return std::clamp((db - floor) / -floor, 0.0, 1.0); }

// After a peak of -6 dB followed by a steady -20, the marker stays at -6 for 1.5 seconds and the
// readout for 2.5, then each drops straight to -20. An equal level restarts the hold time as well.
std::pair<double, double> PeakHold::update(double left, double right, Clock::time_point now) {
  const std::array<double, 2> v{toDB(left), toDB(right)};
  for (int i = 0; i < 2; ++i) {
    if (v[i] >= db[i] || now - when[i] > std::chrono::milliseconds(1500)) {
      db[i] = v[i];
      when[i] = now;
    }
  }
  const double m = std::max(v[0], v[1]);
  if (m >= max || now - maxT > std::chrono::milliseconds(2500)) {
    max = m;
    maxT = now;
  }
  return {v[0], v[1]};
}

QString peakLabel(double db) {
  return db > -90 ? QString::asprintf("%.1f", db) : QStringLiteral("-∞");
}

void peakText(QPainter& p, Look& look, const QRect& box, double db) {
  p.setFont(look.fontSm);
  p.setPen(db > -90 ? (db >= -6 ? kMarker : kQuiet) : kScale);
  p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, peakLabel(db));
}

void drawMeterH(QPainter& p, Look& look, const QRect& r, PeakHold& hold, double left, double right,
                double floor) {
  const auto [dl, dr] = hold.update(left, right);
  drawMeterHAt(p, look, r, hold, dl, dr, floor);
}

// The margins and truncation must match those of drawMeterHAt, or the lengths differ from the
// painted ones. A 350-pixel width at 96 DPI leaves 300 for the bar, so -15 dB over a floor of -60
// gives 225.
MeterHView meterHView(const Look& look, const QRect& r, const PeakHold& hold, double leftDB, double rightDB,
                      double floor) {
  MeterHView v;
  const int N = r.width() - look.px(16) - look.px(34);
  const double live[2] = {leftDB, rightDB};
  for (int i = 0; i < 2; ++i) {
    v.bar[static_cast<size_t>(i)] = truncated(meterFraction(live[i], floor) * N);
    v.marker[static_cast<size_t>(i)] = truncated(meterFraction(hold.db[static_cast<size_t>(i)], floor) * N);
  }
  // Kept in tenths of a dB, the precision peakLabel prints: -12.34 becomes -123. The smallest int
  // stands for the "-∞" label.
  v.readout = hold.max > -90 ? static_cast<int>(std::lround(hold.max * 10)) : std::numeric_limits<int>::min();
  return v;
}

void drawMeterHAt(QPainter& p, Look& look, const QRect& r, const PeakHold& hold, double leftDB, double rightDB,
                  double floor) {
  p.fillRect(r, look.brush(kBack));
  const double live[2] = {leftDB, rightDB};
  const int L = look.px(16), S = look.px(11), G = look.px(7), R = look.px(34), two = look.px(2);
  const int x0 = r.left() + L;
  const int N = r.width() - L - R;
  // G covers 3 above the bars, 2 between them and 2 below. At 96 DPI a height of 40 gives bars of
  // 11 pixels starting at 3 and 16.
  const int B = (r.height() - S - G) / 2;
  if (N <= 0 || B <= 0) return;
  for (int i = 0; i < 2; ++i) {
    const int y = r.top() + look.px(3) + i * (B + two);
    p.setFont(look.fontSm);
    p.setPen(kLabel);
    p.drawText(QRect(r.left(), y, L, B), Qt::AlignCenter | Qt::TextSingleLine, i == 0 ? "L" : "R");
    p.fillRect(QRect(x0, y, N, B), look.brush(kTrack));
    const int E = truncated(meterFraction(live[i], floor) * N);
    // The step is at least 1 because px(2) rounds to 0 at a very low DPI and the loop would never
    // end. Colour follows the position, so a segment keeps its colour as the bar grows.
    for (int s = 0; s < E; s += std::max(two, 1))
      p.fillRect(QRect(x0 + s, y, two, B), look.brush(meterColor(static_cast<double>(s) / N)));
    const int P = truncated(meterFraction(hold.db[i], floor) * N);
    if (P > two) p.fillRect(QRect(x0 + P - two, y, two, B), look.brush(kMarker));
  }
  p.setFont(look.fontTiny);
  const int tickTop = r.top() + r.height() - S - look.px(1);
  // The numbers stand on a baseline one pixel above the bottom edge: hung
  // from the ticks by the font's ascent, their feet fell on the edge and
  // were cut (digits have no descent to spare).
  const QFontMetricsF fm(look.fontTiny, p.device());
  const qreal baseline = r.top() + r.height() - look.px(1);
  // Counting up from the floor, a tick lands on 0 only if the floor is a multiple of 6; -60 gives
  // 11 ticks.
  for (double u = floor; u <= 0; u += 6) {
    const int x = x0 + truncated(N * meterFraction(u, floor));
    p.fillRect(QRect(x, tickTop, 1, look.px(3)), look.brush(kTick));
    p.setPen(kScale);
    const QString label = QString::asprintf("%.0f", u);
    p.drawText(QPointF(x - fm.horizontalAdvance(label) / 2, baseline), label);
  }
  peakText(p, look, QRect(r.left() + r.width() - look.px(34), r.top(), look.px(32), r.height() - S), hold.max);
}

void drawMeterV(QPainter& p, Look& look, const QRect& r, PeakHold& hold, double left, double right,
                double floor) {
  const auto [dl, dr] = hold.update(left, right);
  const double live[2] = {dl, dr};
  const int T = look.px(16), C = look.px(22), gap = look.px(4), two = look.px(2);
  const int W = (r.width() - C - gap) / 2;
  const int y0 = r.top() + r.height() - T;
  // T is taken off twice: the readout stands above the bars and the channel letters below.
  const int N = r.height() - 2 * T;
  if (W <= 0 || N <= 0) return;
  for (int i = 0; i < 2; ++i) {
    const int x = r.left() + i * (W + gap);
    p.fillRect(QRect(x, r.top() + T, W, N), look.brush(kTrack));
    const int E = truncated(meterFraction(live[i], floor) * N);
    for (int s = 0; s < E; s += std::max(two, 1))
      p.fillRect(QRect(x, y0 - s - two, W, two), look.brush(meterColor(static_cast<double>(s) / N)));
    const int P = truncated(meterFraction(hold.db[i], floor) * N);
    if (P > two) p.fillRect(QRect(x, y0 - P, W, two), look.brush(kMarker));
    p.setFont(look.fontSm);
    p.setPen(look.th.Muted);
    p.drawText(QRect(x, y0, W, T), Qt::AlignCenter | Qt::TextSingleLine, i == 0 ? "I" : "D");
  }
  p.setFont(look.fontTiny);
  p.setPen(look.th.Muted);
  // Counting down from 0 labels 0 whatever the floor is, unlike the horizontal scale.
  for (double t = 0; t >= floor; t -= 6) {
    const int y = y0 - truncated(N * meterFraction(t, floor));
    p.drawText(QRect(r.left() + 2 * W + look.px(6), y - look.px(6), C, look.px(12)),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QString::asprintf("%.0f", t));
  }
  // At 96 DPI the box reaches 4 pixels past the pair of bars on both sides, which gives the text
  // room and keeps it centred over them.
  peakText(p, look, QRect(r.left() - gap, r.top(), 2 * W + look.px(12), T), hold.max);
}

}  // namespace zc
