#include "ui/playlist_view.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "tests/support/qt_app.h"
#include "ui/look.h"
#include "ui/mixer_controls.h"
#include "ui/playlist_model.h"

namespace zc {
namespace {

// What the open menu offers for the loudness column: its state, and a
// click on it when `click`. The menu is closed either way.
struct EntrySeen {
  bool found = false, enabled = false, checked = false;
};
void inspectNextMenu(EntrySeen& seen, bool click) {
  QTimer::singleShot(0, [&seen, click] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions()) {
      if (a->text() != "Mostrar columna Volumen") continue;
      seen = {true, a->isEnabled(), a->isChecked()};
      if (click && a->isEnabled()) {
        menu->close();
        a->trigger();
        return;
      }
    }
    menu->close();
  });
}

// "Mostrar columna Volumen" in the header's menu (the mouse's) and in the
// row menu (which the keyboard opens): greyed while levelling is off,
// checked while the column is not hidden, and each click tells the owner.
TEST(PlaylistView, BothMenusShowAndHideTheLoudnessColumn) {
  test::qtApp();
  Look look;
  listModel model;
  MixerControls mixer;
  PlaylistView view(look, model, mixer);
  model.reset({Item{"/m/a.wav", "a", "", "a", 0, ""}}, -1);
  std::vector<bool> told;
  PlaylistView::Callbacks cb;
  cb.showLoudness = [&](bool shown) {
    told.push_back(shown);
    model.setLoudnessHidden(!shown);
  };
  view.setCallbacks(cb);
  auto* table = view.findChild<QTableView*>("table");
  const std::function<void()> open[] = {
      [&] { emit table->horizontalHeader()->customContextMenuRequested(QPoint(4, 4)); },
      [&] { emit table->customContextMenuRequested(QPoint(4, 4)); },
  };
  for (const auto& menu : open) {
    told.clear();
    model.setLevelling(false, -18);
    model.setLoudnessHidden(false);
    EntrySeen seen;
    inspectNextMenu(seen, true);
    menu();
    EXPECT_TRUE(seen.found && !seen.enabled) << "greyed without levelling";
    EXPECT_TRUE(told.empty());

    model.setLevelling(true, -18);
    EXPECT_EQ(table->model()->columnCount(), 4);
    inspectNextMenu(seen, true);
    menu();
    EXPECT_TRUE(seen.enabled && seen.checked);
    EXPECT_EQ(told, std::vector<bool>{false});
    EXPECT_EQ(table->model()->columnCount(), 3);
    inspectNextMenu(seen, true);
    menu();
    EXPECT_FALSE(seen.checked);
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
    EXPECT_EQ(table->model()->columnCount(), 4);
  }
}

// The measuring's progress shows while files wait, and goes when they are done.
TEST(PlaylistView, TheProgressShowsOnlyWhileMeasuring) {
  test::qtApp();
  Look look;
  listModel model;
  MixerControls mixer;
  PlaylistView view(look, model, mixer);
  QLabel* label = view.loudnessProgress();
  label->setParent(&view);
  view.show();
  const struct {
    int done, total;
    bool shown;
  } steps[] = {{0, 0, false}, {120, 1000, true}, {999, 1000, true}, {1000, 1000, false}, {0, 1, true}};
  for (const auto& s : steps) {
    view.setLoudnessProgress(s.done, s.total);
    EXPECT_EQ(label->isVisible(), s.shown) << s.done << "/" << s.total;
  }
  EXPECT_EQ(view.loudnessProgress()->text(), "Midiendo volumen 0/1");
}

}  // namespace
}  // namespace zc
