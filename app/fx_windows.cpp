// The application's side of the two processing windows: opening them
// modally, keeping the main window's buttons current, and the tick's and
// the theme's way to the open windows.

#include <QPointer>

#include "app/app.h"
#include "dsp/presets.h"
#include "ui/main_window.h"
#include "ui/micfx_window.h"
#include "ui/processor_window.h"
#include "ui/status_view.h"

namespace zc {

void App::updateProcBtn() {
  if (!mw) return;
  const ProcSettings s = st->proc->Settings();
  mw->status().setProcText(s.Enabled ? QString::fromUtf8("Procesador: ") + QString::fromStdString(s.Preset)
                                     : QStringLiteral("Procesador (apagado)"));
}

void App::updateMicBtn() {
  if (!mw) return;
  const MicFXSettings s = st->micFX->Settings();
  mw->status().setMicText(s.Enabled ? QString::fromUtf8("Efectos de micrófono: ") + QString::fromStdString(s.Preset)
                                    : QString::fromUtf8("Efectos de micrófono"));
}

void App::showProcessor() {
  if (procW) return;
  ProcWin::Ports ports;
  ports.proc = st->proc.get();
  ports.peaks = [this] {
    const EngineStatus s = st->engine->Status();
    return std::pair<double, double>{s.PeakL, s.PeakR};
  };
  ports.hold = &procHold;
  ports.applied = [this](const ProcSettings& s) {
    cfg.Proc = s;
    updateProcBtn();
  };
  QPointer<ProcWin> w = new ProcWin(look, std::move(ports), mw);
  procW = w;
  w->applyTheme();
  w->exec();
  procW = nullptr;
  delete w.data();
}

void App::showMicFX() {
  if (micW) return;
  MicWin::Ports ports;
  ports.chain = st->micFX.get();
  ports.applied = [this](const MicFXSettings& s) {
    cfg.MicFX = s;
    updateMicBtn();
  };
  ports.monitorOn = [this] { return mw && mw->mixer().get("MonitorMic") != 0; };
  ports.setMonitor = [this](bool on) {
    if (mw) mw->mixer().set("MonitorMic", on ? 1 : 0);
    setMixer("MonitorMic", on ? 1 : 0);
  };
  QPointer<MicWin> w = new MicWin(look, std::move(ports), mw);
  micW = w;
  w->applyTheme();
  w->exec();
  micW = nullptr;
  delete w.data();
}

void App::repaintFxWindows() {
  if (procW) procW->canvas->update();
  if (micW) {
    micW->syncMonitor();
    micW->canvas->update();
  }
}

void App::themeFxWindows() {
  if (procW) procW->applyTheme();
  if (micW) micW->applyTheme();
}

}  // namespace zc
