#include "ui/row_drag.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

#include <memory>
#include <utility>
#include <vector>

#include "tests/support/qt_app.h"

namespace zc {
namespace {

// A table of 40 rows with the drag on its viewport; mouse events are sent
// straight to the viewport, as the window system would deliver them.
class RowDragTest : public ::testing::Test {
 protected:
  RowDragTest() : holder((test::qtApp(), std::make_unique<QTableView>())) {}
  void SetUp() override {
    model.setColumnCount(1);
    for (int i = 0; i < 40; ++i) model.appendRow(new QStandardItem(QString::number(i)));
    view.setModel(&model);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(300, 300);
    view.show();
    drag = new RowDrag(&view, [this](int row) { targets.push_back(row); },
                       [this](int from, int to) { moves.emplace_back(from, to); });
  }
  QPoint rowPoint(int row, int dy = 0) const {
    const QRect r = view.visualRect(model.index(row, 0));
    return {r.center().x(), r.center().y() + dy};
  }
  void send(QEvent::Type type, QPoint at, Qt::MouseButtons held) {
    QMouseEvent e(type, at, view.viewport()->mapToGlobal(at),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &e);
  }
  void press(QPoint at) { send(QEvent::MouseButtonPress, at, Qt::LeftButton); }
  void move(QPoint at) { send(QEvent::MouseMove, at, Qt::LeftButton); }
  void release(QPoint at) { send(QEvent::MouseButtonRelease, at, Qt::NoButton); }

  QStandardItemModel model;
  std::unique_ptr<QTableView> holder;
  QTableView& view = *holder;
  RowDrag* drag = nullptr;
  std::vector<int> targets;
  std::vector<std::pair<int, int>> moves;
};

TEST_F(RowDragTest, DropsOnTheRowUnderThePointer) {
  press(rowPoint(1));
  move(rowPoint(2));
  move(rowPoint(4));
  release(rowPoint(4));
  EXPECT_EQ(targets, (std::vector<int>{2, 4, -1}));
  EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{1, 4}}));
}

TEST_F(RowDragTest, BackOnItsOwnRowMovesNothingAndClearsTheMark) {
  press(rowPoint(3));
  move(rowPoint(5));
  move(rowPoint(3));
  release(rowPoint(3));
  EXPECT_EQ(targets, (std::vector<int>{5, -1}));
  EXPECT_TRUE(moves.empty());
  // A press and release on one row (a click) marks nothing either.
  targets.clear();
  press(rowPoint(2));
  release(rowPoint(2));
  EXPECT_TRUE(targets.empty());
  EXPECT_TRUE(moves.empty());
}

TEST_F(RowDragTest, BelowTheLastRowCountsAsTheLastRow) {
  model.removeRows(5, 35);
  press(rowPoint(0));
  const QPoint below(rowPoint(4).x(), view.viewport()->height() - 20);
  move(below);
  release(below);
  EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{0, 4}}));
}

// Released outside the list (on the button bar or the player below it, or
// beside it) the row stays where it was, and the mark goes as the pointer
// leaves.
TEST_F(RowDragTest, ReleasedOutsideTheListMovesNothing) {
  model.removeRows(5, 35);
  for (const QPoint outside : {QPoint(rowPoint(0).x(), view.viewport()->height() + 40),
                               QPoint(view.viewport()->width() + 30, rowPoint(2).y())}) {
    targets.clear();
    press(rowPoint(0));
    move(rowPoint(3));
    move(outside);
    release(outside);
    EXPECT_EQ(targets, (std::vector<int>{3, -1}));
    EXPECT_TRUE(moves.empty());
  }
}

TEST_F(RowDragTest, NearAnEdgeTheListScrollsEvery25ms) {
  QScrollBar* bar = view.verticalScrollBar();
  bar->setValue(200);
  press(rowPoint(view.rowAt(100)));
  // Near the bottom edge: down 18 px a step.
  move(QPoint(50, view.viewport()->height() - 5));
  // Steps come from the timer, not from the pointer: with the pointer still,
  // the list goes on moving. A loaded machine may fire it late, so wait for
  // the steps rather than for a fixed time.
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() - 200 >= 18 * 2; }, 2000));
  const int down = bar->value() - 200;
  EXPECT_EQ(down % 18, 0);
  // Near the top edge: up 17 px a step.
  const int at = bar->value();
  move(QPoint(50, 10));
  EXPECT_TRUE(QTest::qWaitFor([&] { return at - bar->value() >= 17 * 2; }, 2000));
  const int up = at - bar->value();
  EXPECT_EQ(up % 17, 0);
  release(QPoint(50, 10));
  // Released: no more scrolling.
  const int still = bar->value();
  QTest::qWait(RowDrag::kPollMs * 3);
  EXPECT_EQ(bar->value(), still);
}

}  // namespace
}  // namespace zc
