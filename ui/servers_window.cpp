/*
 * Lists the outputs in a dialog, one row each, and edits one at a time in a modal form. Output 1
 * is kept in first_, the others in rest_; rows_ and states_ count output 1 as index 0, so index i
 * there is rest_[i - 1]. Adding, editing or removing updates these, reports through changed
 * (firstChanged for output 1) and rebuilds the rows; the on switch reports without a rebuild.
 * Running states come in through showStates() and are kept for the next rebuild. OutputForm works
 * on a copy, which its caller takes with get() only once accepted.
 */
#include "ui/servers_window.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

#include "common/bitrate.h"
#include "common/text.h"
#include "ui/controls.h"
#include "ui/form_kit.h"
#include "ui/format.h"
#include "ui/look.h"
#include "ui/status.h"
#include "ui/theme_apply.h"

namespace zc {

// The defaults are for display only and are not written back to the config. Host "radio", port
// 8000 and mount "vivo" give "radio:8000/vivo"; an empty mount shows as "/stream", and for
// Shoutcast the label ends after the port.
std::string outputLabel(const ServerConfig& server) {
  std::string host(trimSpace(server.Host));
  if (host.empty()) host = "(sin servidor)";
  std::string label = host + ":" + std::to_string(server.Port);
  if (server.Kind != "shoutcast") {
    std::string mount(trimSpace(server.Mount));
    if (mount.empty()) mount = "/stream";
    if (mount.front() != '/') mount.insert(mount.begin(), '/');
    label += mount;
  }
  return label;
}

// A negative listeners means the number is not known: a dash is shown and the peak is left out
// with it. A negative peak is left out on its own.
QString outputDetails(const OutputRowState& s) {
  const QString dot = QString::fromUtf8(" · ");
  const QString dash = QString::fromUtf8("—");
  QString text = s.online ? "Al aire " + fmtDur(s.onAirNs) : QString::fromUtf8("Fuera del aire");
  // Decimal megabytes: 2 500 000 bytes read "2.5 MB".
  text += dot + QString::asprintf("%.1f MB", static_cast<double>(s.bytes) / 1000000.0);
  if (s.listeners < 0) {
    text += dot + "Oyentes " + dash;
  } else {
    text += dot + QString::number(s.listeners) + (s.listeners == 1 ? " oyente" : " oyentes");
    if (s.peak >= 0) text += QString::fromUtf8(" (máx. %1)").arg(s.peak);
  }
  text += dot + QString::fromUtf8("Título: ") + (s.titleBack.empty() ? dash : q(s.titleBack));
  return text;
}

// tls describes the encryption in use and wins when it is not empty; without it the text says no
// more than that the config asks for encryption. Format and bitrate go through their validators
// first, so a config with an unusable value still gets a readable line.
QString outputFormat(const ServerConfig& server, const std::string& tls) {
  const std::string format = validFormat(server.Format);
  QString text = q(formatName(format)) + QString(" %1 kbps").arg(validBitrateFor(format, server.Bitrate));
  if (!tls.empty())
    text += QString::fromUtf8(" · Cifrada (") + q(tls) + ")";
  else if (server.TLS)
    text += QString::fromUtf8(" · Cifrada");
  return text;
}

namespace {

// Every row has the same buttons: each is named with its output's number,
// so a screen reader (and a search by name) tells them apart.
QPushButton* rowButton(const QString& text, const QString& name, const QString& description) {
  auto* b = new QPushButton(text);
  b->setAccessibleName(name);
  b->setAccessibleDescription(description);
  // In a dialog push buttons are auto-default, so Enter in another control could press one of
  // them; the buttons of this window all switch that off.
  b->setAutoDefault(false);
  return b;
}

QString rowTitle(size_t index, const ServerConfig& server) {
  // The label is appended after arg() has run, so a "%" sequence in a host or mount is left as it
  // is. The number counts from 1: index 0 is "Servidor 1".
  return QString::fromUtf8("Servidor %1: ").arg(index + 1) + q(outputLabel(server));
}

}  // namespace

ServersWindow::ServersWindow(Look& lookRef, QWidget* parent) : QDialog(parent), look(lookRef) {
  setWindowTitle("Servidores");
  setAccessibleName("Servidores");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(look.px(14), look.px(12), look.px(14), look.px(12));
  v->setSpacing(look.px(8));

  auto* intro = new QLabel(QString::fromUtf8(
      "El programa sale a cada servidor encendido al pulsar CONECTAR. El servidor 1 se edita en la ventana "
      "principal; su formato y su cifrado, aquí."));
  intro->setWordWrap(true);
  v->addWidget(intro);

  // Eight rows do not fit a small screen: they scroll, the buttons stay.
  auto* list = new QWidget;
  rowsLayout = new QVBoxLayout(list);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  rowsLayout->setSpacing(look.px(6));
  scroll = new QScrollArea;
  scroll->setWidget(list);
  // With no horizontal bar, a row has to fit the width there is; the long labels in makeRow wrap
  // for that reason.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the list follow the width of the scroll area, which the word wrap in the rows depends on.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setAccessibleName("Lista de servidores");
  v->addWidget(scroll, 1);

  auto* buttons = new QDialogButtonBox;
  addButton = buttons->addButton(QString::fromUtf8("Añadir servidor…"), QDialogButtonBox::ActionRole);
  addButton->setAccessibleName(QString::fromUtf8("Añadir servidor"));
  addButton->setAutoDefault(false);
  QPushButton* close = buttons->addButton("Cerrar", QDialogButtonBox::RejectRole);
  close->setAutoDefault(false);
  connect(addButton, &QPushButton::clicked, this, [this] { add(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  v->addWidget(buttons);

  setMinimumWidth(look.px(700));
  // No rows exist yet, so this themes the frame only; rebuild() draws the rows' states when
  // setOutputs() brings them.
  applyTheme();
}

void ServersWindow::applyTheme() {
  themeFormDialog(this, look.th);
  // The state's colour is the theme's: painted again from what it shows.
  for (Row& row : rows_) {
    // A copy, because showState takes its state by reference: passing row.shown itself would hand
    // over the text cleared on the next line. An empty shown.state makes showState draw even
    // though nothing else changed.
    const OutputRowState s = row.shown;
    row.shown.state.clear();
    showState(row, s);
  }
}

void ServersWindow::setOutputs(const ServerConfig& first, const std::vector<OutputConfig>& rest) {
  first_ = first;
  rest_ = rest;
  rebuild();
}

// Makes all the rows anew, since their handlers hold the index they were made with and a removal
// shifts the ones behind it. References into rows_ and pointers to the old widgets are dead after
// this call.
void ServersWindow::rebuild() {
  // Deleting a box takes its child widgets with it and drops its item from the layout. The loop
  // below then clears what is left, such as the stretch at the end.
  for (Row& row : rows_) delete row.box;
  rows_.clear();
  while (QLayoutItem* item = rowsLayout->takeAt(0)) delete item;
  // makeRow appends its box to the layout, so the calls have to come in the order of the outputs.
  rows_.push_back(makeRow(0, first_, nullptr));
  // The pointer into rest_ is used only while makeRow runs; the handlers keep the index instead,
  // so a later reallocation of rest_ does not matter to them.
  for (size_t i = 0; i < rest_.size(); ++i) rows_.push_back(makeRow(i + 1, rest_[i].Server, &rest_[i]));
  rowsLayout->addStretch(1);
  // The maximum includes output 1, hence the + 1: were it 8, the button would go off at seven
  // entries in rest_.
  addButton->setEnabled(rest_.size() + 1 < static_cast<size_t>(kMaxOutputs));
  addButton->setToolTip(addButton->isEnabled() ? QString::fromUtf8("Otro servidor al que sale el programa")
                                               : QString::fromUtf8("Ya hay %1 servidores, el máximo").arg(kMaxOutputs));
  // A row beyond the states received so far, such as one just added, starts from a default state.
  for (size_t i = 0; i < rows_.size(); ++i) showState(rows_[i], i < states_.size() ? states_[i] : OutputRowState{});
  fitHeight();
}

// The rows decide the window's height, up to what the screen leaves; more
// rows than that scroll.
void ServersWindow::fitHeight() {
  const QWidget* list = scroll->widget();
  // The vertical bar's width is always taken off, even if no bar is needed in the end: wrapped
  // text in the narrower space can need more lines, and the height must be enough for that case.
  const int bar = scroll->verticalScrollBar()->sizeHint().width();
  // Until the window is visible the scroll area has no laid-out width, so it is worked out from
  // the dialog's: the 28 are the 14 + 14 side margins set in the constructor. At a scale of 1 and
  // the minimum width that is 700 - 28 = 672, less the bar.
  const int width = (isVisible() ? scroll->width() : std::max(minimumWidth(), this->width()) - look.px(28)) - bar;
  int need = list->hasHeightForWidth() ? list->heightForWidth(width) : list->sizeHint().height();
  need += 2 * scroll->frameWidth();
  // At most three fifths of the usable screen height, which leaves room for the introduction and
  // the buttons: 1000 px available allow 600 for the list.
  if (const QScreen* screen = this->screen()) need = std::min(need, screen->availableGeometry().height() * 3 / 5);
  // A minimum height makes adjustSize, which goes by the layout's needs, give the list this much
  // room; it has to be set first.
  scroll->setMinimumHeight(need);
  adjustSize();
}

void ServersWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Measured again, now that the window is visible and the real width of the scroll area counts
  // instead of the estimate.
  fitHeight();
}

// Builds one row and wires its buttons to index, without filling in a state: showState does that
// afterwards. extra is null for output 1, which therefore gets neither an on switch nor a remove
// button, and code that uses row.remove has to test it.
ServersWindow::Row ServersWindow::makeRow(size_t index, const ServerConfig& server, const OutputConfig* extra) {
  Row row;
  row.number = static_cast<int>(index) + 1;
  row.server = server;
  row.shown.state.clear();  // nothing shown yet: the first state is always drawn
  auto* box = new QGroupBox(rowTitle(index, server));
  box->setAccessibleName(rowTitle(index, server));
  row.box = box;
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(look.px(10), look.px(6), look.px(10), look.px(6));
  grid->setHorizontalSpacing(look.px(6));
  grid->setVerticalSpacing(look.px(4));

  const QString number = QString::number(index + 1);
  // The state's name carries its text ("Estado del servidor 2: ● AL AIRE"):
  // a label named otherwise would hide what it says from a screen reader.
  row.state = new QLabel;
  QFont bold = row.state->font();
  bold.setBold(true);
  row.state->setFont(bold);
  row.format = new QLabel;
  row.details = new QLabel;
  row.details->setAccessibleDescription("Detalles del servidor " + number);
  row.details->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row.details->setWordWrap(true);
  row.notice = new QLabel;
  row.notice->setAccessibleDescription("Aviso del servidor " + number);
  row.notice->setWordWrap(true);
  row.notice->setVisible(false);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(look.px(6));
  if (extra) {
    // Writes straight into rest_ at the output's place. No rebuild is needed, as the switch
    // already shows the new value and nothing else in the row depends on it.
    row.on = new Toggle(look, "Encendido", extra->On, [this, index](bool on) {
      rest_[index - 1].On = on;
      emitChanged();
    });
    row.on->setAccessibleName("Servidor " + number + " encendido");
    row.on->setToolTip(QString::fromUtf8("Encendido: CONECTAR también conecta este servidor"));
    row.on->setFixedHeight(look.px(kControlHeight));
    row.on->setMinimumWidth(row.on->sizeHint().width());
    actions->addWidget(row.on);
  }
  actions->addStretch(1);
  row.connect = rowButton("Conectar", "Conectar el servidor " + number,
                          QString::fromUtf8("Conecta o desconecta solo este servidor"));
  // The index handed out counts output 1 as 0, unlike the one edit() takes.
  connect(row.connect, &QPushButton::clicked, this, [this, index] {
    if (toggleConnection) toggleConnection(index);
  });
  actions->addWidget(row.connect);
  row.edit = rowButton(QString::fromUtf8("Editar…"), "Editar el servidor " + number,
                       extra ? QString::fromUtf8("Cambia los datos de este servidor")
                             : QString::fromUtf8("Cambia el formato, la calidad y el cifrado del servidor 1; "
                                                 "lo demás se edita en la ventana principal"));
  // Output 1 is not in rest_ and has its own path; for the others the index is moved down by one.
  connect(row.edit, &QPushButton::clicked, this, [this, index] {
    if (index == 0)
      editFirst();
    else
      edit(index - 1);
  });
  actions->addWidget(row.edit);
  if (extra) {
    row.remove = rowButton("Quitar", "Quitar el servidor " + number, QString::fromUtf8("Quita este servidor de la lista"));
    connect(row.remove, &QPushButton::clicked, this, [this, index] {
      // Config and state are erased together, so that the rows behind keep their own state when
      // they move up. Removing server 3 (index 2) erases rest_[1] and states_[2]; server 4 then
      // becomes number 3 and brings its state along. Both must be done before rebuild(), which
      // pairs them by position.
      rest_.erase(rest_.begin() + static_cast<std::ptrdiff_t>(index - 1));
      // There may be fewer states than rows, in which case this row has none to erase.
      if (index < states_.size()) states_.erase(states_.begin() + static_cast<std::ptrdiff_t>(index));
      emitChanged();
      rebuild();
    });
    actions->addWidget(row.remove);
  }

  auto* head = new QHBoxLayout;
  head->setSpacing(look.px(10));
  head->addWidget(row.state);
  head->addWidget(row.format);
  head->addStretch(1);
  grid->addLayout(head, 0, 0);
  grid->addLayout(actions, 0, 1);
  grid->addWidget(row.details, 1, 0, 1, 2);
  grid->addWidget(row.notice, 2, 0, 1, 2);
  grid->setColumnStretch(0, 1);
  rowsLayout->addWidget(box);
  return row;
}

void ServersWindow::showStates(const std::vector<OutputRowState>& states) {
  // Kept so that a rebuild can fill the new rows at once, without waiting for the next call.
  states_ = states;
  // Rows without a state of their own are set back to the default one rather than left with an old
  // one.
  for (size_t i = 0; i < rows_.size(); ++i) showState(rows_[i], i < states.size() ? states[i] : OutputRowState{});
  // Outputs are counted by their place: none is removed while one runs, or
  // the ones after it would move under their running streams.
  const bool running = std::any_of(states.begin(), states.end(), [](const OutputRowState& s) { return s.active; });
  for (Row& row : rows_)
    if (row.remove) row.remove->setEnabled(!running);
}

// Draws a state into its row, or returns early when nothing visible would change. row.shown holds
// what was last drawn, and an empty state text in it means the row must be drawn whatever the rest
// says.
void ServersWindow::showState(Row& row, const OutputRowState& s) {
  const bool first = row.shown.state.empty();
  // Time and bytes are compared as coarsely as they are displayed, in whole seconds and tenths of
  // a megabyte: 2 430 000 and 2 480 000 bytes both give 24 and cause no redraw. A field added to
  // the row's display has to be added here too, or its changes can go unseen.
  if (!first && row.shown.state == s.state && row.shown.online == s.online && row.shown.active == s.active &&
      row.shown.onAirNs / 1000000000 == s.onAirNs / 1000000000 && row.shown.bytes / 100000 == s.bytes / 100000 &&
      row.shown.listeners == s.listeners && row.shown.peak == s.peak && row.shown.titleBack == s.titleBack &&
      row.shown.notice == s.notice && row.shown.tls == s.tls)
    return;
  row.shown = s;
  // Going by online rather than by the state text gives the on-air wording whatever s.state says.
  const QString state = s.online ? QString::fromUtf8("● AL AIRE") : q(s.state);
  setTextIfChanged(row.state, state);
  // Whether the bytes on the wire are encrypted is part of the state a
  // screen reader hears, not only of the line beside it.
  row.state->setAccessibleName(QString::fromUtf8("Estado del servidor %1: ").arg(row.number) + state +
                               (s.tls.empty() ? QString() : ", cifrada " + q(s.tls)));
  // Put together from the row's own copy of the config, which is renewed only by a rebuild, and
  // from the encryption reported with the state.
  const QString format = outputFormat(row.server, s.tls);
  setTextIfChanged(row.format, format);
  row.format->setAccessibleName(QString::fromUtf8("Formato del servidor %1: ").arg(row.number) + format);
  QPalette muted = row.format->palette();
  muted.setColor(QPalette::WindowText, look.th.Muted);
  row.format->setPalette(muted);
  QPalette pal = row.state->palette();
  // On air, an error, or a text ending in "…" (something in progress) gets the indicator's colour;
  // any other state, such as a plain stop, is muted.
  pal.setColor(QPalette::WindowText, s.online || s.state.rfind("Error", 0) == 0 || s.state.ends_with("…")
                                         ? onAirColour(s.online, s.state, look.th)
                                         : look.th.Muted);
  row.state->setPalette(pal);
  setTextIfChanged(row.details, outputDetails(s));
  setTextIfChanged(row.notice, q(s.notice));
  row.notice->setVisible(!s.notice.empty());
  // Goes by active and not by online, so an output that is still trying to connect can be stopped
  // with the same button.
  setTextIfChanged(row.connect, s.active ? QString("Desconectar") : QString("Conectar"));
  // Taken from the button's text, so the spoken name changes together with what the button does.
  // It is set only when different, because setting an accessible name notifies screen readers, and
  // a row on air is redrawn every second.
  const QString connectName = row.connect->text() + " el servidor " + QString::number(row.number);
  if (row.connect->accessibleName() != connectName) row.connect->setAccessibleName(connectName);
  // Settings of a running output stay as they went out until it stops.
  row.edit->setEnabled(!s.active);
}

void ServersWindow::emitChanged() {
  // Hands over the whole list of further outputs, not just the one that changed. Output 1 is not
  // part of it and goes out through firstChanged.
  if (changed) changed(rest_);
}

void ServersWindow::add() {
  // The button is already off at the maximum; this check keeps the limit for a call from anywhere
  // else.
  if (rest_.size() + 1 >= static_cast<size_t>(kMaxOutputs)) return;
  OutputConfig fresh;
  // A second mount on the same server is the usual case: start from output 1.
  fresh.Server = first_;
  // Mount and password are left for the user to fill in: the mount is what tells the new output
  // from output 1, and a password should not be carried over unasked.
  fresh.Server.Password.clear();
  fresh.Server.Mount.clear();
  // The number is the place the output will get: with one entry in rest_ the new one is server 3.
  // Nothing is stored unless the form is accepted.
  OutputForm form(look, fresh, QString::fromUtf8("Servidor %1").arg(rest_.size() + 2), this);
  if (form.exec() != QDialog::Accepted) return;
  rest_.push_back(form.get());
  emitChanged();
  rebuild();
}

// Output 1's format, quality and encryption; the rest of it stays in the
// main window's form, read afresh since that form may have changed.
void ServersWindow::editFirst() {
  if (readFirst) first_ = readFirst();
  // The true only fills the structure's On: this form has no such switch, and just the Server part
  // of the result is used.
  OutputForm form(look, OutputConfig{first_, true}, "Servidor 1", this, OutputForm::Fields::StreamOnly);
  if (form.exec() != QDialog::Accepted) return;
  // The whole Server can be taken over, because get() leaves what the short form does not show as
  // it was given.
  first_ = form.get().Server;
  if (firstChanged) firstChanged(first_);
  rebuild();
}

void ServersWindow::edit(size_t restIndex) {
  // An index past the end is ignored rather than trusted, as it selects an element directly.
  if (restIndex >= rest_.size()) return;
  OutputForm form(look, rest_[restIndex], QString::fromUtf8("Servidor %1").arg(restIndex + 2), this);
  if (form.exec() != QDialog::Accepted) return;
  rest_[restIndex] = form.get();
  emitChanged();
  rebuild();
}

// With Fields::StreamOnly the widgets for kind, address, login, reconnect and on are not made and
// their pointers stay null; the other methods test for that and fall back on shown. look is used
// only during construction.
OutputForm::OutputForm(Look& look, const OutputConfig& output, const QString& title, QWidget* parent, Fields fields)
    : QDialog(parent), shown(output) {
  setWindowTitle(title);
  setAccessibleName(title);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(look.px(14), look.px(12), look.px(14), look.px(12));
  v->setSpacing(look.px(8));
  const bool all = fields == Fields::All;
  if (!all) {
    auto* intro = new QLabel(QString::fromUtf8(
        "El servidor, el puerto, el montaje y la contraseña de este servidor se editan en la ventana principal."));
    intro->setWordWrap(true);
    v->addWidget(intro);
  }
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(look.px(6));
  grid->setVerticalSpacing(look.px(kRowGap));

  const ServerConfig& s = output.Server;
  // A plain combo box: its model is a QStandardItemModel, whose items can be
  // disabled one by one (the Ogg ones for Shoutcast).
  format = new QComboBox;
  format->setAccessibleName("Formato");
  for (const char* f : kFormats) format->addItem(q(formatName(f)), QString(f));
  // The items carry the format's key as data and its readable name as text, so the search goes by
  // the key. If it is not found, findData gives -1 and max() turns that into the first entry.
  format->setCurrentIndex(std::max(0, format->findData(q(validFormat(s.Format)))));
  quality = shrinkingCombo("Calidad");
  // Needs the format selected above, since chosenFormat() reads it from the combo box.
  fillBitrates(quality, chosenFormat(), s.Bitrate);

  std::vector<std::pair<const char*, QWidget*>> cells;
  if (all) {
    kind = new QComboBox;
    kind->addItems({"Icecast", "Shoutcast"});
    kind->setAccessibleName("Tipo");
    kind->setCurrentIndex(s.Kind == "shoutcast" ? 1 : 0);
    host = lineEdit("radio.ejemplo.com", "Servidor");
    host->setText(q(s.Host));
    port = new QSpinBox;
    port->setRange(1, 65534);
    port->setAccessibleName("Puerto");
    port->setValue(std::clamp(s.Port, 1, 65534));
    mount = lineEdit("/stream", "Montaje");
    mount->setText(q(s.Mount));
    user = lineEdit("source", "Usuario");
    user->setText(q(s.User));
    password = lineEdit("", QString::fromUtf8("Contraseña"));
    password->setEchoMode(QLineEdit::Password);
    password->setText(q(s.Password));
    name = lineEdit("Mi Radio", "Nombre");
    name->setText(q(s.Name));
    genre = lineEdit("Variado", QString::fromUtf8("Género"));
    genre->setText(q(s.Genre));
    for (QLineEdit* e : {host, mount, user, name, genre})
      e->setAccessibleDescription(QString::fromUtf8("Ejemplo: ") + e->placeholderText());
    // What goes out first (the kind decides the formats, the format the
    // qualities), then where it goes.
    cells = {{"Tipo", kind},         {"Formato", format}, {"Calidad", quality},    {"Género", genre},
             {"Servidor", host},     {"Puerto", port},    {"Montaje", mount},      {"Usuario", user},
             {"Contraseña", password}, {"Nombre", name}};
  } else {
    cells = {{"Formato", format}, {"Calidad", quality}};
  }
  // Ends as the number of grid rows the cells filled, five for the full form's ten cells and one
  // for the short form's two; the encryption rows are placed after it.
  int rows = 0;
  for (size_t i = 0; i < cells.size(); ++i) {
    const auto& [text, widget] = cells[i];
    // Two cells to a grid row, filled left to right: i = 5 ("Puerto") gives r = 2 and c = 1, so
    // its label goes in column 2 and its field in column 3.
    const int r = static_cast<int>(i / 2), c = static_cast<int>(i % 2);
    grid->addWidget(buddyLabel(QString::fromUtf8(text), widget), r, 2 * c);
    widget->setFixedHeight(look.px(kControlHeight));
    grid->addWidget(widget, r, 2 * c + 1);
    rows = r + 1;
  }

  // Encryption, and the authority that signed a station's own certificate
  // (the system's authorities are always trusted).
  tls = new Toggle(look, QString::fromUtf8("Conexión cifrada (TLS)"), s.TLS, [this](bool) { encryptionChosen(); });
  tls->setAccessibleName(tls->Text);
  tls->setFixedHeight(look.px(22));
  grid->addWidget(tls, rows, 0, 1, 4);
  authority = lineEdit(QString::fromUtf8("Solo las del sistema"), "Autoridad (CA)");
  authority->setText(q(s.CAFile));
  authority->setAccessibleDescription(
      QString::fromUtf8("Archivo PEM de la autoridad que firmó el certificado del servidor, además de las del "
                        "sistema; vacío, solo las del sistema"));
  authority->setToolTip(authority->accessibleDescription());
  authority->setFixedHeight(look.px(kControlHeight));
  chooseCA = new QPushButton(QString::fromUtf8("Elegir…"));
  chooseCA->setAccessibleName("Elegir la autoridad (CA)");
  chooseCA->setAutoDefault(false);
  chooseCA->setFixedHeight(look.px(kControlHeight));
  connect(chooseCA, &QPushButton::clicked, this, [this] { chooseAuthority(); });
  auto* pick = new QHBoxLayout;
  pick->setContentsMargins(0, 0, 0, 0);
  pick->setSpacing(look.px(6));
  pick->addWidget(authority, 1);
  pick->addWidget(chooseCA);
  grid->addWidget(buddyLabel("Autoridad (CA)", authority), rows + 1, 0);
  grid->addLayout(pick, rows + 1, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  v->addLayout(grid);

  // Connected only now, so filling in the stored values above sets off no handler, but before
  // kindChosen() below: if that moves a Shoutcast output off an Ogg format, the quality list has
  // to follow.
  connect(format, &QComboBox::currentIndexChanged, this, [this] { formatChosen(); });
  if (kind) connect(kind, &QComboBox::currentIndexChanged, this, [this] { kindChosen(); });
  // Called by hand once to bring the fields into line with the stored kind; it also needs tls and
  // authority to exist.
  kindChosen();

  if (all) {
    reconnect = new Toggle(look, QString::fromUtf8("Reconectar automáticamente"), s.Reconnect);
    reconnect->setFixedHeight(look.px(22));
    v->addWidget(reconnect);
    on = new Toggle(look, QString::fromUtf8("Encendido: CONECTAR también conecta este servidor"), output.On);
    on->setAccessibleName("Encendido");
    on->setFixedHeight(look.px(22));
    v->addWidget(on);
  }

  // Added after the optional switches, so the buttons come last in both variants of the form.
  v->addWidget(saveCancelButtons(this));

  setMinimumWidth(look.px(all ? 460 : 400));
  themeFormDialog(this, look.th);
}

// Without a kind box the stored kind decides, and anything other than "shoutcast" counts as
// Icecast.
bool OutputForm::icecast() const { return kind ? kind->currentIndex() == 0 : shown.Server.Kind != "shoutcast"; }

std::string OutputForm::chosenFormat() const { return validFormat(format->currentData().toString().toStdString()); }

// Shoutcast v1 has one stream per server (no mount, no user), takes MP3
// alone and speaks no TLS: what it cannot carry is disabled, saying why.
void OutputForm::kindChosen() {
  const bool ice = icecast();
  if (mount) mount->setEnabled(ice);
  if (user) user->setEnabled(ice);
  const QString mp3Only = QString::fromUtf8("Shoutcast v1 solo acepta MP3");
  // The cast gives null for another type of model; the Ogg entries would then stay selectable,
  // though the switch to MP3 below still applies.
  if (auto* model = qobject_cast<QStandardItemModel*>(format->model())) {
    for (int i = 0; i < format->count(); ++i) {
      QStandardItem* item = model->item(i);
      if (!item || !isOgg(format->itemData(i).toString().toStdString())) continue;
      item->setEnabled(ice);
      item->setToolTip(ice ? QString() : mp3Only);
    }
  }
  // Disabling an entry does not deselect it, so a chosen Ogg format is moved to MP3 here. That
  // fires formatChosen(), which refills the qualities. Going back to Icecast enables the Ogg
  // entries again but leaves MP3 chosen.
  if (!ice && isOgg(chosenFormat())) format->setCurrentIndex(format->findData(QString("mp3")));
  format->setToolTip(ice ? QString() : mp3Only);
  format->setAccessibleDescription(ice ? QString() : mp3Only);
  tls->setEnabled(ice);
  tls->setToolTip(ice ? QString() : QString::fromUtf8("Shoutcast v1 no admite conexiones cifradas"));
  tls->setAccessibleDescription(tls->toolTip());
  // Encryption depends on the kind as well as on its switch, so the authority fields are brought
  // up to date last.
  encryptionChosen();
}

// The quality stays when the new format offers it, else the format's own
// default.
void OutputForm::formatChosen() { fillBitrates(quality, chosenFormat(), chosenBitrate(quality)); }

void OutputForm::encryptionChosen() {
  // The switch may still be on while Shoutcast is chosen, so its value alone is not enough. The
  // authority's text is kept while the field is disabled.
  const bool encrypted = icecast() && tls->On;
  authority->setEnabled(encrypted);
  chooseCA->setEnabled(encrypted);
}

void OutputForm::chooseAuthority() {
  // The dialog opens at the file already entered. Cancelling gives an empty string, and the field
  // then keeps its text.
  const QString start = authority->text().trimmed();
  const QString chosen = QFileDialog::getOpenFileName(this, "Autoridad (CA)", start,
                                                      "Certificados (*.pem *.crt *.cer *.PEM *.CRT *.CER);;Todos (*)");
  if (!chosen.isEmpty()) authority->setText(chosen);
}

OutputConfig OutputForm::get() const {
  // Starts from the output the form was opened with, so fields without a widget in this variant
  // keep their values.
  OutputConfig out = shown;
  ServerConfig& s = out.Server;
  // kind exists only in the full form, and the fields read in this block are made together with
  // it, so one test covers them all.
  if (kind) {
    s.Kind = kind->currentIndex() == 1 ? "shoutcast" : "icecast";
    s.Host = trimSpace(host->text().toStdString());
    s.Mount = trimSpace(mount->text().toStdString());
    s.User = trimSpace(user->text().toStdString());
    s.Name = trimSpace(name->text().toStdString());
    s.Genre = trimSpace(genre->text().toStdString());
    // Not trimmed, unlike the texts around it, since spaces may be part of the password.
    s.Password = password->text().toStdString();
    s.Port = port->value();
  }
  if (reconnect) s.Reconnect = reconnect->On;
  if (on) out.On = on->On;
  s.Format = chosenFormat();
  // With no quality chosen the bitrate the form was opened with stays.
  if (const int kbps = chosenBitrate(quality); kbps > 0) s.Bitrate = kbps;
  // The switch keeps its place while Shoutcast is chosen, so that going back
  // to Icecast loses nothing; Shoutcast itself never goes out encrypted.
  s.TLS = icecast() && tls->On;
  // Saved even when encryption is off, so the chosen file is still there when it is turned on
  // again.
  s.CAFile = trimSpace(authority->text().toStdString());
  return out;
}

}  // namespace zc
