#include "app/servers_control.h"

#include <QMessageBox>

#include "app/app.h"
#include "app/session_control.h"
#include "station/session.h"
#include "ui/format.h"
#include "ui/main_window.h"
#include "ui/servers_window.h"
#include "ui/status.h"

namespace zc {

namespace {

OutputRowState rowState(const OutputStatus& s) {
  OutputRowState row;
  row.state = s.Text;
  row.online = s.State == StreamState::OnAir;
  row.active = s.Active;
  row.onAirNs = row.online ? static_cast<int64_t>(s.OnAir.count()) : 0;
  row.bytes = s.Bytes;
  row.listeners = s.ReadBack.Listeners.value_or(-1);
  row.peak = s.ReadBack.ListenerPeak.value_or(-1);
  row.titleBack = s.ReadBack.Title.value_or("");
  row.notice = s.Notice;
  row.tls = s.Tls;
  return row;
}

}  // namespace

ServersControl::ServersControl(App& a) : app(a) {}

void ServersControl::show() {
  if (window) {
    window->showNormal();
    window->raise();
    window->activateWindow();
    return;
  }
  app.readServerForm();
  auto* w = new ServersWindow(app.look, app.mw);
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setModal(false);
  w->setOutputs(app.cfg.Server, app.cfg.Outputs);
  w->changed = [this](const std::vector<OutputConfig>& rest) {
    app.cfg.Outputs = rest;
    app.save(app.collect());  // reads the server form into cfg.Server too
    app.st->session->SetOutputs(app.cfg.Server, rest);
  };
  w->toggleConnection = [this](size_t index) { toggle(index); };
  w->readFirst = [this] {
    app.readServerForm();
    return app.cfg.Server;
  };
  // Output 1's format, quality and encryption, edited in that window: they
  // join the rest of it in the main window's form, which stays its home.
  w->firstChanged = [this](const ServerConfig& first) {
    app.readServerForm();
    ServerConfig& s = app.cfg.Server;
    s.Format = first.Format;
    s.Bitrate = first.Bitrate;
    s.TLS = first.TLS;
    s.CAFile = first.CAFile;
    app.mw->server().set(s);
    app.save(app.collect());
    app.st->session->SetOutputs(app.cfg.Server, app.cfg.Outputs);
  };
  window = w;
  refresh();
  w->show();
}

void ServersControl::toggle(size_t index) {
  Session& session = *app.st->session;
  const int i = static_cast<int>(index);
  if (i >= session.OutputCount()) return;
  if (session.Output(i).Active) {
    // Stopping waits for the output's worker: never on this thread.
    app.background([this, i] {
      app.st->session->StopOutput(i);
      app.sync([this] { app.session->updateConnectBtn(); });
    });
    return;
  }
  // Output 1 goes out with the main window's form as it stands.
  app.readServerForm();
  if (i == 0) {
    if (auto checked = CheckServer(app.cfg.Server); !checked) {
      QMessageBox::warning(window ? static_cast<QWidget*>(window) : app.mw, "Zorzalcast", q(checked.error().text));
      return;
    }
    app.save(app.collect());
  }
  session.SetOutputs(app.cfg.Server, app.cfg.Outputs);
  if (auto started = session.StartOutput(i); !started) {
    QMessageBox::warning(window ? static_cast<QWidget*>(window) : app.mw, "Zorzalcast", q(started.error().text));
    return;
  }
  app.session->updateConnectBtn();
}

void ServersControl::refresh() {
  if (!window || !window->isVisible()) return;
  const Session& session = *app.st->session;
  std::vector<OutputRowState> rows;
  for (int i = 0; i < session.OutputCount(); ++i) rows.push_back(rowState(session.Output(i)));
  window->showStates(rows);
}

void ServersControl::applyTheme() {
  if (window) window->applyTheme();
}

// With more than one output: how many are on air, their listeners (-1
// when no server said), and the longest time on air among them.
ServersControl::OnAir ServersControl::onAirOutputs() const {
  const Session& session = *app.st->session;
  OnAir air;
  air.total = session.OutputCount();
  if (air.total < 2) return air;
  for (int i = 0; i < air.total; ++i) {
    const OutputStatus s = session.Output(i);
    if (s.State != StreamState::OnAir) continue;
    ++air.count;
    air.longestNs = std::max<int64_t>(air.longestNs, s.OnAir.count());
    if (s.ReadBack.Listeners) air.listeners = std::max(air.listeners, 0) + *s.ReadBack.Listeners;
  }
  return air;
}

QString ServersControl::summary() const {
  const OnAir air = onAirOutputs();
  return air.total < 2 ? QString() : outputsSummary(air.count, air.total, air.listeners);
}

// A lone output is output 1, whose own state the indicator follows.
bool ServersControl::anyOnAir(int64_t* onAirNs) const {
  const OnAir air = onAirOutputs();
  if (onAirNs) *onAirNs = air.longestNs;
  return air.count > 0;
}

}  // namespace zc
