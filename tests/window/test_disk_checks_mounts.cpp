// Both disk checks over the real disk provider: a drive whose mount point leads to another mount
// than the table names is skipped, never shown with the other filesystem's figures; a drive of a
// filesystem kind the program does not know is what its block device makes it.

#include "management/providers/disks/disk_provider.h"
#include "tests/support/fake_mount_calls.h"
#include "tests/window/disk_check_kinds.h"
#include "tests/window/report_window_fixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrow::testing::reports {
namespace {

class DiskChecksOverMounts : public ::testing::TestWithParam<DiskCheck>, public ReportWindowTest {
 protected:
  // A window over the disk provider reading `table` as the mount table, `sysRoot` as /sys and
  // `calls` for the mounts.
  void UseMounts(const QByteArray& table, std::shared_ptr<FakeMountCalls> calls,
                 const QString& sysRoot = QString()) {
    ASSERT_TRUE(temp_.isValid());
    QFile file(temp_.filePath(QStringLiteral("mountinfo")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(table);
    file.close();
    wbem::DiskProviderSettings settings;
    settings.mountInfo = file.fileName();
    settings.sysRoot = sysRoot.isEmpty() ? temp_.filePath(QStringLiteral("no-sys")) : sysRoot;
    settings.devRoot = temp_.filePath(QStringLiteral("no-dev"));
    settings.byLabelDir = temp_.filePath(QStringLiteral("no-links"));
    settings.blkidCache = temp_.filePath(QStringLiteral("no-cache"));
    settings.calls = std::move(calls);
    auto registry = std::make_shared<wbem::ProviderRegistry>();
    registry->Add(wbem::MakeDiskProvider(settings));
    locator->UseProviders(registry);
    MakeWindow();
  }

 private:
  QTemporaryDir temp_;
};

TEST_P(DiskChecksOverMounts, ADriveWhoseMountPointLeadsElsewhereIsSkipped) {
  auto calls = std::make_shared<FakeMountCalls>();
  calls->mounts["/"] = {26, false, {}, Figures(1 << 20, 30000, 25600, 4096), "ROOT"};
  calls->mounts["/data"] = {30, false, {}, Figures(1 << 20, 60000, 51200, 4096), "DATA"};
  // Another mount made over /data since: the path leads into it.
  calls->mounts["/data/inner"] = {30, false, {}, Figures(1 << 20, 60000, 51200, 4096), "DATA"};
  // Unmounted while the check runs: the path leads to the directory on the root filesystem.
  calls->mounts["/gone"] = {26, false, {}, Figures(1 << 20, 30000, 25600, 4096), "ROOT"};
  ASSERT_NO_FATAL_FAILURE(UseMounts("26 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
            "30 26 8:3 / /data rw - ext4 /dev/sda3 rw\n"
            "31 30 8:4 / /data/inner rw - ext4 /dev/sda4 rw\n"
            "32 26 8:5 / /gone rw - ext4 /dev/sda5 rw\n",
            calls));

  window->txtMinSize->setText(QStringLiteral("1e12"));
  (window.get()->*GetParam().click)();
  EXPECT_EQ(Lines(*window->List1), (QStringList{QStringLiteral("Vol / [ROOT] has only 100.0 MEG free!"),
                                                 QStringLiteral("Vol /data [DATA] has only 200.0 MEG free!")}));
  EXPECT_TRUE(recorder.messages.empty()) << recorder.Texts().join(u'|').toStdString();
  EXPECT_TRUE(IsIdle(*window));
}

// "zzzfs" is in no table: the drive is a local disk on a fixed disk (tests/fixtures/mounts/sys
// says sda is one), removable on a USB stick (sdb), and of unknown type without a block device.
TEST_P(DiskChecksOverMounts, AFilesystemOfAnUnknownKindIsWhatItsBlockDeviceMakesIt) {
  auto calls = std::make_shared<FakeMountCalls>();
  calls->mounts["/"] = {26, false, {}, Figures(1 << 20, 30000, 25600, 4096), "ROOT"};
  calls->mounts["/zzz"] = {30, false, {}, Figures(1 << 20, 60000, 51200, 4096), "ZZZ"};
  calls->mounts["/stick"] = {31, false, {}, Figures(1 << 20, 60000, 51200, 4096), "STICK"};
  calls->mounts["/nodevice"] = {32, false, {}, Figures(1 << 20, 60000, 51200, 4096), "NONE"};
  ASSERT_NO_FATAL_FAILURE(UseMounts("26 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
            "30 26 8:3 / /zzz rw - zzzfs /dev/sda3 rw\n"
            "31 26 8:17 / /stick rw - zzzfs /dev/sdb1 rw\n"
            "32 26 0:90 / /nodevice rw - zzzfs zzz rw\n",
            calls, QStringLiteral(KESTROW_FIXTURES "/mounts/sys")));

  window->txtMinSize->setText(QStringLiteral("1e12"));
  (window.get()->*GetParam().click)();
  EXPECT_EQ(Lines(*window->List1), (QStringList{QStringLiteral("Vol / [ROOT] has only 100.0 MEG free!"),
                                                 QStringLiteral("Vol /zzz [ZZZ] has only 200.0 MEG free!")}));
  EXPECT_TRUE(recorder.messages.empty()) << recorder.Texts().join(u'|').toStdString();
  EXPECT_TRUE(IsIdle(*window));
}

INSTANTIATE_TEST_SUITE_P(BothChecks, DiskChecksOverMounts, ::testing::Values(kEnumCheck, kQueryCheck),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrow::testing::reports
