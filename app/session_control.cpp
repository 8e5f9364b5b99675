#include "app/session_control.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>

#include "app/app.h"
#include "app/notifier.h"
#include "app/servers_control.h"
#include "record/recorder.h"
#include "station/session.h"
#include "station/station.h"
#include "ui/format.h"
#include "ui/main_window.h"
#include "ui/mic_view.h"
#include "ui/player_view.h"
#include "ui/silence_window.h"

namespace zc {

SessionControl::SessionControl(App& a) : app(a), notifier(std::make_unique<Notifier>()) {}

SessionControl::~SessionControl() = default;

void SessionControl::toggleConnect() {
  Session& session = *app.st->session;
  if (session.Streaming()) {
    // StopStream waits for the streamer's worker: never on this thread.
    app.background([this] {
      app.st->session->StopStream();
      app.sync([this] { updateConnectBtn(); });
    });
    return;
  }
  app.readServerForm();
  // Checked before the save: a form without a server saves nothing.
  auto started = CheckServer(app.cfg.Server);
  if (started) {
    app.save(app.collect());
    started = session.StartStream(app.cfg.Server);
  }
  if (!started) {
    QMessageBox::warning(app.mw, "Zorzalcast", q(started.error().text));
    return;
  }
  updateConnectBtn();
}

void SessionControl::toggleRecord() {
  Session& session = *app.st->session;
  if (session.Recording()) {
    session.StopRecording();
    app.mw->player().repaintState();
    return;
  }
  app.readServerForm();
  const auto started = session.StartRecording(app.cfg.RecDir, RecordingOptionsFrom(app.cfg));
  if (!started) {
    QMessageBox::critical(app.mw, "Zorzalcast", q(started.error().text));
    return;
  }
  app.mw->player().repaintState();
}

void SessionControl::recordingFailed(const std::string& why) {
  Session& session = *app.st->session;
  if (!session.Recording()) return;
  const std::string path = session.StopRecording();
  if (app.mw) app.mw->player().repaintState();
  // Not a modal box: the show goes on while it is read.
  auto* box = new QMessageBox(QMessageBox::Warning, "Zorzalcast", q(recordingCutText(why, path)), QMessageBox::Ok,
                              app.mw);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->show();
}

void SessionControl::recMenu() {
  Config& cfg = app.cfg;
  const QString folder = q(cfg.RecDir.empty() ? DefaultRecDir() : cfg.RecDir);
  QMessageBox box(QMessageBox::Information, "Grabaciones",
                  QString::fromUtf8("Carpeta de grabaciones:\n") + folder +
                      QString::fromUtf8("\n\nSí = abrir la carpeta\nNo = elegir otra carpeta"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, app.mw);
  const int answer = box.exec();
  if (answer == QMessageBox::Yes) {
    QProcess::startDetached("xdg-open", {folder});
  } else if (answer == QMessageBox::No) {
    const QString chosen = QFileDialog::getExistingDirectory(app.mw, "Carpeta para grabaciones", folder);
    if (!chosen.isEmpty()) {
      cfg.RecDir = chosen.toStdString();
      app.log("Las grabaciones se guardarán en " + cfg.RecDir);
    }
  }
}

void SessionControl::updateConnectBtn() {
  if (!app.mw) return;
  app.mw->server().setStreaming(app.st->session->Streaming());
}

void SessionControl::streamState(bool isOnline, const std::string& text) {
  const bool changed = isOnline != online || text != stateText;
  // After an error the streamer dials again by itself: a retry, not a new start.
  const bool retry = !isOnline && text == "Conectando…" && stateText.rfind("Error", 0) == 0;
  online = isOnline;
  stateText = text;
  updateConnectBtn();
  if (!app.mw) return;
  app.mw->server().onAirChanged();
  // Connecting, on air, errors, retries and the end, said as they happen.
  if (!changed) return;
  if (isOnline) {
    app.mw->announce(QString::fromUtf8("Al aire"));
  } else {
    app.mw->announce(retry ? QString::fromUtf8("Reintentando la conexión…") : q(text));
  }
}

OnAirState SessionControl::onAir() const {
  OnAirState s{online, stateText, online ? static_cast<int64_t>(app.st->broadcast->Stats(0).OnAir.count()) : 0};
  // Output 1 off the air while another output is on: the station is on air.
  if (!online && app.servers && app.servers->anyOnAir(&s.onAirNs)) {
    s.online = true;
    s.text = "AL AIRE";
  }
  s.silentNs = silentNs();
  return s;
}

int64_t SessionControl::silentNs() const {
  if (!silentSince) return -1;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - *silentSince).count();
}

int64_t SessionControl::silentSeconds() const {
  const int64_t ns = silentNs();
  return ns < 0 ? -1 : ns / 1'000'000'000;
}

void SessionControl::silenceEvent(const SilenceEvent& event) {
  using Kind = SilenceEvent::Kind;
  switch (event.kind) {
    case Kind::AlarmStarted: {
      // The session logs the alarm only when it is on; the window follows.
      if (!app.cfg.Silence.Alarm) return;
      const int seconds = app.cfg.Silence.Seconds;  // in range: loading and the form keep it so
      // The alarm rings once the silence has lasted its time: the count
      // starts from the silence, not from the alarm.
      silentSince = std::chrono::steady_clock::now() - std::chrono::seconds(seconds);
      notifier->show("Silencio al aire", q(withLength(kSilenceStartedLog, seconds)), true);
      if (app.mw) app.mw->announce(q(withLength(kSilenceStartedLog, seconds)));
      break;
    }
    case Kind::AlarmEnded:
      if (!silentSince) return;
      silentSince.reset();
      notifier->show("Vuelve el sonido al aire",
                     q(withLength(kSilenceEndedLog, lastedSeconds(event))), false);
      if (app.mw) app.mw->announce(q(withLength(kSilenceEndedLog, lastedSeconds(event))));
      break;
    case Kind::MicSilent:
    case Kind::MicSound:
      micSilent = event.kind == Kind::MicSilent;
      if (app.mw) app.mw->mic().setMicSilent(micSilent);
      return;
    case Kind::FallbackStarted:
    case Kind::FallbackEnded: return;
  }
  // The indicator's picture and what a screen reader hears change now, not
  // at the next second's repaint.
  if (app.mw) app.mw->server().repaintState();
}

void SessionControl::silenceSettings() {
  auto* window = new SilenceWindow(app.look, app.cfg.Silence, app.mw);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->saved = [this](const SilenceSettings& s) {
    if (s == app.cfg.Silence) return;
    app.cfg.Silence = s;
    app.save(app.collect());
    // A fallback folder is listed from the disk: off this thread.
    app.background([this, cfg = app.cfg] { app.st->applySilence(cfg); });
  };
  window->open();
}

}  // namespace zc
