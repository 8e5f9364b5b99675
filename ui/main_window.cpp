#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "common/bitrate.h"
#include "ui/controls.h"
#include "ui/format.h"
#include "ui/look.h"
#include "ui/playlist_model.h"
#include "ui/row_drag.h"

namespace zc {

namespace {

constexpr int kMaxSections = 8;
constexpr int kLogLimit = 20000;  // bytes of UTF-8 before the box is cut
constexpr int kLogKeep = 10000;

QLabel* label(const QString& text, QWidget* buddy = nullptr) {
  auto* l = new QLabel(text);
  if (buddy) l->setBuddy(buddy);
  return l;
}

// A label whose text ends in "…" when it does not fit.
class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(const QString& text) : QLabel(text) {
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    const QRect r = contentsRect();
    p.drawText(r, static_cast<int>(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
  }
};

QSlider* slider(int max, int value, const QString& name, const std::function<void(int)>& onChange) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setRange(0, max);
  s->setValue(value);
  s->setAccessibleName(name);
  QObject::connect(s, &QSlider::valueChanged, s, [s, onChange](int) {
    // Read the position from the control itself, as the engine gets it.
    if (onChange) onChange(s->value());
  });
  return s;
}

QLineEdit* edit(const QString& text, const QString& cue, const QString& name) {
  auto* e = new QLineEdit(text);
  e->setPlaceholderText(cue);
  e->setAccessibleName(name);
  return e;
}

// A list whose long entries (device names) are cut to the column's width
// instead of widening the whole right-hand column.
QComboBox* shrinkingCombo(const QString& name) {
  auto* c = new QComboBox;
  c->setAccessibleName(name);
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  c->setMinimumContentsLength(8);
  c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return c;
}

void run(const std::function<void()>& fn) {
  if (fn) fn();
}

}  // namespace

MainWindow::MainWindow(Look& lookRef, const Config& cfg, Actions actions, listModel* listModelPtr)
    : look(lookRef), act(std::move(actions)), model(listModelPtr) {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setObjectName("mainWindow");
  look.setWindow(this);
  setAcceptDrops(true);

  auto* root = new QHBoxLayout(this);
  const int m = look.px(10);
  root->setContentsMargins(m, m, m, m);
  root->setSpacing(look.px(10));

  // The sections are built in reading order, which is also the tab order.
  auto* left = new QVBoxLayout;
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(look.px(10));
  auto* right = new QVBoxLayout;
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(look.px(10));

  auto addSection = [](QVBoxLayout* column, QWidget* section, int stretch) { column->addWidget(section, stretch); };
  addSection(left, buildPlaylist(), 1000);
  addSection(left, buildPlayer(), 1);
  addSection(right, buildStatus(), 1);
  addSection(right, buildMicrophone(), 1);
  addSection(right, buildServer(), 1);

  logTE = new QPlainTextEdit;
  logTE->setReadOnly(true);
  logTE->setObjectName("logTE");
  logTE->setAccessibleName("Registro");
  logTE->setFont(QFont("Consolas", 8));
  logTE->setMinimumHeight(look.px(54));
  logTE->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logTE->setFocusPolicy(Qt::StrongFocus);
  right->addWidget(logTE, 1000);
  right->addWidget(buildBottomRow());

  root->addLayout(left, 3);
  root->addLayout(right, 2);

  // Initial values.
  repeatT->Set(cfg.Repeat);
  duckT->Set(cfg.Duck);
  monitorT->Set(cfg.MonitorMic);
  muteT->Set(cfg.MuteOut);
  reconnectT->Set(cfg.Server.Reconnect);
  musicK->set(cfg.MusicVol);
  spkK->set(cfg.SpeakerVol);
  masterSl->setValue(cfg.Master);
  micSl->setValue(cfg.MicVol);
  duckSl->setValue(cfg.DuckLevel);
  monSl->setValue(cfg.MonitorVol);
  kindCB->setCurrentIndex(cfg.Server.Kind == "shoutcast" ? 1 : 0);
  brCB->setCurrentIndex(bitrateIndex(validBitrate(cfg.Server.Bitrate)));
  hostLE->setText(QString::fromStdString(cfg.Server.Host));
  mountLE->setText(QString::fromStdString(cfg.Server.Mount));
  userLE->setText(QString::fromStdString(cfg.Server.User));
  passLE->setText(QString::fromStdString(cfg.Server.Password));
  nameLE->setText(QString::fromStdString(cfg.Server.Name));
  portNE->setValue(cfg.Server.Port);

  mutedLabels = {subLbl, statsLbl, verLbl};
  table->installEventFilter(this);
  table->viewport()->installEventFilter(this);

  // 900 x 620 at least and 1000 x 690 at first, but never less than the
  // sections need: this desktop's controls and fonts are taller than the
  // ones the layout was drawn with, and a squeezed section would hide the
  // connect button or the switches below its edge.
  const QSize need = layout()->minimumSize();
  setMinimumSize(std::max(look.px(900), need.width()), std::max(look.px(620), need.height()));
  resize(std::max(look.px(1000), need.width()), std::max(look.px(690), need.height()));
  fitSongColumn();
}

// ---------------------------------------------------------------- sections

QWidget* MainWindow::sectionMax(const QString& title, int maxHeight, int stretch, QLayout* layout) {
  auto* outer = new QWidget;
  auto* outerLayout = new QVBoxLayout(outer);
  const int one = look.px(1);
  outerLayout->setContentsMargins(one, one, one, one);
  outerLayout->setSpacing(0);
  if (maxHeight > 0) outer->setMaximumHeight(look.px(maxHeight));
  outer->setAutoFillBackground(true);
  outer->setObjectName(QStringLiteral("secOuter%1").arg(secN));

  auto* inner = new QWidget;
  auto* innerLayout = new QVBoxLayout(inner);
  innerLayout->setContentsMargins(look.px(12), look.px(8), look.px(12), look.px(10));
  innerLayout->setSpacing(look.px(6));
  inner->setAutoFillBackground(true);
  inner->setObjectName(QStringLiteral("secInner%1").arg(secN));
  outerLayout->addWidget(inner);

  auto* header = new QLabel(title);
  header->setFont(QFont("Segoe UI", 10, QFont::Bold));
  header->setAccessibleName(title);
  innerLayout->addWidget(header);
  auto* content = new QWidget;
  layout->setContentsMargins(0, 0, 0, 0);
  content->setLayout(layout);
  innerLayout->addWidget(content, 100);

  if (secN < kMaxSections) {
    secOuter[static_cast<size_t>(secN)] = outer;
    secInner[static_cast<size_t>(secN)] = inner;
    ++secN;
  }
  (void)stretch;  // the caller adds the section with this stretch
  return outer;
}

QWidget* MainWindow::buildPlaylist() {
  auto* v = new QVBoxLayout;
  v->setSpacing(look.px(6));

  table = new QTableView;
  table->setObjectName("table");
  table->setAccessibleName("Lista de reproducción");
  table->setModel(model);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setSectionsMovable(false);
  table->horizontalHeader()->setHighlightSections(false);
  table->setColumnWidth(0, look.px(36));
  table->setColumnWidth(1, look.px(380));
  table->setColumnWidth(2, look.px(70));
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  // Pixel scrolling, so a drag near an edge scrolls by the pixel.
  table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  rowDrag = new RowDrag(
      table, [this](int row) { model->setDropRow(row); },
      [this](int from, int to) {
        if (act.moveTo) act.moveTo(from, to);
      });
  table->setTabKeyNavigation(false);
  connect(table, &QTableView::activated, this, [this](const QModelIndex& index) {
    if (act.play) act.play(index.row());
  });
  connect(table, &QTableView::customContextMenuRequested, this, &MainWindow::showRowMenu);
  v->addWidget(table, 1000);

  auto* barWidget = new QWidget;
  auto* bar = new QHBoxLayout(barWidget);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(look.px(4));
  bar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  barWidget->setMaximumHeight(look.px(30));
  auto button = [&](const QString& text, const QString& tip, std::function<void()> fn) {
    auto* b = new QPushButton(text);
    if (!tip.isEmpty()) {
      b->setToolTip(tip);
      b->setAccessibleName(tip);
    }
    connect(b, &QPushButton::clicked, this, [fn] { run(fn); });
    bar->addWidget(b);
    return b;
  };
  button(QString::fromUtf8("＋ Agregar"), {}, act.addFiles)->setAccessibleName("Agregar");
  button("Quitar", {}, act.removeSelected);
  button(QString::fromUtf8("▲"), "Subir", [this] {
    if (act.move) act.move(currentRow(), -1);
  })->setMaximumWidth(look.px(32));
  button(QString::fromUtf8("▼"), "Bajar", [this] {
    if (act.move) act.move(currentRow(), +1);
  })->setMaximumWidth(look.px(32));
  button("Vaciar", {}, act.clearList);
  bar->addStretch(1);
  repeatT = new Toggle(look, "Repetir lista", false, [this](bool on) {
    if (act.repeat) act.repeat(on);
  });
  repeatT->setFixedSize(look.px(120), look.px(22));
  bar->addWidget(repeatT);
  v->addWidget(barWidget, 1);

  return sectionMax("Lista de reproducción", 0, 1000, v);
}

QWidget* MainWindow::buildPlayer() {
  auto* h = new QHBoxLayout;
  h->setSpacing(look.px(12));
  h->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  cover = new Canvas(look, "Portada", QAccessible::Graphic);
  cover->setFixedSize(look.px(92), look.px(92));
  h->addWidget(cover, 0, Qt::AlignTop);

  auto* col = new QVBoxLayout;
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(look.px(2));
  nowLbl = new ElidedLabel("Sin reproducción");
  nowLbl->setFont(QFont("Segoe UI", 12, QFont::Bold));
  nowLbl->setAccessibleName("Sonando");
  col->addWidget(nowLbl);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  subLbl = new ElidedLabel("");
  timeLbl = new QLabel("00:00 / 00:00");
  timeLbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(subLbl, 1);
  row->addWidget(timeLbl);
  col->addLayout(row);
  progress = new Canvas(look, "Progreso", QAccessible::ProgressBar);
  progress->setFixedHeight(look.px(12));
  col->addWidget(progress);

  auto* transport = new QHBoxLayout;
  transport->setContentsMargins(0, 0, 0, 0);
  transport->setSpacing(look.px(6));
  transport->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  auto iconBtn = [&](int size, const QString& tip, const QString& icon, const std::function<void()>& fn) {
    auto* b = new IconButton(look, icon, tip, size, [fn] { run(fn); });
    transport->addWidget(b);
    return b;
  };
  btnPrev = iconBtn(34, "Anterior", "prev", act.prev);
  btnPlay = iconBtn(40, "Reproducir / Pausa", "play", act.togglePlay);
  btnStop = iconBtn(34, "Detener", "stop", act.stop);
  btnNext = iconBtn(34, "Siguiente", "next", act.next);
  transport->addSpacing(look.px(8));
  btnRec = new RecButton(look);
  btnRec->onLeft = [this] { run(act.toggleRecord); };
  btnRec->onRight = [this] { run(act.recMenu); };
  btnRec->elapsed = [this]() -> int64_t { return act.recordingElapsed ? act.recordingElapsed() : 0; };
  btnRec->setToolTip(QString::fromUtf8("Grabar en MP3  (clic derecho: carpeta)"));
  btnRec->setFixedSize(look.px(56), look.px(60));
  transport->addWidget(btnRec);
  transport->addStretch(1);
  musicK = new Knob(look, QString::fromUtf8("Música"), 80, 80);
  musicK->setToolTip(
      QString::fromUtf8("Volumen de la música AL AIRE (arrastra o usa la rueda; doble clic = 80%)"));
  musicK->OnChange = [this](int v) {
    if (act.musicVol) act.musicVol(v);
  };
  spkK = new Knob(look, "Parlantes", 100, 100);
  spkK->setToolTip(QString::fromUtf8("Volumen de TUS parlantes; lo que sale al aire no cambia (doble clic = 100%)"));
  spkK->OnChange = [this](int v) {
    if (act.speakerVol) act.speakerVol(v);
  };
  for (Knob* k : {musicK, spkK}) {
    k->setFixedSize(look.px(72), look.px(64));
    transport->addWidget(k);
  }
  col->addLayout(transport);
  h->addLayout(col, 1);

  return sectionMax("Reproductor", 180, 1, h);
}

QWidget* MainWindow::buildStatus() {
  auto* v = new QVBoxLayout;
  v->setSpacing(look.px(6));
  vu = new Canvas(look, "Nivel", QAccessible::Indicator);
  vu->setFixedHeight(look.px(40));
  v->addWidget(vu);
  statsLbl = new QLabel("MP3");
  v->addWidget(statsLbl);

  auto* master = new QHBoxLayout;
  master->setContentsMargins(0, 0, 0, 0);
  masterSl = slider(100, 0, "Volumen general", act.masterVol);
  master->addWidget(label("Volumen general", masterSl));
  master->addWidget(masterSl, 1);
  v->addLayout(master);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(look.px(6));
  row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  muteT = new Toggle(look, "Silenciar mis parlantes", false, [this](bool on) {
    if (act.mute) act.mute(on);
  });
  muteT->setFixedSize(look.px(180), look.px(22));
  row->addWidget(muteT);
  row->addStretch(1);
  micBtn = new QPushButton(QString::fromUtf8("Efectos de micrófono"));
  micBtn->setToolTip(QString::fromUtf8("Limpieza, ecualizador, compresor, reverb y eco para tu voz"));
  connect(micBtn, &QPushButton::clicked, this, [this] { run(act.openMicFX); });
  procBtn = new QPushButton("Procesador");
  procBtn->setToolTip(QString::fromUtf8("Ecualizador, normalización, compresor y limitador del aire"));
  connect(procBtn, &QPushButton::clicked, this, [this] { run(act.openProc); });
  row->addWidget(micBtn);
  row->addWidget(procBtn);
  v->addLayout(row);

  return sectionMax("Estado", 0, 1, v);
}

QWidget* MainWindow::buildMicrophone() {
  auto* v = new QVBoxLayout;
  v->setSpacing(look.px(6));

  auto* cards = new QHBoxLayout;
  cards->setContentsMargins(0, 0, 0, 0);
  cards->setSpacing(look.px(8));
  talkCard = Card::talk(look);
  talkCard->active = [this] { return act.talking && act.talking(); };
  talkCard->onPress = [this] {
    if (act.talkMouse) act.talkMouse(true);
  };
  talkCard->onRelease = [this] {
    if (act.talkMouse) act.talkMouse(false);
  };
  fixCard = Card::fixedMic(look);
  fixCard->active = [this] { return act.fixedMicOn && act.fixedMicOn(); };
  fixCard->onPress = [this] { run(act.toggleFixedMic); };
  for (Card* c : {talkCard, fixCard}) {
    c->setFixedHeight(look.px(50));
    cards->addWidget(c, 1);
  }
  v->addLayout(cards);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(look.px(6));
  micSl = slider(100, 0, "Volumen mic", act.micVol);
  inCB = shrinkingCombo("Entrada");
  outCB = shrinkingCombo("Salida");
  connect(inCB, &QComboBox::activated, this, [this](int index) {
    if (act.inputChosen) act.inputChosen(index);
  });
  connect(outCB, &QComboBox::activated, this, [this](int index) {
    if (act.outputChosen) act.outputChosen(index);
  });
  duckT = new Toggle(look, QString::fromUtf8("Bajar música al hablar"), false, [this](bool on) {
    if (act.duck) act.duck(on);
  });
  duckT->setFixedHeight(look.px(22));
  duckSl = slider(80, 0, QString::fromUtf8("Nivel de la música al hablar"), act.duckLevel);
  duckSl->setToolTip(QString::fromUtf8("A cuánto baja la música mientras hablas (izquierda = casi silencio)"));
  monitorT = new Toggle(look, QString::fromUtf8("Escucharme (audífonos)"), false, [this](bool on) {
    if (act.monitor) act.monitor(on);
  });
  monitorT->setFixedHeight(look.px(22));
  monSl = slider(150, 0, QString::fromUtf8("Volumen de escucha"), act.monitorVol);
  monSl->setToolTip(QString::fromUtf8("Volumen de tu voz en los audífonos (no cambia lo que sale al aire)"));

  grid->addWidget(label("Volumen mic", micSl), 0, 0);
  grid->addWidget(micSl, 0, 1);
  grid->addWidget(label("Entrada", inCB), 1, 0);
  grid->addWidget(inCB, 1, 1);
  grid->addWidget(label("Salida", outCB), 2, 0);
  grid->addWidget(outCB, 2, 1);
  grid->addWidget(duckT, 3, 0);
  grid->addWidget(duckSl, 3, 1);
  grid->addWidget(monitorT, 4, 0);
  grid->addWidget(monSl, 4, 1);
  grid->setColumnStretch(1, 1);
  v->addLayout(grid);

  return sectionMax(QString::fromUtf8("Micrófono  ·  barra espaciadora = hablar"), 0, 1, v);
}

QWidget* MainWindow::buildServer() {
  auto* grid = new QGridLayout;
  grid->setSpacing(look.px(6));

  kindCB = new QComboBox;
  kindCB->addItems({"Icecast", "Shoutcast"});
  kindCB->setAccessibleName("Tipo");
  connect(kindCB, &QComboBox::currentIndexChanged, this, [this] { run(act.kindChanged); });
  brCB = shrinkingCombo("Calidad");
  for (const std::string& name : bitrateNames()) brCB->addItem(QString::fromStdString(name));
  hostLE = edit("", "radio.ejemplo.com", "Servidor");
  portNE = new QSpinBox;
  portNE->setRange(1, 65534);
  portNE->setAccessibleName("Puerto");
  mountLE = edit("", "/stream", "Montaje");
  userLE = edit("", "source", "Usuario");
  passLE = edit("", "", QString::fromUtf8("Contraseña"));
  passLE->setEchoMode(QLineEdit::Password);
  nameLE = edit("", "Mi Radio", "Nombre");

  const std::pair<const char*, QWidget*> cells[4][2] = {
      {{"Tipo", kindCB}, {"Calidad", brCB}},
      {{"Servidor", hostLE}, {"Puerto", portNE}},
      {{"Montaje", mountLE}, {"Usuario", userLE}},
      {{"Contraseña", passLE}, {"Nombre", nameLE}},
  };
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 2; ++c) {
      const auto& [text, widget] = cells[r][c];
      grid->addWidget(label(QString::fromUtf8(text), widget), r, 2 * c);
      grid->addWidget(widget, r, 2 * c + 1);
    }
  }
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  reconnectT = new Toggle(look, QString::fromUtf8("Reconectar automáticamente"), true);
  reconnectT->setFixedHeight(look.px(22));
  grid->addWidget(reconnectT, 4, 0, 1, 4);

  auto* rowWidget = new QWidget;
  auto* row = new QHBoxLayout(rowWidget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(look.px(8));
  row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  onAir = new Canvas(look, "Estado del aire", QAccessible::StaticText);
  connBtn = new ConnButton(look);
  connBtn->active = [this] { return act.streaming && act.streaming(); };
  connBtn->action = [this] { run(act.toggleConnect); };
  connBtn->setToolTip("Conectar o desconectar del servidor");
  for (QWidget* w : {static_cast<QWidget*>(onAir), static_cast<QWidget*>(connBtn)}) {
    w->setFixedHeight(look.px(42));
    row->addWidget(w, 1);
  }
  grid->addWidget(rowWidget, 5, 0, 1, 4);

  return sectionMax("Servidor", 0, 1, grid);
}

