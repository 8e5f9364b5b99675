#include "ui/main_window.h"

#include "ui/announcer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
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
constexpr int kTitleBar = 32;  // what a window manager's title bar takes, roughly

// The right column's sections, scrolled only when the window is smaller
// than they need (a small screen, or the window made as small as it goes);
// at the size the window opens with they fit and no bar shows. It asks for
// the sections' whole size: QScrollArea's own hint stops at 24 lines.
class SectionScroll : public QScrollArea {
 public:
  explicit SectionScroll(QWidget* sections) {
    setWidget(sections);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  }
  QSize sizeHint() const override { return widget()->sizeHint(); }
  QSize minimumSizeHint() const override {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    return {4 * bar, 4 * bar};
  }
};

}  // namespace

MainWindow::MainWindow(Look& lookRef, listModel& model) : look(lookRef) {
  setWindowTitle(QString::fromUtf8(kWindowTitle));
  setObjectName("mainWindow");
  look.setWindow(this);
  setAcceptDrops(true);
  announcer_ = new Announcer(this);
  // The log's newest line, read aloud on request wherever focus is.
  auto* readLog = new QShortcut(QKeySequence(Qt::Key_F8), this);
  connect(readLog, &QShortcut::activated, this, [this] {
    const QString line = logView->lastLine();
    announce(line.isEmpty() ? QString::fromUtf8("El registro está vacío") : line);
  });

  auto* root = new QHBoxLayout(this);
  const int m = look.px(10);
  root->setContentsMargins(m, m, m, m);
  root->setSpacing(look.px(10));

  // The sections are built in reading order, which is also the tab order.
  auto* left = new QVBoxLayout;
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(look.px(kSectionGap));
  auto* right = new QVBoxLayout;
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(look.px(kSectionGap));

  playlistView = new PlaylistView(look, model, mixerControls);
  left->addWidget(section("Lista de reproducción", 0, playlistView, playlistView->loudnessProgress()), 1000);
  playerView = new PlayerView(look, mixerControls);
  left->addWidget(section("Reproductor", 180, playerView), 1);
  leftColumn = left;
  auto* sections = new QWidget;
  rightSections = sections;
  auto* stack = new QVBoxLayout(sections);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(look.px(kSectionGap));
  statusView = new StatusView(look, mixerControls);
  stack->addWidget(section("Estado", 0, statusView), 1);
  micView = new MicView(look, mixerControls);
  stack->addWidget(section(QString::fromUtf8("Micrófono  ·  barra espaciadora = hablar"), 0, micView), 1);
  serverView = new ServerView(look);
  stack->addWidget(section("Servidor", 0, serverView), 1);
  rightScroll = new SectionScroll(sections);
  right->addWidget(rightScroll);

  logView = new LogView(look);
  right->addWidget(logView, 1000);
  bottomRow = new BottomRow(look);
  right->addWidget(bottomRow);

  root->addLayout(left, 3);
  root->addLayout(right, 2);

  // 1000 x 690 at first and 900 x 620 at least, both within the screen's
  // free area (a title bar's height kept for the window manager). What does
  // not fit the right column then scrolls; nothing is squeezed or cut.
  const QSize room = screen()->availableGeometry().size() - QSize(0, look.px(kTitleBar));
  const QSize first = QSize(look.px(1000), look.px(690)).boundedTo(room);
  setMinimumSize(QSize(look.px(900), look.px(620)).boundedTo(first));
  resize(first);
  fitRightColumn();
  playlistView->fitSongColumn();
}

// A section: a frame px(1) wide around a panel with the bold header above
// the content; `beside` (optional) sits at the header's right end.
QWidget* MainWindow::section(const QString& title, int maxHeight, QWidget* content, QWidget* beside) {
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
  innerLayout->setContentsMargins(look.px(12), look.px(kPanelTop), look.px(12), look.px(kPanelBottom));
  innerLayout->setSpacing(look.px(kRowGap));
  inner->setAutoFillBackground(true);
  inner->setObjectName(QStringLiteral("secInner%1").arg(secN));
  outerLayout->addWidget(inner);

  auto* header = new QLabel(title);
  header->setFont(QFont("Segoe UI", 10, QFont::Bold));
  header->setAccessibleName(title);
  if (beside) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(look.px(8));
    row->addWidget(header, 1);  // all the room it can have: a fractional DPI widens its text
    row->addWidget(beside);
    innerLayout->addLayout(row);
  } else {
    innerLayout->addWidget(header);
  }
  innerLayout->addWidget(content, 100);

  if (secN < kMaxSections) {
    secOuter[static_cast<size_t>(secN)] = outer;
    secInner[static_cast<size_t>(secN)] = inner;
    ++secN;
  }
  return outer;
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitRightColumn();
}

void MainWindow::fitRightColumn() {
  const QMargins m = layout()->contentsMargins();
  const int spare = width() - m.left() - m.right() - layout()->spacing() - leftColumn->minimumSize().width();
  // Too short for the sections, the column also makes room for the
  // vertical scroll bar, so that it does not bring a sideways one.
  const int gap = look.px(kSectionGap);
  const int room = height() - m.top() - m.bottom() - 2 * gap - logView->minimumHeight() -
                   bottomRow->minimumSizeHint().height();
  const QSize need = rightSections->minimumSizeHint();
  const int bar = need.height() > room ? rightScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
  rightScroll->setMinimumWidth(std::clamp(spare, 0, need.width() + bar));
}

void MainWindow::announce(const QString& text) { announcer_->say(text); }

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
