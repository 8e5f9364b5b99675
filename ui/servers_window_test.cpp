#include "ui/servers_window.h"

#include <QAccessible>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "tests/support/qt_app.h"
#include "ui/controls.h"
#include "ui/look.h"

namespace zc {
namespace {

ServerConfig server(const std::string& host, const std::string& mount, int bitrate = 128) {
  ServerConfig s;
  s.Host = host;
  s.Mount = mount;
  s.Bitrate = bitrate;
  s.Password = "secreta";
  return s;
}

QGroupBox* rowBox(ServersWindow& w, int index) {
  const auto boxes = w.findChildren<QGroupBox*>();
  for (QGroupBox* b : boxes)
    if (b->title().startsWith(QString("Servidor %1:").arg(index + 1))) return b;
  return nullptr;
}

QPushButton* buttonIn(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// The text of the label whose accessible name or description starts with
// `name`.
QString labelIn(QWidget* w, const QString& name) {
  for (auto* l : w->findChildren<QLabel*>())
    if (l->accessibleName().startsWith(name) || l->accessibleDescription() == name) return l->text();
  return {};
}

TEST(ServersWindow, RowTextsSayWhatTheServerSaid) {
  EXPECT_EQ(outputLabel(server("radio.ejemplo.com", "movil")), "radio.ejemplo.com:8000/movil");
  ServerConfig sc = server(" 10.0.0.2 ", "/ignorado");
  sc.Kind = "shoutcast";
  sc.Port = 8010;
  EXPECT_EQ(outputLabel(sc), "10.0.0.2:8010");
  EXPECT_EQ(outputLabel(server("", "")), "(sin servidor):8000/stream");

  OutputRowState off;
  EXPECT_EQ(outputDetails(off), QString::fromUtf8("Fuera del aire · 0.0 MB · Oyentes — · Título: —"));
  OutputRowState on;
  on.online = true;
  on.onAirNs = 3'725'000'000'000;
  on.bytes = 3'210'000;
  on.listeners = 1;
  on.peak = 5;
  on.titleBack = "Ñandú — Canción";
  EXPECT_EQ(outputDetails(on), QString::fromUtf8("Al aire 1:02:05 · 3.2 MB · 1 oyente (máx. 5) · Título: Ñandú — Canción"));
}

// One row per output, each named for a screen reader; the switches, "Quitar"
// and the connect buttons act on their own output.
TEST(ServersWindow, EachOutputHasItsRowAndItsButtonsActOnIt) {
  test::qtApp();
  Look look;
  ServersWindow w(look, nullptr);
  std::vector<OutputConfig> changed;
  int changes = 0;
  std::vector<size_t> toggled;
  w.changed = [&](const std::vector<OutputConfig>& rest) {
    changed = rest;
    ++changes;
  };
  w.toggleConnection = [&](size_t i) { toggled.push_back(i); };
  std::vector<OutputConfig> rest{{server("radio2.ejemplo.com", "/movil", 64), true},
                                 {server("radio3.ejemplo.com", "/alta", 320), false}};
  w.setOutputs(server("radio.ejemplo.com", "/stream"), rest);

  QGroupBox* first = rowBox(w, 0);
  QGroupBox* second = rowBox(w, 1);
  QGroupBox* third = rowBox(w, 2);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(second->accessibleName(), QString("Servidor 2: radio2.ejemplo.com:8000/movil"));
  // Output 1 is edited in the main window: no switch, no edit, no removal.
  EXPECT_EQ(first->findChild<Toggle*>(), nullptr);
  EXPECT_EQ(buttonIn(first, QString::fromUtf8("Editar…")), nullptr);
  ASSERT_NE(third->findChild<Toggle*>(), nullptr);
  EXPECT_FALSE(third->findChild<Toggle*>()->On);

  for (QWidget* c : w.findChildren<QWidget*>()) {
    if (!qobject_cast<QPushButton*>(c) && !qobject_cast<Toggle*>(c) && !qobject_cast<QGroupBox*>(c)) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << c->metaObject()->className();
  }

  buttonIn(third, "Conectar")->click();
  buttonIn(first, "Conectar")->click();
  EXPECT_EQ(toggled, (std::vector<size_t>{2, 0}));

  third->findChild<Toggle*>()->click();
  ASSERT_EQ(changes, 1);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_TRUE(changed[1].On);

  // A running output keeps its settings: no editing or removal until it stops.
  OutputRowState running;
  running.state = "Reconectando…";
  running.active = true;
  OutputRowState failed;
  failed.state = "Error: usuario o contraseña incorrectos";
  failed.notice = "declara <charset>UTF-8</charset> en el punto de montaje";
  w.showStates({OutputRowState{}, running, failed});
  EXPECT_EQ(labelIn(second, "Estado del servidor 2"), QString::fromUtf8("Reconectando…"));
  // A screen reader hears which output and its state in one name.
  bool named = false;
  for (QLabel* l : second->findChildren<QLabel*>())
    named |= l->accessibleName() == QString::fromUtf8("Estado del servidor 2: Reconectando…");
  EXPECT_TRUE(named);
  ASSERT_NE(buttonIn(second, "Desconectar"), nullptr);
  EXPECT_EQ(buttonIn(second, "Desconectar")->accessibleName(), QString("Desconectar el servidor 2"));
  EXPECT_FALSE(buttonIn(second, QString::fromUtf8("Editar…"))->isEnabled());
  EXPECT_TRUE(buttonIn(third, QString::fromUtf8("Editar…"))->isEnabled());
  // None is removed while one runs: the others would move under it.
  EXPECT_FALSE(buttonIn(third, "Quitar")->isEnabled());
  EXPECT_EQ(labelIn(third, "Estado del servidor 3"), QString::fromUtf8("Error: usuario o contraseña incorrectos"));
  EXPECT_EQ(labelIn(third, "Aviso del servidor 3"), QString::fromUtf8("declara <charset>UTF-8</charset> en el punto de montaje"));

  running.active = false;
  running.state = "Apagado";
  w.showStates({OutputRowState{}, running, failed});
  ASSERT_TRUE(buttonIn(third, "Quitar")->isEnabled());
  buttonIn(third, "Quitar")->click();
  EXPECT_EQ(changes, 2);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].Server.Host, "radio2.ejemplo.com");
  EXPECT_EQ(rowBox(w, 2), nullptr);
  // The second row kept its state across the rebuild.
  EXPECT_EQ(labelIn(rowBox(w, 1), "Estado del servidor 2"), QString::fromUtf8("Apagado"));
}

TEST(ServersWindow, NoMoreThanEightOutputs) {
  test::qtApp();
  Look look;
  ServersWindow w(look, nullptr);
  std::vector<OutputConfig> rest(kMaxOutputs - 2, OutputConfig{server("otro.ejemplo.com", "/x"), true});
  w.setOutputs(server("radio.ejemplo.com", "/stream"), rest);
  QPushButton* add = buttonIn(&w, QString::fromUtf8("Añadir servidor…"));
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(add->isEnabled());
  rest.push_back(rest.back());
  w.setOutputs(server("radio.ejemplo.com", "/stream"), rest);
  EXPECT_FALSE(add->isEnabled());
}

TEST(ServersWindow, TheFormReturnsEveryFieldTrimmed) {
  test::qtApp();
  Look look;
  OutputConfig o{server("radio2.ejemplo.com", "/movil", 64), false};
  o.Server.Genre = "Tango";
  o.Server.Reconnect = false;
  OutputForm form(look, o, "Servidor 2", nullptr);
  EXPECT_EQ(form.get(), o);
  for (QLineEdit* e : form.findChildren<QLineEdit*>()) {
    if (e->accessibleName() == "Servidor") e->setText("  nuevo.ejemplo.com ");
    if (e->accessibleName() == QString::fromUtf8("Género")) e->setText(" Rock ");
  }
  form.findChild<QSpinBox*>()->setValue(8443);
  const OutputConfig got = form.get();
  EXPECT_EQ(got.Server.Host, "nuevo.ejemplo.com");
  EXPECT_EQ(got.Server.Genre, "Rock");
  EXPECT_EQ(got.Server.Port, 8443);
  EXPECT_EQ(got.Server.Password, "secreta");
  EXPECT_FALSE(got.On);
}

}  // namespace
}  // namespace zc
