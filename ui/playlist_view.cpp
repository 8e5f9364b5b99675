#include "ui/playlist_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/controls.h"
#include "ui/look.h"
#include "ui/mixer_controls.h"
#include "ui/playlist_model.h"
#include "ui/playlist_rows.h"
#include "ui/row_drag.h"

namespace zc {

namespace {

// Qt's table tells assistive technology that focus went to a cell whenever
// its current cell or selection changes, focused or not. The list is
// rebuilt whenever the engine's list changes (a track probed, a row moved),
// which clears the current cell and sets it back: a screen reader would then
// jump into the playlist while the presenter types elsewhere, or read the
// row again while they listen. So only a focused table speaks, and a rebuild
// speaks once, when it leaves the focus on another cell than before.
class PlaylistTable : public QTableView {
 public:
  void setModel(QAbstractItemModel* m) override {
    QTableView::setModel(m);
    connect(m, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
      if (rebuilding) return;
      rebuilding = true;
      const QModelIndex before = currentIndex();
      beforeRow = before.isValid() ? before.row() : -1;
      beforeColumn = before.column();
      // The owner puts the selection back in the same turn of the event loop.
      QTimer::singleShot(0, this, [this] {
        rebuilding = false;
        const QModelIndex now = currentIndex();
        if (hasFocus() && now.isValid() && (now.row() != beforeRow || now.column() != beforeColumn))
          QTableView::currentChanged(now, QModelIndex());
      });
    });
  }

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
    if (hasFocus() && !rebuilding) {
      QTableView::currentChanged(current, previous);
    } else {
      QAbstractItemView::currentChanged(current, previous);
    }
  }
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override {
    if (hasFocus() && !rebuilding) {
      QTableView::selectionChanged(selected, deselected);
    } else {
      QAbstractItemView::selectionChanged(selected, deselected);
    }
  }

 private:
  bool rebuilding = false;
  int beforeRow = -1;
  int beforeColumn = -1;
};

// A button that says `full` where it has room and `brief` where it has not:
// the button bar at the window's narrowest. A screen reader always hears
// the full text.
class ShortenedButton : public QPushButton {
 public:
  ShortenedButton(const QString& fullText, const QString& briefText, int padding)
      : QPushButton(fullText), full(fullText), brief(briefText), pad(padding) {
    setAccessibleName(full);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {widthOf(full), QPushButton::sizeHint().height()}; }
  QSize minimumSizeHint() const override { return {widthOf(brief), QPushButton::sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    const QString& fits = width() >= widthOf(full) ? full : brief;
    if (text() != fits) setText(fits);
    QPushButton::resizeEvent(event);
  }

 private:
  int widthOf(const QString& t) const { return fontMetrics().horizontalAdvance(t) + pad; }

  QString full, brief;
  int pad;
};

}  // namespace

