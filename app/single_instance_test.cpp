#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <thread>
#include <memory>

#include "tests/support/qt_app.h"
#include "tests/support/silent_server.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override { test::qtApp(); }
  QString name() const { return QString::fromStdString(dir.file("una-sola-copia")); }
  test::TempDir dir;
};

TEST_F(SingleInstanceTest, ASecondCopyRaisesTheFirstAndLeaves) {
  SingleInstance first(name());
  int raised = 0;
  first.onRaise = [&] { ++raised; };
  ASSERT_TRUE(first.acquire({}));

  SingleInstance second(name());
  // The updater's flag only matters while the first copy still runs; any
  // other argument is ignored.
  EXPECT_FALSE(second.acquire({"--otra-cosa"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return raised == 1; }, 2000));
}

TEST_F(SingleInstanceTest, AStaleSocketFromACrashedCopyIsTakenOver) {
  {
    SingleInstance crashed(name());
    ASSERT_TRUE(crashed.acquire({}));
  }
  test::writeFile(dir.file("una-sola-copia"), std::string_view(""));  // what a crash leaves
  SingleInstance next(name());
  EXPECT_TRUE(next.acquire({}));
}

TEST_F(SingleInstanceTest, AnUpdatedCopyWaitsForTheOldOneToGo) {
  // The old copy: a plain socket listening on the name, gone after 400 ms
  // (it exits while the new copy waits).
  test::SilentServer old(dir.file("una-sola-copia"));
  ASSERT_TRUE(old.ok());
  std::thread exits([&] {
    std::this_thread::sleep_for(400ms);
    old.close();
  });
  SingleInstance updated(name());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(updated.acquire({"--actualizado"}, InstanceWaits{40, 100ms}));
  const auto waited = std::chrono::steady_clock::now() - t0;
  exits.join();
  EXPECT_GE(waited, 350ms);
  EXPECT_LT(waited, 3s);
}

// A closing copy that is still busy (a slow shutdown) has given the name up:
// the updated copy takes it at once instead of waiting.
TEST_F(SingleInstanceTest, AReleasedNameIsTakenAtOnceWhileTheOldCopyStillRuns) {
  SingleInstance old(name());
  ASSERT_TRUE(old.acquire({}));
  old.release();
  old.release();
  SingleInstance updated(name());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(updated.acquire({"--actualizado"}, InstanceWaits{40, 250ms}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST_F(SingleInstanceTest, AnUpdatedCopyGivesUpAfterItsRetries) {
  SingleInstance old(name());
  ASSERT_TRUE(old.acquire({}));
  SingleInstance updated(name());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(updated.acquire({"--actualizado"}, InstanceWaits{4, 50ms}));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 200ms);
  EXPECT_LT(waited, 2s);
}

}  // namespace
}  // namespace zc
