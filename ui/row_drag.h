#pragma once

// Reordering the playlist with the mouse: press on a row, drag, release on
// another row. While the pointer is over another row that row is marked as
// the drop target (the model paints it in the accent colour); back on the
// source row, outside the list or on release the mark goes. Near the top
// edge (28 px) the list scrolls up 17 px every 25 ms, near the bottom edge
// (14 px) down 18 px. The empty part of the list below the last row counts
// as the last row; outside the list nothing is a target.
//
// Threads: window thread only (an event filter on the table's viewport and a
// timer).

#include <QObject>
#include <QPoint>
#include <QTimer>

#include <functional>

class QTableView;

namespace zc {

class RowDrag : public QObject {
 public:
  // showTarget(row) marks the drop target (-1: none); moveTo(from, to) runs
  // once per release that dropped a row elsewhere.
  RowDrag(QTableView* table, std::function<void(int)> showTarget, std::function<void(int from, int to)> moveTo);

  static constexpr int kScrollZoneTop = 28, kScrollZoneBottom = 14;
  static constexpr int kScrollUp = 17, kScrollDown = 18;
  static constexpr int kPollMs = 25;

  bool dragging() const { return dragging_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The row under a viewport point: -1 outside the list, the last row in
  // the list's empty part below the rows.
  int targetAt(const QPoint& pos) const;
  void follow(const QPoint& pos);
  void setTarget(int row);
  void autoScroll();

  QTableView* table;
  std::function<void(int)> showTarget;
  std::function<void(int, int)> moveTo;
  QTimer scrollTimer;
  QPoint last;
  bool dragging_ = false;
  bool moved = false;
  int fromRow = -1;
  int target = -1;
};

}  // namespace zc
