/*
 * Checks the playlist model in two ways: against a running engine, whose edits are copied into the
 * model step by step, and alone with hand-made items and a loudness table. Where a model tester is
 * attached, it runs in fatal mode, so a wrong notification ends the test even if the cells read
 * back correctly. The cases cover list edits, row colours, refusals, the optional loudness column
 * and the tooltip's wording.
 */
#include "ui/playlist_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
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
  // The Qt application is fetched before anything else is set up. The engine opens its tracks
  // through the fake files, so only paths added here can be found by it.
  void SetUp() override {
    test::qtApp();
    for (const char* path : {"/m/a.mp3", "/m/b.mp3", "/m/c.wav"}) files.add(path, test::constant(44100, 100, 100));
    e = NewEngine();
    e->opener = files.opener();
    e->OnChange = [this] { ++changes; };
  }
  // Runs the step, waits for its change report and refreshes the snapshot.
  void step(const std::function<void()>& fn) {
    // The count is taken before the step runs, so a report raised while fn is still executing is
    // not missed.
    const int before = changes;
    fn();
    // A failed ASSERT leaves only this helper, not the calling test, and the snapshot then stays
    // as it was.
    ASSERT_TRUE(e->WaitIdleFor(5s));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (changes == before && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    // The wait above is bounded at five seconds. If no report came, the snapshot is refreshed all
    // the same and the test's own expectations judge the result.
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

  // Declared before the engine, so it is destroyed after it and the opener's files exist for the
  // engine's whole life.
  test::FakeFiles files;
  std::unique_ptr<Engine> e;
  // Atomic, so that the count can be raised on one thread while step polls it on another.
  std::atomic<int> changes{0};
  listModel model;
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(ModelOverEngine, FollowsEveryEditOfTheList) {
  // Four paths go in and three rows come out: notes.txt is not taken into the list.
  step([&] { e->AddAt({"/m/a.mp3", "/m/b.mp3", "/m/notes.txt", "/m/c.wav"}, -1); });
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.columnCount(), 3);
  EXPECT_EQ(cell(0, 0), "1");
  EXPECT_EQ(cell(2, 2), "--:--");  // not a real file: no length known
  EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8("Canción"));

  // The target is the final position: moving row 0 of a, b, c to 2 gives b, c, a.
  step([&] { e->MoveTo(0, 2); });
  EXPECT_EQ(titles(), (std::vector<std::string>{"b", "c", "a"}));
  // The copy lands next to its original, which pushes c to row 2, the row played below.
  step([&] { e->Duplicate(0); });
  EXPECT_EQ(titles(), (std::vector<std::string>{"b", "b", "c", "a"}));
  step([&] { e->Play(2); });
  EXPECT_EQ(model.current(), 2);
  EXPECT_EQ(cell(2, 0), QString::fromUtf8("▶"));
  EXPECT_EQ(cell(2, 0, Qt::AccessibleTextRole), "3, sonando ahora");
  // The playing entry c goes from row 2 to row 1. The list and the current index arrive in the
  // same reset, so the symbol moves with the track.
  step([&] { e->Remove(0); });
  EXPECT_EQ(cell(1, 0), QString::fromUtf8("▶")) << "the current entry moved up with the removal";
  step([&] { e->Clear(); });
  EXPECT_EQ(model.rowCount(), 0);
  // With no rows, index(0, 1) is itself invalid, and data() must answer it with an empty variant.
  EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole), QVariant());
}

TEST_F(ModelOverEngine, RowColoursFromTheThemeAndTheDropTarget) {
  step([&] { e->AddAt({"/m/a.mp3", "/m/b.mp3", "/m/c.wav"}, -1); });
  step([&] { e->Play(0); });
  const Theme th = NightTheme();
  // The model keeps the address and not a copy, so the theme has to live through every colour read
  // below.
  model.setTheme(&th);
  auto bg = [&](int row) { return model.data(model.index(row, 1), Qt::BackgroundRole).value<QColor>(); };
  // The three rows cover the three ordinary cases: row 0 is current, row 1 is odd and row 2 is
  // even.
  EXPECT_EQ(bg(0), th.RowCur);
  EXPECT_EQ(bg(1), th.RowAlt);
  EXPECT_EQ(bg(2), th.Panel);
  model.setDropRow(0);  // the drop target wins over the current row, pale: unlike the selection
  EXPECT_EQ(bg(0), mixColor(th.Panel, th.Accent, listModel::kDropTint));
  EXPECT_NE(bg(0), th.Accent);
  EXPECT_EQ(model.data(model.index(0, 1), Qt::ForegroundRole).value<QColor>(), th.Text);
  model.setDropRow(-1);
  // Clearing the drop target must uncover the current row's colour, which shows that the two
  // states are kept apart.
  EXPECT_EQ(bg(0), th.RowCur);
}

