/*
 * Opens the two sound processing windows beside the main one and keeps the main window's buttons
 * in step with them. Each window is built with a set of ports, pointers and callbacks through
 * which it reaches the station. When settings are applied in a window, its callback copies them
 * into app.cfg and rewrites the matching button. The QPointers choose between raising an open
 * window and building a new one.
 */
#include "app/fx_windows.h"

#include <QPointer>

#include "app/app.h"
#include "dsp/presets.h"
#include "ui/main_window.h"
#include "ui/micfx_window.h"
#include "ui/processor_window.h"
#include "ui/status_view.h"

namespace zc {

FxWindows::FxWindows(App& a) : app(a) {}

namespace {

void bringForward(QWidget* w) {
  w->showNormal();
  w->raise();
  w->activateWindow();
}

}  // namespace

// Without blocking the main window: the presenter adjusts the sound while
// the show goes on (next track, talk, connect). Closing deletes it, and the
// QPointer forgets it.
void FxWindows::openBeside(QDialog* w) {
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setModal(false);
  // Reaches the new window only because the caller stored it in procW or micW before calling here.
  // If the other window is open, it is themed again as well.
  applyTheme();
  w->show();
}

void FxWindows::updateProcBtn() {
  if (!app.mw) return;
  // Read from the running processor, not from app.cfg, so the button tells what is in use.
  const ProcSettings s = app.st->proc->Settings();
  app.mw->status().setProcText(s.Enabled ? QString::fromUtf8("Procesador: ") + QString::fromStdString(s.Preset)
                                         : QStringLiteral("Procesador (apagado)"));
}

void FxWindows::updateMicBtn() {
  if (!app.mw) return;
  const MicFXSettings s = app.st->micFX->Settings();
  app.mw->status().setMicText(s.Enabled
                                  ? QString::fromUtf8("Efectos de micrófono: ") + QString::fromStdString(s.Preset)
                                  : QString::fromUtf8("Efectos de micrófono"));
}

void FxWindows::showProcessor() {
  if (procW) {
    bringForward(procW);
    return;
  }
  ProcWin::Ports ports;
  ports.proc = app.st->proc.get();
  // Captures this, as the other callbacks do: the window must not outlive this object.
  ports.peaks = [this] {
    const EngineStatus s = app.st->engine->Status();
    return std::pair<double, double>{s.PeakL, s.PeakR};
  };
  ports.hold = &procHold;
  ports.applied = [this](const ProcSettings& s) {
    app.cfg.Proc = s;
    updateProcBtn();
  };
  procW = new ProcWin(app.look, std::move(ports), app.mw);
  openBeside(procW);
}

void FxWindows::showMicFX() {
  if (micW) {
    bringForward(micW);
    return;
  }
  MicWin::Ports ports;
  ports.chain = app.st->micFX.get();
  ports.applied = [this](const MicFXSettings& s) {
    app.cfg.MicFX = s;
    updateMicBtn();
  };
  ports.monitorOn = [this] { return app.mw && app.mw->mixer().get("MonitorMic") != 0; };
  ports.setMonitor = [this](bool on) {
    // The mixer view is set first, if there is a main window; app.setMixer gets the same 1 or 0
    // either way.
    if (app.mw) app.mw->mixer().set("MonitorMic", on ? 1 : 0);
    app.setMixer("MonitorMic", on ? 1 : 0);
  };
  micW = new MicWin(app.look, std::move(ports), app.mw);
  openBeside(micW);
}

void FxWindows::repaint() {
  if (procW) procW->canvas->update();
  if (micW) {
    micW->syncMonitor();
    micW->canvas->update();
  }
}

void FxWindows::applyTheme() {
  if (procW) procW->applyTheme();
  if (micW) micW->applyTheme();
}

}  // namespace zc
