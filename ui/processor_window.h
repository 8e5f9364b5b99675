#pragma once

// The processor window: a modal dialog over the air processor with the
// preset list, the master check box and one painted canvas (automatic gain,
// graphic equaliser over the live spectrum, compressor and limiter, meters),
// on the base it shares with the microphone window (ui/fx_window.h).
// Every change goes at once to the processor (its Set, which designs the
// filters before it takes its lock, so the render thread never waits on the
// window) and, through `applied`, to the in-memory settings and the main
// window's button.
//
// Threads: window thread only. The processor is reached through its locked
// calls (Settings, Set, Spectrum, Response, Meters); no lock is held while
// painting.

#include <QPushButton>

#include <functional>
#include <utility>

#include "dsp/presets.h"
#include "dsp/processor.h"
#include "ui/fx_window.h"
#include "ui/meter.h"

namespace zc {

class ProcWin : public FxWindow<ProcPreset> {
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

  Ports ports;
  QPushButton* resetBtn = nullptr;

  // A curve of the menu (index into eqCurves) picked: applied, the
  // equaliser switched on.
  void pickCurve(int index);
  // The pop-up menu of curves under the area.
  void curveMenu(const QRect& r);

  void paint(QPainter& p, const QRect& r) override;
  void paintEQ(QPainter& p, const QRect& r);
  void paintComp(QPainter& p, const QRect& r);

 private:
  void buildFaders();
  void send(const ProcSettings& c) override;
  bool* switchFlag(const QString& id) override;
  void press(const HitArea& a) override;
  // A preset leaves the number of bands as it was.
  void keep(const ProcSettings& before) override;
};

}  // namespace zc