PlaylistView::PlaylistView(Look& lookRef, listModel& modelRef, MixerControls& mixer)
    : look(lookRef), model(modelRef) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(look.px(6));

  table = new PlaylistTable;
  table->setObjectName("table");
  table->setAccessibleName("Lista de reproducción");
  table->setModel(&model);
  table->setItemDelegate(new PlaylistRows(model, table));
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
  table->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table->horizontalHeader(), &QHeaderView::customContextMenuRequested, this, &PlaylistView::showHeaderMenu);
  connect(&model, &QAbstractItemModel::columnsInserted, this, &PlaylistView::columnsChanged);
  connect(&model, &QAbstractItemModel::columnsRemoved, this, &PlaylistView::columnsChanged);
  // Pixel scrolling, so a drag near an edge scrolls by the pixel.
  table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  rowDrag = new RowDrag(
      table, [this](int row) { model.setDropRow(row); },
      [this](int from, int to) {
        if (cb.moveTo) cb.moveTo(from, to);
      });
  table->setTabKeyNavigation(false);
  connect(table, &QTableView::activated, this, [this](const QModelIndex& index) {
    if (cb.play) cb.play(index.row());
  });
  connect(table, &QTableView::customContextMenuRequested, this, &PlaylistView::showRowMenu);
  v->addWidget(table, 1000);

  auto* barWidget = new QWidget;
  auto* bar = new QHBoxLayout(barWidget);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(look.px(4));
  bar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  barWidget->setMaximumHeight(look.px(30));
  // As wide as their texts: the style's 80-pixel least width would leave
  // "Volumen y fundidos…" and "Repetir lista" no room in the row. (The
  // arrows have widths of their own.)
  const int pad = look.px(16);
  auto add = [&](QPushButton* b, const QString& tip, std::function<void()> fn) {
    if (!tip.isEmpty()) {
      b->setToolTip(tip);
      b->setAccessibleName(tip);
    }
    connect(b, &QPushButton::clicked, this, [fn] {
      if (fn) fn();
    });
    bar->addWidget(b);
    return b;
  };
  auto button = [&](const QString& text, const QString& tip, std::function<void()> fn) {
    auto* b = new QPushButton(text);
    if (text.size() > 1) b->setFixedWidth(b->fontMetrics().horizontalAdvance(text) + pad);
    return add(b, tip, std::move(fn));
  };
  button(QString::fromUtf8("＋ Agregar"), {}, [this] {
    if (cb.addFiles) cb.addFiles();
  })->setAccessibleName("Agregar");
  button("Quitar", {}, [this] {
    if (cb.removeSelected) cb.removeSelected();
  });
  button(QString::fromUtf8("▲"), "Subir", [this] {
    if (cb.move) cb.move(currentRow(), -1);
  })->setMaximumWidth(look.px(32));
  button(QString::fromUtf8("▼"), "Bajar", [this] {
    if (cb.move) cb.move(currentRow(), +1);
  })->setMaximumWidth(look.px(32));
  button("Vaciar", {}, [this] {
    if (cb.clearList) cb.clearList();
  });
  add(new ShortenedButton(QString::fromUtf8("Volumen y fundidos…"), QString::fromUtf8("Volumen…"), pad), {}, [this] {
    if (cb.openLevel) cb.openLevel();
  })->setToolTip(QString::fromUtf8("Igualar el volumen de las canciones y fundirlas entre sí"));
  bar->addStretch(1);
  auto* repeat = new Toggle(look, "Repetir lista", false);
  mixer.add("Repeat", repeat);
  // Up to its old 120 pixels where the row has room, as narrow as its text
  // where it has not.
  repeat->setFixedHeight(look.px(22));
  repeat->setMinimumWidth(repeat->sizeHint().width() + look.px(6));
  repeat->setMaximumWidth(look.px(120));
  bar->addWidget(repeat);
  v->addWidget(barWidget, 1);

  progress = new QLabel;
  progress->setObjectName("loudnessProgress");
  progress->setProperty("muted", true);
  progress->hide();

  table->installEventFilter(this);
  table->viewport()->installEventFilter(this);
  columnsChanged();
}

void PlaylistView::setLoudnessProgress(int done, int total) {
  const bool busy = done < total;
  if (busy) {
    const QString text = QStringLiteral("Midiendo volumen %1/%2").arg(done).arg(total);
    if (progress->text() != text) progress->setText(text);
  }
  if (progress->isVisible() != busy) progress->setVisible(busy);
}

void PlaylistView::columnsChanged() {
  if (model.columnCount() > listModel::kLoudnessColumn)
    table->setColumnWidth(listModel::kLoudnessColumn, look.px(84));
  fitSongColumn();
}

void PlaylistView::setCallbacks(Callbacks callbacks) { cb = std::move(callbacks); }

