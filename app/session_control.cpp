#include "app/session_control.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>

#include "app/app.h"
#include "record/recorder.h"
#include "station/session.h"
#include "ui/format.h"
#include "ui/main_window.h"
#include "ui/player_view.h"

namespace zc {

SessionControl::SessionControl(App& a) : app(a) {}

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
  const auto started = session.StartRecording(app.cfg.RecDir, app.cfg.Server.Bitrate);
  if (!started) {
    QMessageBox::critical(app.mw, "Zorzalcast", q(started.error().text));
    return;
  }
  app.mw->player().repaintState();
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
  app.mw->server().setStreaming(app.st->streamer->Active());
}

void SessionControl::streamState(bool isOnline, const std::string& text) {
  online = isOnline;
  stateText = text;
  updateConnectBtn();
  if (app.mw) app.mw->server().onAirChanged();
}

OnAirState SessionControl::onAir() const {
  return OnAirState{online, stateText, online ? static_cast<int64_t>(app.st->streamer->Stats().OnAir.count()) : 0};
}

}  // namespace zc
