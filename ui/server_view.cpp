/*
 * Shows one ServerConfig as an editable form, with an on-air indicator and a connect button under
 * it. set() keeps the whole config in shown and fills the fields; get() starts from that copy and
 * lays the fields over it, so what has no field comes back as it was given. Button presses, kind
 * changes and the painted state go through the callbacks in cb, which are looked up at the moment
 * of use, so they may be installed or replaced after construction. The quality list depends on the
 * kind and is refilled when the kind changes.
 */
#include "ui/server_view.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>

#include "common/text.h"
#include "ui/controls.h"
#include "ui/form_kit.h"
#include "ui/look.h"
#include "ui/status.h"

namespace zc {

namespace {

// Dead air outranks every other state: it is what the presenter must see.
QString shownText(const OnAirState& s) {
  // A silence of 0 ns already counts as an alarm; only a negative silentNs means there is none.
  return s.silentNs >= 0 ? deadAirText(s.silentNs) : onAirText(s.online, s.text, s.onAirNs);
}

}  // namespace

ServerView::ServerView(Look& lookRef) : look(lookRef) {
  auto* grid = new QGridLayout(this);
  grid->setHorizontalSpacing(look.px(6));
  grid->setVerticalSpacing(look.px(kRowGap));

  kind = new QComboBox;
  kind->addItems({"Icecast", "Shoutcast"});
  kind->setAccessibleName("Tipo");
  quality = shrinkingCombo("Calidad");
  // MP3 at 128 kbps stands here until set() brings a configuration.
  fillBitrates(quality, "mp3", 128);
  // Connected only after addItems: the first item put into an empty combo box already changes its
  // index, and quality did not exist at that point.
  connect(kind, &QComboBox::currentIndexChanged, this, [this] {
    // Shoutcast takes MP3 alone: the list follows the kind as it is chosen.
    fillBitrates(quality, format(), chosenBitrate(quality));
    if (cb.kindChanged) cb.kindChanged();
  });
  host = lineEdit("radio.ejemplo.com", "Servidor");
  port = new QSpinBox;
  port->setRange(1, 65534);
  port->setAccessibleName("Puerto");
  mount = lineEdit("/stream", "Montaje");
  user = lineEdit("source", "Usuario");
  password = lineEdit("", QString::fromUtf8("Contraseña"));
  password->setEchoMode(QLineEdit::Password);
  name = lineEdit("Mi Radio", "Nombre");
  // A screen reader says the grey cue right after the field, where it
  // sounds like what is typed there: say it as the example it is.
  for (QLineEdit* e : {host, mount, user, name})
    e->setAccessibleDescription(QString::fromUtf8("Ejemplo: ") + e->placeholderText());

  const std::pair<const char*, QWidget*> cells[4][2] = {
      {{"Tipo", kind}, {"Calidad", quality}},
      {{"Servidor", host}, {"Puerto", port}},
      {{"Montaje", mount}, {"Usuario", user}},
      {{"Contraseña", password}, {"Nombre", name}},
  };
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 2; ++c) {
      const auto& [text, widget] = cells[r][c];
      // Labels take the even columns and fields the odd ones: c = 1 puts the label in column 2 and
      // its field in column 3. The stretch set below goes to columns 1 and 3, so extra width
      // widens the fields and not the labels.
      grid->addWidget(buddyLabel(QString::fromUtf8(text), widget), r, 2 * c);
      widget->setFixedHeight(look.px(kControlHeight));
      grid->addWidget(widget, r, 2 * c + 1);
    }
  }
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  reconnect = new Toggle(look, QString::fromUtf8("Reconectar automáticamente"), true);
  reconnect->setFixedHeight(look.px(22));
  grid->addWidget(reconnect, 4, 0, 1, 3);
  // The other outputs live in a window of their own; this form stays output 1.
  serversButton = new QPushButton(QString::fromUtf8("Servidores…"));
  serversButton->setAccessibleName("Servidores");
  serversButton->setAccessibleDescription(
      QString::fromUtf8("Abre la lista de servidores: añadir otros, su estado y sus oyentes"));
  serversButton->setToolTip(QString::fromUtf8("Todos los servidores: añadir otros, su estado y sus oyentes"));
  serversButton->setAutoDefault(false);
  serversButton->setFixedHeight(look.px(kControlHeight));
  connect(serversButton, &QPushButton::clicked, this, [this] {
    if (cb.openServers) cb.openServers();
  });
  grid->addWidget(serversButton, 4, 3, Qt::AlignRight);

  auto* rowWidget = new QWidget;
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(look.px(8));
  row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  onAir = new Canvas(look, "Estado del aire", QAccessible::StaticText);
  onAir->paint = [this](QPainter& p, const QRect& r) { paintOnAir(p, r); };
  // Built from the same shownText as the painted text, so what is spoken and what is seen use the
  // same words. Without a callback a default OnAirState stands in.
  onAir->valueText = [this] {
    const OnAirState s = cb.onAir ? cb.onAir() : OnAirState{};
    return shownText(s);
  };
  connectButton = new ConnButton(look);
  connectButton->active = [this] { return cb.streaming && cb.streaming(); };
  connectButton->action = [this] {
    if (cb.connect) cb.connect();
  };
  connectButton->setToolTip("Conectar o desconectar del servidor");
  for (QWidget* w : {static_cast<QWidget*>(onAir), static_cast<QWidget*>(connectButton)}) {
    w->setFixedHeight(look.px(42));
    row->addWidget(w, 1);
  }
  grid->addWidget(rowWidget, 5, 0, 1, 4);
  grid->setContentsMargins(0, 0, 0, 0);
}

