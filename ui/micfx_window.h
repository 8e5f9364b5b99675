#pragma once

// The microphone effects window: a modal dialog over the voice chain with
// the preset list, the on/off check box, the "hear myself" check box (one
// state with the main window's monitor switch) and a painted canvas of six
// panels: clean-up, voice equaliser, voice compressor, reverb, echo and the
// voice meters. It shares the processor window's painted kit and its preset
// flow (ui/fx_window.h); every change goes at once to the chain's Set and,
// through `applied`, to the in-memory settings and the main window's button.
//
// Threads: window thread only; the chain is reached through its locked
// Settings, Set and Meters.

#include <QCheckBox>

#include <functional>

#include "dsp/micfx.h"
#include "dsp/presets.h"
#include "ui/fx_window.h"

namespace zc {

class MicWin : public FxWindow<MicPreset> {
  Q_OBJECT
 public:
  struct Ports {
    MicFX* chain = nullptr;
    // After every change: the copy the chain now has.
    std::function<void(const MicFXSettings&)> applied;
    // The main window's monitor switch: its state, and what the box sets
    // (the switch, mirrored without its own action, and the engine).
    std::function<bool()> monitorOn;
    std::function<void(bool)> setMonitor;
  };

  MicWin(Look& look, Ports ports, QWidget* parent = nullptr);

  Ports ports;
  QCheckBox* monCB = nullptr;

  // Follows the main window's switch when it changed elsewhere.
  void syncMonitor();

  void paint(QPainter& p, const QRect& r) override;

 private:
  struct Column {
    QString id, label, sub, val, name;
  };
  void buildFaders();
  void send(const MicFXSettings& c) override;
  bool* switchFlag(const QString& id) override;
  void box(QPainter& p, const QRect& r, const char* sw, bool on, const QString& title, const Column* cols,
           int n);
  void meters(QPainter& p, int x0, int top, int cw, int rh);
};

}  // namespace zc
