// Both disk checks over the real disk provider when a drive's mount point leads to another mount
// than the table names: the drive is skipped, never shown with the other filesystem's figures.

#include "management/linux/disk_provider.h"
#include "tests/support/fake_mount_calls.h"
#include "tests/window/disk_check_kinds.h"
#include "tests/window/report_window_fixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrow::testing::reports {
namespace {

class DiskChecksOverMounts : public ::testing::TestWithParam<DiskCheck>, public ReportWindowTest {};

TEST_P(DiskChecksOverMounts, ADriveWhoseMountPointLeadsElsewhereIsSkipped) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  QFile table(temp.filePath(QStringLiteral("mountinfo")));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  table.write("26 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
              "30 26 8:3 / /data rw - ext4 /dev/sda3 rw\n"
              "31 30 8:4 / /data/inner rw - ext4 /dev/sda4 rw\n"
              "32 26 8:5 / /gone rw - ext4 /dev/sda5 rw\n");
  table.close();

  auto calls = std::make_shared<FakeMountCalls>();
  calls->mounts["/"] = {26, false, {}, Figures(1 << 20, 30000, 25600, 4096), "ROOT"};
  calls->mounts["/data"] = {30, false, {}, Figures(1 << 20, 60000, 51200, 4096), "DATA"};
  // Another mount made over /data since: the path leads into it.
  calls->mounts["/data/inner"] = {30, false, {}, Figures(1 << 20, 60000, 51200, 4096), "DATA"};
  // Unmounted while the check runs: the path leads to the directory on the root filesystem.
  calls->mounts["/gone"] = {26, false, {}, Figures(1 << 20, 30000, 25600, 4096), "ROOT"};

  wbem::DiskProviderSettings settings;
  settings.mountInfo = table.fileName();
  settings.sysRoot = temp.filePath(QStringLiteral("no-sys"));
  settings.devRoot = temp.filePath(QStringLiteral("no-dev"));
  settings.byLabelDir = temp.filePath(QStringLiteral("no-links"));
  settings.blkidCache = temp.filePath(QStringLiteral("no-cache"));
  settings.calls = calls;
  auto registry = std::make_shared<wbem::ProviderRegistry>();
  registry->Add(wbem::MakeDiskProvider(settings));
  locator->UseProviders(registry);
  MakeWindow();

  window->txtMinSize->setText(QStringLiteral("1e12"));
  (window.get()->*GetParam().click)();
  EXPECT_EQ(Lines(*window->List1), (QStringList{QStringLiteral("Vol / [ROOT] has only 100.0 MEG free!"),
                                                 QStringLiteral("Vol /data [DATA] has only 200.0 MEG free!")}));
  EXPECT_TRUE(recorder.messages.empty()) << recorder.Texts().join(u'|').toStdString();
  EXPECT_TRUE(IsIdle(*window));
}

INSTANTIATE_TEST_SUITE_P(BothChecks, DiskChecksOverMounts, ::testing::Values(kEnumCheck, kQueryCheck),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrow::testing::reports
