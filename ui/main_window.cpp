#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/bottom_row.h"
#include "ui/log_view.h"
#include "ui/look.h"
#include "ui/mic_view.h"
#include "ui/player_view.h"
#include "ui/playlist_view.h"
#include "ui/server_view.h"
#include "ui/status_view.h"
#include "ui/theme_apply.h"

namespace zc {

namespace {

constexpr int kMaxSections = 8;

}  // namespace

MainWindow::MainWindow(Look& lookRef, listModel& model) : look(lookRef) {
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

  playlistView = new PlaylistView(look, model, mixerControls);
  left->addWidget(section("Lista de reproducción", 0, playlistView), 1000);
  playerView = new PlayerView(look, mixerControls);
  left->addWidget(section("Reproductor", 180, playerView), 1);
  statusView = new StatusView(look, mixerControls);
  right->addWidget(section("Estado", 0, statusView), 1);
  micView = new MicView(look, mixerControls);
  right->addWidget(section(QString::fromUtf8("Micrófono  ·  barra espaciadora = hablar"), 0, micView), 1);
  serverView = new ServerView(look);
  right->addWidget(section("Servidor", 0, serverView), 1);

  logView = new LogView(look);
  right->addWidget(logView, 1000);
  bottomRow = new BottomRow(look);
  right->addWidget(bottomRow);

  root->addLayout(left, 3);
  root->addLayout(right, 2);

  // 900 x 620 at least and 1000 x 690 at first, but never less than the
  // sections need: this desktop's controls and fonts are taller than the
  // ones the layout was drawn with, and a squeezed section would hide the
  // connect button or the switches below its edge.
  const QSize need = layout()->minimumSize();
  setMinimumSize(std::max(look.px(900), need.width()), std::max(look.px(620), need.height()));
  resize(std::max(look.px(1000), need.width()), std::max(look.px(690), need.height()));
  playlistView->fitSongColumn();
}

// A section: a frame px(1) wide around a panel with the bold header above
// the content.
QWidget* MainWindow::section(const QString& title, int maxHeight, QWidget* content) {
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
  innerLayout->addWidget(content, 100);

  if (secN < kMaxSections) {
    secOuter[static_cast<size_t>(secN)] = outer;
    secInner[static_cast<size_t>(secN)] = inner;
    ++secN;
  }
  return outer;
}

void MainWindow::appendLog(const QString& line) { logView->append(line); }

void MainWindow::applyTheme(const Theme& t) {
  const QPalette pal = ThemePalette(t);
  QApplication::setPalette(pal);
  setPalette(pal);
  for (int i = 0; i < secN; ++i) {
    QWidget* outer = secOuter[static_cast<size_t>(i)];
    QPalette op = outer->palette();
    op.setColor(QPalette::Window, t.Border);
    outer->setPalette(op);
    QPalette inner = pal;
    inner.setColor(QPalette::Window, t.Panel);
    inner.setColor(QPalette::Base, t.Edit);
    secInner[static_cast<size_t>(i)]->setPalette(inner);
  }
  // Labels: muted ones keep Muted through every switch.
  for (QLabel* l : findChildren<QLabel*>()) {
    QPalette lp = l->palette();
    lp.setColor(QPalette::WindowText, l->property("muted").toBool() ? t.Muted : t.Text);
    l->setPalette(lp);
  }
  QPalette edit = pal;
  edit.setColor(QPalette::Base, t.Edit);
  logView->setPalette(edit);
  QPalette list = pal;
  list.setColor(QPalette::Base, t.Panel);
  playlistView->setListPalette(list);
  bottomRow->setDark(t.Dark);
}

void MainWindow::repaintAll() {
  update();
  for (QWidget* w : findChildren<QWidget*>()) w->update();
}

void MainWindow::repaintState() {
  serverView->repaintState();
  micView->repaintTalk();
  micView->repaintFixedMic();
  playerView->repaintState();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing is never refused: the shutdown runs, then the window goes.
  if (onClose) onClose();
  event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (!event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  // The row the files would land at, marked as a row drag marks its target.
  playlistView->markDrop(this, event->position().toPoint());
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent*) { playlistView->clearDropMark(); }

void MainWindow::dropEvent(QDropEvent* event) {
  playlistView->clearDropMark();
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  if (!paths.empty() && onDropFiles) onDropFiles(paths, playlistView->dropPosition(this, event->position().toPoint()));
  event->acceptProposedAction();
}

}  // namespace zc