void PlaylistView::selectRow(int row) {
  if (row < 0 || row >= model.rowCount()) return;
  // Straight to the title cell in one step: the table's own selectRow passes
  // through the row's first cell, and each move of the current cell is a
  // focus change to a screen reader.
  table->selectionModel()->setCurrentIndex(model.index(row, 1),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int PlaylistView::currentRow() const {
  const QModelIndex i = table->currentIndex();
  return i.isValid() ? i.row() : -1;
}

void PlaylistView::fitSongColumn() {
  if (model.columnCount() < 3) return;
  int w = table->viewport()->width() - table->columnWidth(0) - table->columnWidth(2) - 24;
  if (model.columnCount() > listModel::kLoudnessColumn) w -= table->columnWidth(listModel::kLoudnessColumn);
  if (w > 80) table->setColumnWidth(1, w);
}

void PlaylistView::setListPalette(const QPalette& palette) { table->setPalette(palette); }

bool PlaylistView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table->viewport() && event->type() == QEvent::Resize) fitSongColumn();
  if (watched == table) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
      if (cb.removeSelected) cb.removeSelected();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PlaylistView::run(const std::function<void(int)>& fn) const {
  if (fn) fn(currentRow());
}

void PlaylistView::showRowMenu(const QPoint& pos) {
  QMenu menu(this);
  menu.addAction("Reproducir ahora", this, [this] { run(cb.play); });
  menu.addAction(QString::fromUtf8("Reproducir a continuación"), this, [this] { run(cb.playNext); });
  menu.addSeparator();
  menu.addAction("Duplicar (copiar en la lista)", this, [this] { run(cb.duplicate); });
  menu.addAction(QString::fromUtf8("Copiar el título"), this, [this] { run(cb.copyTitle); });
  menu.addAction("Abrir la carpeta del archivo", this, [this] { run(cb.openFolder); });
  menu.addSeparator();
  menu.addAction("Subir", this, [this] {
    if (cb.move) cb.move(currentRow(), -1);
  });
  menu.addAction("Bajar", this, [this] {
    if (cb.move) cb.move(currentRow(), +1);
  });
  menu.addSeparator();
  menu.addAction("Eliminar de la lista\tSupr", this, [this] {
    if (cb.removeSelected) cb.removeSelected();
  });
  // Also here: the header's menu is the mouse's alone, and the row menu opens
  // from the keyboard (the menu key, Shift+F10).
  menu.addSeparator();
  addLoudnessEntry(menu);
  menu.exec(table->viewport()->mapToGlobal(pos));
}

void PlaylistView::showHeaderMenu(const QPoint& pos) {
  QMenu menu(this);
  addLoudnessEntry(menu);
  menu.exec(table->horizontalHeader()->mapToGlobal(pos));
}

void PlaylistView::addLoudnessEntry(QMenu& menu) {
  QAction* show = menu.addAction("Mostrar columna Volumen");
  show->setCheckable(true);
  show->setChecked(!model.loudnessHidden());
  show->setEnabled(model.levelling());
  if (!model.levelling()) show->setToolTip(QString::fromUtf8("Solo con «Igualar volumen» activado"));
  connect(show, &QAction::toggled, this, [this](bool on) {
    if (cb.showLoudness) cb.showLoudness(on);
  });
}

int PlaylistView::dropPosition(const QWidget* window, const QPoint& pos) const {
  QWidget* port = table->viewport();
  const QPoint at = port->mapFrom(window, pos);
  if (!port->rect().contains(at)) return -1;
  // Files land where the mark is: in place of the marked row, which moves
  // down; below the rows (nothing marked), at the end.
  const int row = table->rowAt(at.y());
  return row < 0 ? model.rowCount() : row;
}

void PlaylistView::markDrop(const QWidget* window, const QPoint& pos) {
  const QPoint at = table->viewport()->mapFrom(window, pos);
  model.setDropRow(table->viewport()->rect().contains(at) ? table->rowAt(at.y()) : -1);
}

void PlaylistView::clearDropMark() { model.setDropRow(-1); }

}  // namespace zc