QWidget* MainWindow::buildBottomRow() {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(look.px(6));
  row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  verLbl = new QLabel("Zorzalcast 1.3.9");
  row->addWidget(verLbl);
  row->addStretch(1);
  updateBtn = new IconButton(look, "update", "Buscar actualizaciones", 28, [this] { run(act.checkUpdates); });
  themeBtn = new IconButton(look, "theme", QString::fromUtf8("Modo día / noche"), 28, [this] { run(act.toggleTheme); });
  row->addWidget(updateBtn);
  row->addWidget(themeBtn);
  return w;
}

// ---------------------------------------------------------------- behaviour

void MainWindow::setDevices(QComboBox* combo, const std::vector<std::string>& names, int selected) {
  const QSignalBlocker block(combo);
  combo->clear();
  for (const std::string& n : names) combo->addItem(QString::fromStdString(n));
  combo->setCurrentIndex(selected);
}

void MainWindow::appendLog(const QString& line) {
  QString text = logTE->toPlainText();
  bool cut = false;
  if (text.toUtf8().size() > kLogLimit) {
    QByteArray bytes = text.toUtf8();
    qsizetype from = bytes.size() - kLogKeep;
    // Never start in the middle of a multi-byte character.
    while (from < bytes.size() && (static_cast<unsigned char>(bytes[from]) & 0xC0) == 0x80) ++from;
    text = QString::fromUtf8(bytes.mid(from));
    cut = true;
  }
  QScrollBar* bar = logTE->verticalScrollBar();
  const bool atEnd = bar->value() >= bar->maximum() - 2;
  if (cut) {
    logTE->setPlainText(text + line);
  } else {
    QTextCursor c(logTE->document());
    c.movePosition(QTextCursor::End);
    c.insertText(line);
  }
  if (atEnd || cut) bar->setValue(bar->maximum());
}

