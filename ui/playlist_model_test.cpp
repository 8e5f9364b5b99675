#include "ui/playlist_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "engine/test_rig.h"
#include "tests/support/qt_app.h"
#include "ui/meter.h"

namespace zc {
namespace {

using namespace std::chrono_literals;

// The model over a real engine: every step goes to the engine, whose change
// report refreshes the snapshot, as the window does; Qt's model tester
// checks every notification on the way.
class ModelOverEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qtApp();
    for (const char* path : {"/m/a.mp3", "/m/b.mp3", "/m/c.wav"}) files.add(path, test::constant(44100, 100, 100));
    e = NewEngine();
    e->opener = files.opener();
    e->OnChange = [this] { ++changes; };
  }
  // Runs the step, waits for its change report and refreshes the snapshot.
  void step(const std::function<void()>& fn) {
    const int before = changes;
    fn();
    ASSERT_TRUE(e->WaitIdleFor(5s));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (changes == before && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    model.reset(e->Items(), e->Status().Cur);
  }
  QString cell(int row, int col, int role = Qt::DisplayRole) const {
    return model.data(model.index(row, col), role).toString();
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> t;
    for (int r = 0; r < model.rowCount(); ++r) t.push_back(cell(r, 1).toStdString());
    return t;
  }

  test::FakeFiles files;
  std::unique_ptr<Engine> e;
  std::atomic<int> changes{0};
  listModel model;
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(ModelOverEngine, FollowsEveryEditOfTheList) {
  step([&] { e->AddAt({"/m/a.mp3", "/m/b.mp3", "/m/notes.txt", "/m/c.wav"}, -1); });
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.columnCount(), 3);
  EXPECT_EQ(cell(0, 0), "1");
  EXPECT_EQ(cell(2, 2), "--:--");  // not a real file: no length known
  EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8("Canción"));

  step([&] { e->MoveTo(0, 2); });
  EXPECT_EQ(titles(), (std::vector<std::string>{"b", "c", "a"}));
  step([&] { e->Duplicate(0); });
  EXPECT_EQ(titles(), (std::vector<std::string>{"b", "b", "c", "a"}));
  step([&] { e->Play(2); });
  EXPECT_EQ(model.current(), 2);
  EXPECT_EQ(cell(2, 0), QString::fromUtf8("▶"));
  EXPECT_EQ(cell(2, 0, Qt::AccessibleTextRole), "3, sonando ahora");
  step([&] { e->Remove(0); });
  EXPECT_EQ(cell(1, 0), QString::fromUtf8("▶")) << "the current entry moved up with the removal";
  step([&] { e->Clear(); });
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole), QVariant());
}

TEST_F(ModelOverEngine, RowColoursFromTheThemeAndTheDropTarget) {
  step([&] { e->AddAt({"/m/a.mp3", "/m/b.mp3", "/m/c.wav"}, -1); });
  step([&] { e->Play(0); });
  const Theme th = NightTheme();
  model.setTheme(&th);
  auto bg = [&](int row) { return model.data(model.index(row, 1), Qt::BackgroundRole).value<QColor>(); };
  EXPECT_EQ(bg(0), th.RowCur);
  EXPECT_EQ(bg(1), th.RowAlt);
  EXPECT_EQ(bg(2), th.Panel);
  model.setDropRow(0);  // the drop target wins over the current row, pale: unlike the selection
  EXPECT_EQ(bg(0), mixColor(th.Panel, th.Accent, listModel::kDropTint));
  EXPECT_NE(bg(0), th.Accent);
  EXPECT_EQ(model.data(model.index(0, 1), Qt::ForegroundRole).value<QColor>(), th.Text);
  model.setDropRow(-1);
  EXPECT_EQ(bg(0), th.RowCur);
}

TEST(ListModel, AnUnplayableFileSaysWhyOverItsWholeRow) {
  test::qtApp();
  listModel model;
  Item refused{"/m/doble.wav", "doble", "", "doble", 0, "WAV: formato no soportado (usa PCM 16/24 bits)"};
  Item fine{"/m/bien.wav", "bien", "", "bien", 1'000'000'000, ""};
  model.reset({refused, fine}, -1);
  for (int col = 0; col < 3; ++col) {
    EXPECT_EQ(model.data(model.index(0, col), Qt::ToolTipRole).toString().toStdString(), refused.Refusal);
    EXPECT_EQ(model.data(model.index(0, col), Qt::AccessibleDescriptionRole).toString().toStdString(),
              refused.Refusal);
    EXPECT_FALSE(model.data(model.index(1, col), Qt::ToolTipRole).isValid());
  }
  EXPECT_EQ(model.data(model.index(0, 2), Qt::DisplayRole).toString(), "--:--");
}

TEST(Plural, OneAndMany) {
  EXPECT_EQ(plural(1, QString::fromUtf8("canción agregada"), QString::fromUtf8("canciones agregadas")),
            QString::fromUtf8("1 canción agregada"));
  EXPECT_EQ(plural(0, "a", "b"), "0 b");
  EXPECT_EQ(plural(12, "a", "b"), "12 b");
}

}  // namespace
}  // namespace zc
