// The application's side of the two processing windows: opening them
// modally, keeping the main window's buttons current, and the tick's and
// the theme's way to the open windows.

#include <QPointer>

#include "app/app.h"
#include "dsp/presets.h"
#include "ui/main_window.h"
#include "ui/micfx_window.h"
#include "ui/processor_window.h"

namespace zc {

namespace {

void setTextIfChanged(QPushButton* b, const QString& text) {
  if (b && b->text() != text) b->setText(text);
}

}  // namespace

void App::updateProcBtn() {
  if (!mw || !mw->procBtn) return;
  const ProcSettings s = st->proc->Settings();
  setTextIfChanged(mw->procBtn, s.Enabled
                                    ? QString::fromUtf8("Procesador: ") + QString::fromStdString(s.Preset)
                                    : QStringLiteral("Procesador (apagado)"));
}

void App::updateMicBtn() {
  if (!mw || !mw->micBtn) return;
  const MicFXSettings s = st->micFX->Settings();
  setTextIfChanged(mw->micBtn,
                   s.Enabled ? QString::fromUtf8("Efectos de micrófono: ") + QString::fromStdString(s.Preset)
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
  ports.monitorOn = [this] { return mw && mw->monitorT->On; };
  ports.setMonitor = [this](bool on) {
    if (mw) mw->monitorT->Set(on);
    st->engine->Set([on](Engine& e) { e.MonitorMic = on; });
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