TEST(ListModel, AnUnplayableFileSaysWhyOverItsWholeRow) {
  test::qtApp();
  listModel model;
  Item refused{"/m/doble.wav", "doble", "", "doble", 0, "WAV: formato no soportado (usa PCM 16/24 bits)"};
  Item fine{"/m/bien.wav", "bien", "", "bien", 1'000'000'000, ""};
  model.reset({refused, fine}, -1);
  // The reason has to be found in each column, since a pointer or screen reader may rest on any
  // cell of the row.
  for (int col = 0; col < 3; ++col) {
    EXPECT_EQ(model.data(model.index(0, col), Qt::ToolTipRole).toString().toStdString(), refused.Refusal);
    EXPECT_EQ(model.data(model.index(0, col), Qt::AccessibleDescriptionRole).toString().toStdString(),
              refused.Refusal);
    // No loudness lookup is set here, so a playable row has nothing to tell and its tooltip is an
    // invalid variant, not an empty string.
    EXPECT_FALSE(model.data(model.index(1, col), Qt::ToolTipRole).isValid());
  }
  EXPECT_EQ(model.data(model.index(0, 2), Qt::DisplayRole).toString(), "--:--");
}

// A stand-in for the measuring: what it knows, by path.
struct KnownLoudness {
  std::map<std::string, TrackLoudness> known;
  // The closure refers to this object instead of copying the table. Measures added later are
  // therefore found at the next read, and the object must stay in place while the model can ask
  // it.
  listModel::LoudnessLookup lookup() const {
    return [this](const std::string& path) -> std::optional<TrackLoudness> {
      const auto it = known.find(path);
      if (it == known.end()) return std::nullopt;
      return it->second;
    };
  }
};

// The column is there only while levelling is on and the presenter has not
// hidden it: a described settings file (levelling off) shows the three
// columns as always. The model tester checks each insertion and removal.
TEST(ListModel, TheLoudnessColumnFollowsLevellingAndThePresentersChoice) {
  test::qtApp();
  listModel model;
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
  KnownLoudness scan;
  scan.known["/m/a.mp3"] = {-14.24, -1.5, 0, 0, false};
  model.setLoudnessLookup(scan.lookup());
  model.reset({Item{"/m/a.mp3", "a", "", "a", 0, ""}, Item{"/m/b.mp3", "b", "", "b", 0, ""}}, -1);
  const struct {
    bool level, hidden;
    int columns;
  } steps[] = {{false, false, 3}, {true, false, 4}, {true, true, 3},
               {false, true, 3},  {false, false, 3}, {true, false, 4}};
  // Each step goes through both setters, one after the other. The column is inserted at the second
  // and last steps and removed at the third; the fourth and fifth change flags without changing
  // the columns.
  for (const auto& st : steps) {
    model.setLevelling(st.level, -18);
    model.setLoudnessHidden(st.hidden);
    EXPECT_EQ(model.columnCount(), st.columns) << st.level << st.hidden;
  }
  EXPECT_EQ(model.headerData(listModel::kLoudnessColumn, Qt::Horizontal, Qt::DisplayRole).toString(), "Volumen");
  // The last step left the column shown, so both indexes are valid. They stay usable below because
  // measuring and new measures change the cells' contents, not the table's shape.
  const QModelIndex a = model.index(0, listModel::kLoudnessColumn);
  const QModelIndex b = model.index(1, listModel::kLoudnessColumn);
  // The stored -14.24 is shown with one decimal, a decimal comma and a true minus sign.
  EXPECT_EQ(model.data(a, Qt::DisplayRole).toString(), QString::fromUtf8("−14,2 LUFS"));
  EXPECT_EQ(model.data(a, Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignRight | Qt::AlignVCenter);
  EXPECT_EQ(model.data(b, Qt::DisplayRole).toString(), "") << "nothing measures it";
  model.setMeasuring(true);
  EXPECT_EQ(model.data(b, Qt::DisplayRole).toString(), QString::fromUtf8("…"));
  // A measure arriving shows once the rows are read again.
  scan.known["/m/b.mp3"] = {-9.0, -0.5, 0, 0, false};
  model.loudnessChanged();
  EXPECT_EQ(model.data(b, Qt::DisplayRole).toString(), QString::fromUtf8("−9,0 LUFS"));
}

// Each row's tooltip says what is known of its loudness, with the gain
// levelling gives it (its peak kept under -1 dBFS) only while levelling is
// on; a refusal keeps its line above.
TEST(ListModel, TheTooltipTellsTheLoudnessAndTheGain) {
  test::qtApp();
  listModel model;
  KnownLoudness scan;
  scan.known["/m/fuerte.mp3"] = {-14.2, -3, 0, 0, false};
  scan.known["/m/suave.mp3"] = {-21.8, -10, 0, 0, false};
  // Levelling to -18 would ask for +12 dB here, but a peak of -2 leaves just 1 dB below the -1
  // ceiling, so the tooltip shows +1.0. The quiet file above has room: +3.8 brings its peak from
  // -10 to -6.2.
  scan.known["/m/picos.mp3"] = {-30, -2, 0, 0, false};
  scan.known["/m/rg.mp3"] = {-14.2, -3, 0, 0, true};
  model.setLoudnessLookup(scan.lookup());
  const Item refused{"/m/fuerte.mp3", "f", "", "f", 0, "WAV: formato no soportado"};
  const struct {
    const char* path;
    bool level, measuring;
    const char* tip;  // nullptr: no tooltip
  } cases[] = {
      {"/m/fuerte.mp3", true, false, "Volumen: −14,2 LUFS (ganancia −3,8 dB)"},
      {"/m/suave.mp3", true, false, "Volumen: −21,8 LUFS (ganancia +3,8 dB)"},
      {"/m/picos.mp3", true, false, "Volumen: −30,0 LUFS (ganancia +1,0 dB)"},
      {"/m/fuerte.mp3", false, false, "Volumen: −14,2 LUFS"},
      {"/m/rg.mp3", false, false, "Volumen: −14,2 LUFS (ReplayGain)"},
      {"/m/rg.mp3", true, false, "Volumen: −14,2 LUFS (ReplayGain, ganancia −3,8 dB)"},
      {"/m/nueva.mp3", true, true, "Volumen: midiendo…"},
      {"/m/nueva.mp3", true, false, nullptr},
  };
  for (const auto& c : cases) {
    // Consecutive cases with the same path give equal rows, so reset keeps the old snapshot and
    // the new tooltip must come from the setters that follow.
    model.reset({Item{c.path, "x", "", "x", 0, ""}, refused}, -1);
    model.setLevelling(c.level, -18);
    model.setMeasuring(c.measuring);
    const QVariant tip = model.data(model.index(0, 1), Qt::ToolTipRole);
    if (c.tip) {
      EXPECT_EQ(tip.toString(), QString::fromUtf8(c.tip)) << c.path;
    } else {
      EXPECT_FALSE(tip.isValid()) << c.path;
    }
  }
  // Turning levelling off removes the gain from the second row, leaving the refusal first and the
  // plain loudness below it.
  model.setLevelling(false, -18);
  EXPECT_EQ(model.data(model.index(1, 0), Qt::ToolTipRole).toString(),
            QString::fromUtf8("WAV: formato no soportado\nVolumen: −14,2 LUFS"));
  // The spoken description holds the refusal alone; the loudness line belongs to the tooltip.
  EXPECT_EQ(model.data(model.index(1, 0), Qt::AccessibleDescriptionRole).toString(), "WAV: formato no soportado");
}

TEST(Plural, OneAndMany) {
  EXPECT_EQ(plural(1, QString::fromUtf8("canción agregada"), QString::fromUtf8("canciones agregadas")),
            QString::fromUtf8("1 canción agregada"));
  // Zero must take the plural phrase, and the larger count shows that the number is written out in
  // full.
  EXPECT_EQ(plural(0, "a", "b"), "0 b");
  EXPECT_EQ(plural(12, "a", "b"), "12 b");
}

}  // namespace
}  // namespace zc
