// Both disk checks over the real disk provider when a drive's filesystem stops answering: the
// window is given back within the deadline with the other drives reported, a second check does
// not wait for the same drive again, and once the filesystem answers the drive is read as before.

#include "management/providers/disks/disk_provider.h"
#include "tests/support/fake_mount_calls.h"
#include "tests/window/disk_check_kinds.h"
#include "tests/window/report_window_fixture.h"

#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace kestrow::testing::reports {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Short, so that the tests are; the machine's is disks::kDriveReadDeadline.
constexpr milliseconds kDeadline{400};
// What a loaded machine may add to it.
constexpr milliseconds kMargin{1500};

class StuckDriveTest : public ::testing::TestWithParam<DiskCheck>, public ReportWindowTest {
 protected:
  // Three local drives; the mount IDs and paths are the check's own, so that no other test's
  // stuck read is taken for one of these.
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    const int base = GetParam().click == kEnumCheck.click ? 100 : 200;
    const QString tag = QString::fromLatin1(GetParam().name);
    stuck_ = "/stuck-" + tag.toStdString();
    QFile table(temp_.filePath(QStringLiteral("mountinfo")));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write(QStringLiteral("%1 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                               "%2 %1 8:3 / %4 rw - ext4 /dev/sda3 rw\n"
                               "%3 %1 8:4 / /data rw - ext4 /dev/sda4 rw\n")
                    .arg(base)
                    .arg(base + 1)
                    .arg(base + 2)
                    .arg(QString::fromStdString(stuck_))
                    .toUtf8());
    table.close();
    calls_->mounts["/"] = {static_cast<std::uint64_t>(base), false, {}, Figures(1 << 20, 30000, 25600, 4096), "ROOT"};
    calls_->mounts[stuck_] = {static_cast<std::uint64_t>(base + 1), false, {}, Figures(1 << 20, 60000, 51200, 4096), "HUNG"};
    calls_->mounts["/data"] = {static_cast<std::uint64_t>(base + 2), false, {}, Figures(1 << 20, 60000, 51200, 4096), "DATA"};

    settings_.mountInfo = table.fileName();
    settings_.sysRoot = temp_.filePath(QStringLiteral("no-sys"));
    settings_.devRoot = temp_.filePath(QStringLiteral("no-dev"));
    settings_.byLabelDir = temp_.filePath(QStringLiteral("no-links"));
    settings_.blkidCache = temp_.filePath(QStringLiteral("no-cache"));
    settings_.calls = calls_;
    settings_.readDeadline = kDeadline;
    settings_.stuckMounts = std::make_shared<wbem::disks::StuckMounts>();  // no other test's stuck reads
  }

  void TearDown() override { calls_->Release(); }

  void MakeWindowOverTheProvider() {
    auto registry = std::make_shared<wbem::ProviderRegistry>();
    registry->Add(wbem::MakeDiskProvider(settings_));
    locator->UseProviders(registry);
    MakeWindow();
    window->txtMinSize->setText(QStringLiteral("1e12"));
  }

  // Runs the check; how long the window was held.
  milliseconds Check() {
    const auto start = Clock::now();
    (window.get()->*GetParam().click)();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  }

  QStringList Reported() const {
    return {QStringLiteral("Vol / [ROOT] has only 100.0 MEG free!"),
            QStringLiteral("Vol /data [DATA] has only 200.0 MEG free!")};
  }
  QStringList AllReported() const {
    return {QStringLiteral("Vol / [ROOT] has only 100.0 MEG free!"),
            QStringLiteral("Vol ") + QString::fromStdString(stuck_) + QStringLiteral(" [HUNG] has only 200.0 MEG free!"),
            QStringLiteral("Vol /data [DATA] has only 200.0 MEG free!")};
  }

  QTemporaryDir temp_;
  std::string stuck_;
  std::shared_ptr<FakeMountCalls> calls_ = std::make_shared<FakeMountCalls>();
  wbem::DiskProviderSettings settings_;
};

TEST_P(StuckDriveTest, TheWindowIsGivenBackWithinTheDeadlineAndTheOtherDrivesAreReported) {
  calls_->Hold(stuck_);
  MakeWindowOverTheProvider();

  const milliseconds first = Check();
  EXPECT_LT(first, kDeadline + kMargin);
  EXPECT_EQ(Lines(*window->List1), Reported());
  EXPECT_TRUE(recorder.messages.empty()) << recorder.Texts().join(u'|').toStdString();
  EXPECT_TRUE(IsIdle(*window));
  EXPECT_FALSE(calls_->CalledOn(std::this_thread::get_id())) << "a drive was read on the window's thread";

  // The same drive still stuck: not waited for again, and not read by another thread.
  const milliseconds second = Check();
  EXPECT_LT(second, kDeadline / 2);
  EXPECT_EQ(Lines(*window->List1), Reported());
  EXPECT_EQ(calls_->HeldOpens(stuck_), 1);
  EXPECT_EQ(calls_->MostHeldAtOnce(stuck_), 1);

  // Once it answers, the next checks read it as before (its stuck read has to end first).
  calls_->Release();
  QStringList lines;
  for (const auto until = Clock::now() + kMargin; Clock::now() < until;) {
    Check();
    lines = Lines(*window->List1);
    if (lines == AllReported()) break;
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(lines, AllReported());
  EXPECT_TRUE(recorder.messages.empty()) << recorder.Texts().join(u'|').toStdString();
}

// While the check waits for the stuck drive, the window runs its events: an event posted to it
// (by a timer of its own thread, which fires only while that thread runs its events) runs at once.
TEST_P(StuckDriveTest, TheWindowAnswersWhileTheCheckWaitsForTheStuckDrive) {
  calls_->Hold(stuck_);
  MakeWindowOverTheProvider();
  const milliseconds postAt{100};
  const auto due = Clock::now() + postAt;
  std::optional<Clock::time_point> ran;
  QTimer::singleShot(postAt, window.get(), [&] {
    QMetaObject::invokeMethod(window.get(), [&] { ran = Clock::now(); }, Qt::QueuedConnection);
  });

  const milliseconds took = Check();
  EXPECT_GE(took, kDeadline);  // it did wait for the drive
  ASSERT_TRUE(ran.has_value()) << "the posted event did not run during the check";
  EXPECT_LT(*ran - due, milliseconds(100));
  EXPECT_EQ(Lines(*window->List1), Reported());
  EXPECT_TRUE(IsIdle(*window));
}

TEST_P(StuckDriveTest, WithNoThreadToBeHadTheCheckSaysSo) {
  settings_.startThread = os::ThreadStarter([](os::ThreadBody) { return std::jthread(); });
  MakeWindowOverTheProvider();
  Check();
  ASSERT_EQ(recorder.Texts(),
            QStringList{QStringLiteral("An error has ocurred: Provider failure: no thread could be started to read the drives")});
  EXPECT_TRUE(IsIdle(*window));
  EXPECT_TRUE(calls_->Opened().empty());
}

TEST_P(StuckDriveTest, WithOneThreadEveryDriveIsRead) {
  auto started = std::make_shared<std::atomic<int>>(0);
  settings_.startThread = os::ThreadStarter([started](os::ThreadBody work) {
    if (started->fetch_add(1) > 0) return std::jthread();
    return std::jthread(std::move(work));
  });
  MakeWindowOverTheProvider();
  Check();
  EXPECT_EQ(Lines(*window->List1), AllReported());
  EXPECT_TRUE(recorder.messages.empty()) << recorder.Texts().join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(BothChecks, StuckDriveTest, ::testing::Values(kEnumCheck, kQueryCheck),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrow::testing::reports
