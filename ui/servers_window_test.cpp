#include "ui/servers_window.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/support/qt_app.h"
#include "ui/controls.h"
#include "ui/look.h"
#include "ui/server_view.h"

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

  struct Case {
    const char* format;
    int bitrate;
    bool tls;
    const char* version;
    const char* want;
  } cases[] = {
      {"mp3", 128, false, "", "MP3 128 kbps"},
      {"opus", 96, true, "TLSv1.3", "Ogg Opus 96 kbps · Cifrada (TLSv1.3)"},
      // Before the encrypted connection is up there is no version to tell.
      {"vorbis", 192, true, "", "Ogg Vorbis 192 kbps · Cifrada"},
      // A value the format does not offer goes out as its default.
      {"opus", 320, false, "", "Ogg Opus 96 kbps"},
  };
  for (const Case& c : cases) {
    ServerConfig out = server("radio.ejemplo.com", "/x", c.bitrate);
    out.Format = c.format;
    out.TLS = c.tls;
    EXPECT_EQ(outputFormat(out, c.version), QString::fromUtf8(c.want));
  }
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
  // Output 1 is always part of a broadcast and edited mostly in the main
  // window: no switch, no removal; "Editar…" is for its format and encryption.
  EXPECT_EQ(first->findChild<Toggle*>(), nullptr);
  EXPECT_EQ(buttonIn(first, "Quitar"), nullptr);
  ASSERT_NE(buttonIn(first, QString::fromUtf8("Editar…")), nullptr);
  EXPECT_EQ(buttonIn(first, QString::fromUtf8("Editar…"))->accessibleName(), QString("Editar el servidor 1"));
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
  OutputRowState encrypted;
  encrypted.state = "AL AIRE";
  encrypted.online = true;
  encrypted.active = true;
  encrypted.tls = "TLSv1.3";
  OutputRowState failed;
  failed.state = "Error: usuario o contraseña incorrectos";
  failed.notice = "declara <charset>UTF-8</charset> en el punto de montaje";
  w.showStates({encrypted, running, failed});
  EXPECT_EQ(labelIn(first, "Formato del servidor 1"), QString::fromUtf8("MP3 128 kbps · Cifrada (TLSv1.3)"));
  EXPECT_EQ(labelIn(second, "Formato del servidor 2"), QString::fromUtf8("MP3 64 kbps"));
  EXPECT_FALSE(buttonIn(first, QString::fromUtf8("Editar…"))->isEnabled());
  bool encryptedNamed = false;
  for (QLabel* l : first->findChildren<QLabel*>())
    encryptedNamed |= l->accessibleName() == QString::fromUtf8("Estado del servidor 1: ● AL AIRE, cifrada TLSv1.3");
  EXPECT_TRUE(encryptedNamed);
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

// The form's widgets by accessible name.
template <typename W>
W* named(QWidget* form, const QString& name) {
  for (W* w : form->findChildren<W*>())
    if (w->accessibleName() == name) return w;
  return nullptr;
}

bool itemEnabled(QComboBox* combo, int row) {
  auto* model = qobject_cast<QStandardItemModel*>(combo->model());
  return model && model->item(row) && model->item(row)->isEnabled();
}

// Shoutcast v1 carries plain MP3: the Ogg formats and encryption are
// disabled there, and nothing chosen for Icecast is lost by looking.
TEST(OutputForm, ShoutcastTakesPlainMp3Only) {
  test::qtApp();
  Look look;
  OutputConfig o{server("radio2.ejemplo.com", "/movil", 96), true};
  o.Server.Format = "opus";
  o.Server.TLS = true;
  o.Server.CAFile = "/etc/radio/ca.pem";
  OutputForm form(look, o, "Servidor 2", nullptr);
  EXPECT_EQ(form.get(), o);
  auto* kind = named<QComboBox>(&form, "Tipo");
  auto* format = named<QComboBox>(&form, "Formato");
  auto* tls = named<Toggle>(&form, QString::fromUtf8("Conexión cifrada (TLS)"));
  auto* ca = named<QLineEdit>(&form, "Autoridad (CA)");
  ASSERT_TRUE(kind && format && tls && ca);
  EXPECT_TRUE(itemEnabled(format, 1) && itemEnabled(format, 2));
  EXPECT_TRUE(ca->isEnabled());

  kind->setCurrentIndex(1);
  EXPECT_EQ(format->currentText(), "MP3");
  EXPECT_FALSE(itemEnabled(format, 1) || itemEnabled(format, 2));
  EXPECT_TRUE(itemEnabled(format, 0));
  EXPECT_FALSE(format->itemData(2, Qt::ToolTipRole).toString().isEmpty());
  EXPECT_FALSE(tls->isEnabled());
  EXPECT_FALSE(tls->toolTip().isEmpty());
  EXPECT_FALSE(ca->isEnabled());
  // Its accessible press is as dead as the mouse's.
  QAccessible::queryAccessibleInterface(tls)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_TRUE(tls->On);
  OutputConfig got = form.get();
  EXPECT_EQ(got.Server.Kind, "shoutcast");
  EXPECT_EQ(got.Server.Format, "mp3");
  EXPECT_EQ(got.Server.Bitrate, 96);
  EXPECT_FALSE(got.Server.TLS);
  EXPECT_EQ(got.Server.CAFile, "/etc/radio/ca.pem");

  // Back to Icecast: the formats open again, the encryption is as it was.
  kind->setCurrentIndex(0);
  EXPECT_TRUE(itemEnabled(format, 2));
  EXPECT_TRUE(tls->isEnabled() && ca->isEnabled());
  got = form.get();
  EXPECT_TRUE(got.Server.TLS);
  EXPECT_EQ(got.Server.Format, "mp3");
  tls->click();
  EXPECT_FALSE(ca->isEnabled());
  EXPECT_FALSE(form.get().Server.TLS);
}