void ServerView::setCallbacks(Callbacks callbacks) { cb = std::move(callbacks); }

void ServerView::set(const ServerConfig& server) {
  // Replaced before any field is touched, because format(), used below and by the kind's handler,
  // reads shown.
  shown = server;
  reconnect->Set(server.Reconnect);
  // If this changes the index, the handler from the constructor runs at once: it refills the list
  // around the old bitrate and calls cb.kindChanged. The fillBitrates below has to come after it,
  // to end on the bitrate of server.
  kind->setCurrentIndex(server.Kind == "shoutcast" ? 1 : 0);
  fillBitrates(quality, format(), server.Bitrate);
  host->setText(QString::fromStdString(server.Host));
  mount->setText(QString::fromStdString(server.Mount));
  user->setText(QString::fromStdString(server.User));
  password->setText(QString::fromStdString(server.Password));
  name->setText(QString::fromStdString(server.Name));
  port->setValue(server.Port);
}

// The format is chosen in the "Servidores" window; turning output 1 into a
// Shoutcast one here takes it back to plain MP3 (all Shoutcast v1 speaks),
// and turning it back restores what was chosen.
std::string ServerView::format() const {
  // With an Ogg format on Icecast in shown, choosing Shoutcast gives "mp3" and choosing Icecast
  // again gives the Ogg format, since shown itself is not altered. When shown is a Shoutcast
  // output already, its own Format is returned for either choice.
  return kind->currentIndex() == 1 && shown.Kind != "shoutcast" ? std::string("mp3") : shown.Format;
}

ServerConfig ServerView::get() const {
  ServerConfig s = shown;
  s.Kind = kind->currentIndex() == 1 ? "shoutcast" : "icecast";
  // Encryption is dropped only when the form turns another kind into Shoutcast; otherwise TLS
  // stays as set() brought it, as the form has no switch for it.
  if (s.Kind != shown.Kind && s.Kind == "shoutcast") s.TLS = false;
  s.Format = format();
  s.Host = trimSpace(host->text().toStdString());
  s.Mount = trimSpace(mount->text().toStdString());
  s.User = trimSpace(user->text().toStdString());
  s.Name = trimSpace(name->text().toStdString());
  // Taken as typed, since a space may belong to a password; the texts above are trimmed.
  s.Password = password->text().toStdString();
  s.Port = port->value();
  s.Reconnect = reconnect->On;
  // With nothing chosen bitrate() is 0, and the bitrate given to set() stands.
  if (const int kbps = bitrate(); kbps > 0) s.Bitrate = kbps;
  return s;
}

int ServerView::bitrate() const { return chosenBitrate(quality); }

void ServerView::setStreaming(bool active) {
  connectButton->update();
  // The reconnect switch and the "Servidores…" button are not in this list and stay usable while
  // streaming. Mount and user follow below with a second condition, or stopping a Shoutcast stream
  // would unlock them too.
  for (QWidget* w : std::initializer_list<QWidget*>{kind, quality, host, port, password, name}) w->setEnabled(!active);
  const bool icecast = kind->currentIndex() == 0;
  mount->setEnabled(!active && icecast);
  user->setEnabled(!active && icecast);
}

void ServerView::onAirChanged() { onAir->update(); }

void ServerView::repaintState() {
  onAir->update();
  connectButton->update();
  onAir->notifyValueText();
}

void ServerView::paintOnAir(QPainter& p, const QRect& r) {
  // Read once for the whole painting, so that the colour and the text belong to the same state.
  const OnAirState s = cb.onAir ? cb.onAir() : OnAirState{};
  // The rounded rectangle leaves the corners open, so the panel's colour goes under it first.
  p.fillRect(r, look.brush(look.th.Panel));
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(look.brush(s.silentNs >= 0 ? deadAirColour() : onAirColour(s.online, s.text, look.th)));
  p.drawRoundedRect(r, look.px(8), look.px(8));
  QFont font = look.fontBig;
  const QString text = shownText(s);
  p.setPen(Qt::white);
  // A long state ("ERROR: USUARIO O CONTRASEÑA INCORRECTOS", the alarm's
  // count past the hour) is shown whole: a little smaller on one line, else
  // on two lines, and only what still does not fit ends in "…".
  const QRect box = r.adjusted(look.px(6), 0, -look.px(6), 0);
  // Measured for the device being painted on, so the answer holds at its resolution. The flags
  // must be those the text is then drawn with.
  auto fits = [&](const QFont& f, int flags) {
    const QRect need = QFontMetrics(f, p.device()).boundingRect(box, flags, text);
    return need.width() <= box.width() && need.height() <= box.height();
  };
  // Up to three steps of 8 %, ending at the first size that fits: a 10 pt font can go down to
  // about 7.8 pt (0.92 three times).
  for (int i = 0; i < 3 && !fits(font, Qt::AlignCenter | Qt::TextSingleLine); ++i)
    font.setPointSizeF(font.pointSizeF() * 0.92);
  if (fits(font, Qt::AlignCenter | Qt::TextSingleLine)) {
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
    return;
  }
  // Goes on from the size reached above rather than from fontBig: four more steps take the same 10
  // pt font down to about 5.6 pt.
  for (int i = 0; i < 4 && !fits(font, Qt::AlignCenter | Qt::TextWordWrap); ++i)
    font.setPointSizeF(font.pointSizeF() * 0.92);
  p.setFont(font);
  if (fits(font, Qt::AlignCenter | Qt::TextWordWrap)) {
    p.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, text);
    return;
  }
  // Uses the metrics of the font set above, so the cut is worked out at the smallest size tried.
  p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, p.fontMetrics().elidedText(text, Qt::ElideRight, box.width()));
}

}  // namespace zc
