#include "ui/row_drag.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>

#include <utility>

namespace zc {

RowDrag::RowDrag(QTableView* t, std::function<void(int)> show, std::function<void(int, int)> move)
    : QObject(t), table(t), showTarget(std::move(show)), moveTo(std::move(move)) {
  scrollTimer.setInterval(kPollMs);
  connect(&scrollTimer, &QTimer::timeout, this, [this] { autoScroll(); });
  table->viewport()->installEventFilter(this);
}

int RowDrag::targetAt(const QPoint& pos) const {
  const QRect area = table->viewport()->rect();
  // Outside the list (the button bar, the player below it) nothing is a
  // target, and a release there moves nothing.
  if (!area.contains(pos)) return -1;
  const int rows = table->model() ? table->model()->rowCount() : 0;
  if (rows == 0) return -1;
  const int row = table->rowAt(pos.y());
  // The empty part of the list below the rows: the last row.
  return row >= 0 ? row : rows - 1;
}

void RowDrag::setTarget(int row) {
  if (row == target) return;
  target = row;
  if (showTarget) showTarget(row);
}

void RowDrag::follow(const QPoint& pos) {
  last = pos;
  const int t = targetAt(pos);
  if (t < 0 || t == fromRow) {
    setTarget(-1);
    return;
  }
  setTarget(t);
  moved = true;
}

void RowDrag::autoScroll() {
  if (!dragging_) {
    scrollTimer.stop();
    return;
  }
  const QRect area = table->viewport()->rect();
  QScrollBar* bar = table->verticalScrollBar();
  if (last.y() < area.top() + kScrollZoneTop) {
    bar->setValue(bar->value() - kScrollUp);
  } else if (last.y() > area.bottom() - kScrollZoneBottom) {
    bar->setValue(bar->value() + kScrollDown);
  } else {
    return;
  }
  // The rows moved under a still pointer: the target follows them.
  follow(last);
}

bool RowDrag::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(event);
      if (m->button() != Qt::LeftButton) return false;
      moved = false;
      const QPoint pos = m->position().toPoint();
      const int row = table->rowAt(pos.y());
      dragging_ = row >= 0;
      fromRow = row;
      last = pos;
      if (dragging_) scrollTimer.start();
      return false;  // the view still selects the pressed row
    }
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(event);
      if (!dragging_ || !(m->buttons() & Qt::LeftButton)) return false;
      follow(m->position().toPoint());
      // The view would drag its selection along; the selection stays on the
      // row being moved.
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(event);
      if (m->button() != Qt::LeftButton || !dragging_) return false;
      const int g = target;
      setTarget(-1);
      dragging_ = false;
      scrollTimer.stop();
      if (moved && g >= 0 && g != fromRow && moveTo) moveTo(fromRow, g);
      return false;
    }
    default:
      return false;
  }
}

}  // namespace zc