void MainWindow::selectRow(int row) {
  if (row < 0 || row >= model->rowCount()) return;
  table->selectRow(row);
  table->setCurrentIndex(model->index(row, 1));
}

int MainWindow::currentRow() const {
  const QModelIndex i = table->currentIndex();
  return i.isValid() ? i.row() : -1;
}

void MainWindow::fitSongColumn() {
  if (model->columnCount() < 3) return;
  const int w = table->viewport()->width() - table->columnWidth(0) - table->columnWidth(2) - 24;
  if (w > 80) table->setColumnWidth(1, w);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table->viewport() && event->type() == QEvent::Resize) fitSongColumn();
  if (watched == table) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
      run(act.removeSelected);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::showRowMenu(const QPoint& pos) {
  QMenu menu(this);
  const auto rowAction = [this](const std::function<void(int)>& fn) {
    return [this, fn] {
      if (fn) fn(currentRow());
    };
  };
  menu.addAction("Reproducir ahora", this, rowAction(act.play));
  menu.addAction(QString::fromUtf8("Reproducir a continuación"), this, rowAction(act.playNext));
  menu.addSeparator();
  menu.addAction("Duplicar (copiar en la lista)", this, rowAction(act.duplicate));
  menu.addAction(QString::fromUtf8("Copiar el título"), this, rowAction(act.copyTitle));
  menu.addAction("Abrir la carpeta del archivo", this, rowAction(act.openFolder));
  menu.addSeparator();
  menu.addAction("Subir", this, [this] {
    if (act.move) act.move(currentRow(), -1);
  });
  menu.addAction("Bajar", this, [this] {
    if (act.move) act.move(currentRow(), +1);
  });
  menu.addSeparator();
  menu.addAction("Eliminar de la lista\tSupr", this, [this] { run(act.removeSelected); });
  menu.exec(table->viewport()->mapToGlobal(pos));
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing is never refused: the shutdown runs, then the window goes.
  run(act.closing);
  event->accept();
}

int MainWindow::dropPosition(const QPoint& pos) const {
  QWidget* port = table->viewport();
  const QPoint at = port->mapFrom(this, pos);
  if (!port->rect().contains(at)) return -1;
  const int row = table->rowAt(at.y());
  if (row < 0) return model->rowCount();
  const QRect r = table->visualRect(model->index(row, 0));
  return (r.top() + r.bottom()) / 2 < at.y() ? row + 1 : row;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (!event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  // The row the files would land at, marked as a row drag marks its target.
  const QPoint at = table->viewport()->mapFrom(this, event->position().toPoint());
  model->setDropRow(table->viewport()->rect().contains(at) ? table->rowAt(at.y()) : -1);
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent*) { model->setDropRow(-1); }

void MainWindow::dropEvent(QDropEvent* event) {
  model->setDropRow(-1);
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  if (!paths.empty() && act.dropFiles) act.dropFiles(paths, dropPosition(event->position().toPoint()));
  event->acceptProposedAction();
}

}  // namespace zc
