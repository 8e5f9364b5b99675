#include "app/session_control.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>

#include "app/app.h"
#include "common/text.h"
#include "record/recorder.h"
#include "ui/main_window.h"
#include "ui/player_view.h"

namespace zc {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

SessionControl::SessionControl(App& a) : app(a) {}

void SessionControl::toggleConnect() {
  Station& st = *app.st;
  if (st.streamer->Active()) {
    app.background([this] {
      app.st->streamer->Stop();
      app.sync([this] { updateConnectBtn(); });
    });
    return;
  }
  app.readServerForm();
  if (trimSpace(app.cfg.Server.Host).empty()) {
    QMessageBox::warning(app.mw, "Zorzalcast", "Escribe el servidor (IP o dominio).");
    return;
  }
  app.save(app.collect());
  st.streamer->Start(app.cfg.Server);
  const EngineStatus s = st.engine->Status();
  if (!s.Title.empty()) st.streamer->SetTitle(s.Title);
  updateConnectBtn();
}

void SessionControl::toggleRecord() {
  Station& st = *app.st;
  if (st.recorder.Active()) {
    const std::string path = st.recorder.Stop();
    app.log("Grabación guardada: " + path);
    app.mw->player().repaintState();
    return;
  }
  app.readServerForm();
  const auto started = st.recorder.Start(app.cfg.RecDir, app.cfg.Server.Bitrate);
  if (!started) {
    QMessageBox::critical(app.mw, "Zorzalcast", q("No se pudo grabar: " + started.error().text));
    return;
  }
  app.log("Grabando en " + started.value());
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
