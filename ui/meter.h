#pragma once

// The meter kit: peak hold, decibels, the meter gradient, the horizontal
// stereo meter of the main window, the vertical one of the processing
// windows, and the peak read-out.
//
// Threads: window thread only (painting; the hold records belong to the
// widget that paints them).

#include <QColor>
#include <QPainter>
#include <QRect>

#include <array>
#include <chrono>
#include <utility>

namespace zc {

class Look;

// a + (b − a)·t per 8-bit component, t limited to 0..1, truncated.
QColor mixColor(const QColor& a, const QColor& b, double t);

// -100 below 0.00001 (silence), else 20·log10(x).
double toDB(double x);

// The meter gradient at x (0 = the bottom of the scale, 1 = its top): green,
// a brighter green at 0.62, amber at 0.92, red at 1.
QColor meterColor(double x);

// (v − floor) / −floor, clamped to 0..1.
double meterFraction(double db, double floor);

// The held peaks of one stereo meter. Zero-initialised is valid: the zero
// time is long past, so the first update replaces everything.
struct PeakHold {
  using Clock = std::chrono::steady_clock;
  std::array<double, 2> db{};
  std::array<Clock::time_point, 2> when{};
  double max = 0;
  Clock::time_point maxT{};

  // Converts both linear peaks and advances the hold: a channel's marker
  // follows a rise at once and falls back to the live value 1.5 s after its
  // last rise; the read-out likewise after 2.5 s. Returns the live dB values.
  std::pair<double, double> update(double left, double right, Clock::time_point now = Clock::now());
};

// The main window's meter (floor −48 dB); fixed colours, whatever the theme.
void drawMeterH(QPainter& p, Look& look, const QRect& r, PeakHold& hold, double left, double right,
                double floor);
// The same picture from an already advanced hold and the live dB values.
void drawMeterHAt(QPainter& p, Look& look, const QRect& r, const PeakHold& hold, double leftDB, double rightDB,
                  double floor);

// What a horizontal meter in r shows, in whole pixels and tenths of a dB:
// the refresh repaints the meter only when this changes.
struct MeterHView {
  std::array<int, 2> bar{-1, -1};
  std::array<int, 2> marker{-1, -1};
  int readout = 0;  // the read-out's tenths of a dB; INT_MIN for "-∞"
  bool operator==(const MeterHView&) const = default;
};
MeterHView meterHView(const Look& look, const QRect& r, const PeakHold& hold, double leftDB, double rightDB,
                      double floor);
// The processing windows' meter (floor −60 dB); the caller paints behind it.
void drawMeterV(QPainter& p, Look& look, const QRect& r, PeakHold& hold, double left, double right,
                double floor);
// The held maximum as "%.1f" (red from −6 dB up) or "-∞", centred in box.
void peakText(QPainter& p, Look& look, const QRect& box, double db);
// The read-out's text, for the accessible value of a meter.
QString peakLabel(double db);

}  // namespace zc
