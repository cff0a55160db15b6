// While a disk check waits for its drives, the window's thread is not held: the window goes on
// painting and answering, input made meanwhile is dropped as the busy state means (no Exit, no
// second report), and a close asked for meanwhile is carried out once the check has returned.

#include "tests/window/disk_check_kinds.h"
#include "tests/window/report_window_fixture.h"

#include <QMetaObject>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrow::testing::reports {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class WaitingCheckTest : public ::testing::TestWithParam<DiskCheck>, public ReportWindowTest {
 protected:
  // One local disk whose figures are held until the reads settle.
  void SetUp() override {
    disks->AddRow(Disk(QStringLiteral("/"), std::int32_t{3}, QStringLiteral("1048576"), QStringLiteral("ROOT")));
    // As the disk provider's drives: the figures and the label are read on worker threads.
    disks->WaitFor(held_, {QStringLiteral("FreeSpace"), QStringLiteral("Size"), QStringLiteral("VolumeName")});
    MakeWindow();
    window->txtMinSize->setText(QStringLiteral("500"));
  }

  void TearDown() override {
    held_->Settle();
    if (reads_.joinable()) reads_.join();
  }

  // The reads: an event posted to the window at `postAt` after the check starts (by a timer of
  // the window's thread, which fires only while that thread runs its events), the figures given
  // at `settleAfter` (on a thread of their own).
  void StartReads(milliseconds postAt, milliseconds settleAfter) {
    due_ = Clock::now() + postAt;
    QTimer::singleShot(postAt, window.get(), [this] {
      QMetaObject::invokeMethod(window.get(), [this] { ran_ = Clock::now(); }, Qt::QueuedConnection);
    });
    reads_ = std::thread([this, settleAfter] {
      std::this_thread::sleep_for(settleAfter);
      held_->Settle();
    });
  }

  std::shared_ptr<HeldReads> held_ = std::make_shared<HeldReads>();
  std::thread reads_;
  Clock::time_point due_;  // when the event is to be posted
  std::optional<Clock::time_point> ran_;
};

TEST_P(WaitingCheckTest, TheWindowAnswersWhileTheDrivesAreRead) {
  StartReads(milliseconds(100), milliseconds(600));
  (window.get()->*GetParam().click)();

  ASSERT_TRUE(held_->settled());
  ASSERT_TRUE(ran_.has_value());
  EXPECT_LT(*ran_ - due_, milliseconds(100));
  EXPECT_EQ(Lines(*window->List1), QStringList{QStringLiteral("Vol / [ROOT] has only 1.0 MEG free!")});
  EXPECT_TRUE(IsIdle(*window));
}

// The listing itself may wait for drives (their device numbers are found on the drive workers
// under the deadline): the window answers meanwhile too.
TEST_P(WaitingCheckTest, TheWindowAnswersWhileTheListingWaits) {
  disks->SetBeforeEachRow([this](int) { held_->Wait(); });
  StartReads(milliseconds(100), milliseconds(600));
  (window.get()->*GetParam().click)();

  ASSERT_TRUE(ran_.has_value());
  EXPECT_LT(*ran_ - due_, milliseconds(100));
  EXPECT_EQ(Lines(*window->List1), QStringList{QStringLiteral("Vol / [ROOT] has only 1.0 MEG free!")});
  EXPECT_TRUE(IsIdle(*window));
}

TEST_P(WaitingCheckTest, InputMadeMeanwhileIsDroppedAndACloseIsCarriedOutAfter) {
  StartReads(milliseconds(50), milliseconds(800));
  bool busyThroughout = true;
  bool stayedOpen = true;
  // While the check waits: every way to Exit or to another report, then a close request.
  QTimer::singleShot(milliseconds(150), window.get(), [&] {
    busyThroughout = busyThroughout && IsBusy(*window);
    QTest::mouseClick(window->cmdExit, Qt::LeftButton);
    window->cmdExit->click();
    window->cmdExit_Click();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTest::keyClick(window.get(), Qt::Key_F5);
    for (Qt::Key key : {Qt::Key_Q, Qt::Key_E, Qt::Key_P}) QTest::keyClick(window.get(), key, Qt::AltModifier);
    QTest::mouseClick(window->cmdGetProcesses, Qt::LeftButton);
    window->cmdGetProcesses->click();
    window->close();
    stayedOpen = window->isVisible();
    busyThroughout = busyThroughout && IsBusy(*window);
  });
  (window.get()->*GetParam().click)();

  ASSERT_TRUE(held_->settled());
  EXPECT_TRUE(busyThroughout);
  EXPECT_TRUE(stayedOpen);  // closed only once the check had returned
  EXPECT_EQ(Lines(*window->List1), QStringList{QStringLiteral("Vol / [ROOT] has only 1.0 MEG free!")});
  EXPECT_TRUE(recorder.messages.empty());
  // Exit did not run (it releases the connection), no report started, and the close went through.
  EXPECT_NE(window->m_objServices, nullptr);
  EXPECT_EQ(disks->EnumerationCount(), 1);
  EXPECT_EQ(processes->EnumerationCount(), 0);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Checks, WaitingCheckTest, ::testing::Values(kEnumCheck, kQueryCheck),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kestrow::testing::reports
