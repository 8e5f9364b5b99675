#include "ui/playlist_rows.h"

#include <QApplication>
#include <QImage>
#include <QTableView>

#include <gtest/gtest.h>

#include "tests/support/qt_app.h"
#include "ui/playlist_model.h"
#include "ui/theme.h"
#include "ui/theme_apply.h"

namespace zc {
namespace {

// Selected, the current track keeps its own colour with an accent outline;
// any other selected row is the plain accent.
TEST(PlaylistRows, TheSelectedCurrentTrackKeepsItsColour) {
  test::qtApp();
  const Theme th = DayTheme();
  listModel model;
  model.setTheme(&th);
  model.reset({Item{"/m/a.wav", "a", "", "a", 1'000'000'000, ""}, Item{"/m/b.wav", "b", "", "b", 1'000'000'000, ""}},
              0);
  QTableView view;
  view.setPalette(ThemePalette(th));
  view.setModel(&model);
  view.setItemDelegate(new PlaylistRows(model, &view));
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.resize(400, 200);
  view.show();
  view.setFocus();
  QApplication::processEvents();

  // A point inside a row, clear of its text and its outline.
  auto colourIn = [&](int row) {
    const QRect r = view.visualRect(model.index(row, 2));
    return view.viewport()->grab().toImage().pixelColor(r.left() + 6, r.center().y());
  };
  auto colourAtTop = [&](int row) {
    const QRect r = view.visualRect(model.index(row, 2));
    return view.viewport()->grab().toImage().pixelColor(r.left() + 6, r.top());
  };
  view.selectRow(0);
  QApplication::processEvents();
  EXPECT_EQ(colourIn(0), th.RowCur);
  EXPECT_EQ(colourAtTop(0), view.palette().color(QPalette::Active, QPalette::Highlight));
  view.selectRow(1);
  QApplication::processEvents();
  EXPECT_EQ(colourIn(1), view.palette().color(QPalette::Active, QPalette::Highlight));
  EXPECT_EQ(colourIn(0), th.RowCur);
}

}  // namespace
}  // namespace zc
