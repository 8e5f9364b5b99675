#pragma once

// The processor window: a modal dialog over the air processor with the
// preset list, the master check box and one painted canvas (automatic gain,
// graphic equaliser over the live spectrum, compressor and limiter, meters).
// Every change goes at once to the processor (its Set, which designs the
// filters before it takes its lock, so the render thread never waits on the
// window) and, through `applied`, to the in-memory settings and the main
// window's button.
//
// Threads: window thread only. The processor is reached through its locked
// calls (Settings, Set, Spectrum, Response, Meters); no lock is held while
// painting.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>

#include <functional>
#include <utility>

#include "dsp/processor.h"
#include "dsp/settings.h"
#include "ui/fx_kit.h"
#include "ui/meter.h"

namespace zc {

class ProcWin : public QDialog {
  Q_OBJECT
 public:
  struct Ports {
    Processor* proc = nullptr;
    // The programme's peaks (linear, full scale 1) for the meter.
    std::function<std::pair<double, double>()> peaks;
    // The hold of the meter, kept by the application across openings.
    PeakHold* hold = nullptr;
    // After every change: the copy the processor now has.
    std::function<void(const ProcSettings&)> applied;
  };

  ProcWin(Look& look, Ports ports, QWidget* parent = nullptr);

  Look& look;
  Ports ports;
  ProcSettings s;
  FxKit kit;
  FxCanvas* canvas = nullptr;
  QCheckBox* onCB = nullptr;
  QComboBox* preset = nullptr;
  QPushButton* resetBtn = nullptr;
  QPushButton* closeBtn = nullptr;
  bool loading = true;

  // The settings flow.
  void custom();
  void loadPreset();
  void apply(bool repaint);
  // A curve of the menu (index into eqCurves) picked: applied, the
  // equaliser switched on.
  void pickCurve(int index);
  // The pop-up menu of curves under the area.
  void curveMenu(const QRect& r);
  // Re-theme after the main window's day/night switch.
  void applyTheme();

  void paint(QPainter& p, const QRect& r);
  void paintEQ(QPainter& p, const QRect& r);
  void paintComp(QPainter& p, const QRect& r);

 private:
  void buildFaders();
  void press(const HitArea& a);
};

}  // namespace zc