// Each format lists its own qualities; a quality the new format offers
// stays, any other becomes that format's default.
TEST(OutputForm, SwitchingFormatKeepsTheQualityItOffers) {
  test::qtApp();
  Look look;
  struct Case {
    const char* from;
    int kbps;
    const char* to;
    int want;
    int rows;
  } cases[] = {
      {"mp3", 192, "opus", 192, 8},    {"mp3", 320, "opus", 96, 8},  {"opus", 32, "vorbis", 128, 10},
      {"vorbis", 80, "mp3", 128, 6},   {"opus", 64, "mp3", 64, 6},   {"vorbis", 320, "mp3", 320, 6},
  };
  for (const Case& c : cases) {
    OutputConfig o{server("radio2.ejemplo.com", "/movil", c.kbps), true};
    o.Server.Format = c.from;
    OutputForm form(look, o, "Servidor 2", nullptr);
    auto* format = named<QComboBox>(&form, "Formato");
    auto* quality = named<QComboBox>(&form, "Calidad");
    ASSERT_TRUE(format && quality);
    format->setCurrentIndex(format->findData(QString(c.to)));
    EXPECT_EQ(quality->count(), c.rows) << c.from << " → " << c.to;
    const OutputConfig got = form.get();
    EXPECT_EQ(got.Server.Format, c.to);
    EXPECT_EQ(got.Server.Bitrate, c.want) << c.from << " " << c.kbps << " → " << c.to;
  }
}

// Output 1's own form shows only what goes out and how; everything else of
// it comes back as the main window's form holds it at that moment.
TEST(OutputForm, OutputOneIsEditedWithWhatTheMainFormHoldsNow) {
  test::qtApp();
  Look look;
  ServersWindow w(look, nullptr);
  w.setOutputs(server("viejo.ejemplo.com", "/stream"), {});
  ServerConfig current = server("nuevo.ejemplo.com", "/principal", 192);
  current.Genre = "Tango";
  w.readFirst = [&] { return current; };
  std::vector<ServerConfig> reported;
  w.firstChanged = [&](const ServerConfig& s) { reported.push_back(s); };
  QString seen;
  QTimer::singleShot(0, [&] {
    auto* form = dynamic_cast<OutputForm*>(QApplication::activeModalWidget());
    if (!form) return;
    seen = form->windowTitle();
    EXPECT_EQ(named<QLineEdit>(form, "Servidor"), nullptr);
    EXPECT_EQ(named<QComboBox>(form, "Tipo"), nullptr);
    auto* format = named<QComboBox>(form, "Formato");
    format->setCurrentIndex(format->findData(QString("vorbis")));
    named<Toggle>(form, QString::fromUtf8("Conexión cifrada (TLS)"))->click();
    named<QLineEdit>(form, "Autoridad (CA)")->setText(" /home/yo/ca.pem ");
    form->accept();
  });
  buttonIn(rowBox(w, 0), QString::fromUtf8("Editar…"))->click();
  EXPECT_EQ(seen, "Servidor 1");
  ASSERT_EQ(reported.size(), 1u);
  ServerConfig want = current;
  want.Format = "vorbis";
  want.TLS = true;
  want.CAFile = "/home/yo/ca.pem";
  EXPECT_EQ(reported[0], want);
  EXPECT_EQ(labelIn(rowBox(w, 0), "Formato del servidor 1"), QString::fromUtf8("Ogg Vorbis 192 kbps · Cifrada"));
  ASSERT_NE(rowBox(w, 0), nullptr);
  EXPECT_EQ(rowBox(w, 0)->title(), QString("Servidor 1: nuevo.ejemplo.com:8000/principal"));
}

// The main window's form shows MP3's table for MP3 and the format's own
// list otherwise, and hands back what it does not show as it was given.
TEST(ServerView, CarriesFormatAndEncryptionThrough) {
  test::qtApp();
  Look look;
  ServerView view(look);
  auto* quality = named<QComboBox>(&view, "Calidad");
  auto* kind = named<QComboBox>(&view, "Tipo");
  ASSERT_TRUE(quality && kind);
  const int mp3Rows = quality->count();
  EXPECT_EQ(mp3Rows, 6);

  ServerConfig s = server("radio.ejemplo.com", "/stream", 64);
  s.Format = "opus";
  s.TLS = true;
  s.CAFile = "/etc/radio/ca.pem";
  s.Genre = "Jazz";
  view.set(s);
  EXPECT_EQ(view.get(), s);
  EXPECT_EQ(quality->count(), 8);
  EXPECT_EQ(quality->currentText(), "64 kbps");
  EXPECT_EQ(view.bitrate(), 64);

  // Turned into Shoutcast here, it goes out as plain MP3; turned back, as
  // it was chosen.
  kind->setCurrentIndex(1);
  EXPECT_EQ(quality->count(), mp3Rows);
  ServerConfig got = view.get();
  EXPECT_EQ(got.Format, "mp3");
  EXPECT_FALSE(got.TLS);
  EXPECT_EQ(got.Bitrate, 64);
  kind->setCurrentIndex(0);
  EXPECT_EQ(view.get(), s);

  ServerConfig plain = server("radio.ejemplo.com", "/stream", 320);
  view.set(plain);
  EXPECT_EQ(quality->count(), mp3Rows);
  EXPECT_EQ(view.get(), plain);
}

}  // namespace
}  // namespace zc
