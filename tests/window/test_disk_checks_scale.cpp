// Both disk checks over the real disk provider and a mount table of a thousand mounts: local
// drives, bind mounts, stacked mounts, RAM disks and network shares mixed. (How long they take is
// measured by bench/disk_scale_bench.)

#include "management/providers/disks/disk_provider.h"
#include "tests/window/disk_check_kinds.h"
#include "tests/window/generated_mount_table.h"
#include "tests/window/report_window_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace kestrow::testing::reports {
namespace {

// Hands on another provider's objects, counting every property the caller reads. Its objects read
// each property from the wrapped object only when asked, so what the caller never asks for, the
// disk provider never reads: it reads a drive's free space (statvfs) on first request only.
class ReadCounter final : public wbem::ClassProvider {
 public:
  explicit ReadCounter(wbem::ClassProviderPtr inner) : inner_(std::move(inner)) {}
  wbem::ClassSchemaPtr schema() const override { return inner_->schema(); }

  void Enumerate(const wbem::EmitFn& deliver, std::stop_token stop) const override {
    const wbem::ClassSchemaPtr schema = inner_->schema();
    inner_->Enumerate(
        [&](wbem::SWbemObjectPtr original) {
          // The file system is known from the mount table, so looking at it reads nothing.
          const QString fileSystem = original->Get(QStringLiteral("FileSystem")).text();
          const QString drive = original->Get(QStringLiteral("DeviceID")).text();
          wbem::SWbemObject::Builder builder(schema);
          for (int i = 0; i < static_cast<int>(schema->properties().size()); ++i) {
            const QString name = schema->properties()[static_cast<std::size_t>(i)].name;
            builder.SetLazy(name, [this, original, i, drive, name] {
              {
                std::lock_guard lock(mutex_);
                ++reads_[drive][name];
              }
              return original->GetAt(i);
            });
          }
          {
            std::lock_guard lock(mutex_);
            fileSystems_[drive] = fileSystem;
          }
          return deliver(builder.Build());
        },
        stop);
  }

  // How often `property` of the drive at `mountPoint` was read.
  int Reads(const QString& mountPoint, const QString& property) const {
    std::lock_guard lock(mutex_);
    const auto drive = reads_.find(mountPoint);
    if (drive == reads_.end()) return 0;
    const auto count = drive->second.find(property);
    return count == drive->second.end() ? 0 : count->second;
  }
  int Delivered() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(fileSystems_.size());
  }

 private:
  wbem::ClassProviderPtr inner_;
  mutable std::mutex mutex_;
  mutable std::map<QString, std::map<QString, int>> reads_;
  mutable std::map<QString, QString> fileSystems_;
};

constexpr int kMounts = 1000;

// The labels come from udev's links, or from libblkid's cache.
class DiskChecksAtScale : public ::testing::TestWithParam<GeneratedLabels>, public ReportWindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    std::string error;
    ASSERT_TRUE(GenerateMounts(QFile::encodeName(temp_.path()).toStdString(), kMounts, GetParam(), mounts_, error)) << error;
    const wbem::DiskProviderSettings settings = SettingsFor(mounts_, temp_.filePath(QStringLiteral("no-sys")));
    counter_ = std::make_shared<ReadCounter>(wbem::MakeDiskProvider(settings));
    auto registry = std::make_shared<wbem::ProviderRegistry>();
    registry->Add(counter_);
    locator->UseProviders(registry);
    MakeWindow();
    window->txtMinSize->setText(QStringLiteral("1e12"));  // a terabyte of terabytes
  }

  QStringList Check(const DiskCheck& check) {
    (window.get()->*check.click)();
    EXPECT_TRUE(recorder.messages.empty()) << check.name << ": " << recorder.Texts().join(u'|').toStdString();
    EXPECT_TRUE(IsIdle(*window)) << check.name;
    return Lines(*window->List1);
  }

  QTemporaryDir temp_;
  GeneratedMounts mounts_;
  std::shared_ptr<ReadCounter> counter_;
};

TEST_P(DiskChecksAtScale, BothChecksListExactlyTheLocalFixedDrivesInTableOrder) {
  ASSERT_EQ(mounts_.driveCount, kMounts / 20 * 13);
  const QStringList byEnum = Check(kEnumCheck);
  EXPECT_EQ(byEnum, mounts_.expectedLines);
  const QStringList byQuery = Check(kQueryCheck);
  EXPECT_EQ(byQuery, mounts_.expectedLines);
  // A different line in one place shows where, not a thousand lines in a failure message.
  if (byEnum != byQuery) {
    for (qsizetype i = 0; i < std::min(byEnum.size(), byQuery.size()); ++i) {
      if (byEnum[i] != byQuery[i]) {
        ADD_FAILURE() << "line " << i << ": " << byEnum[i].toStdString() << " / " << byQuery[i].toStdString();
        break;
      }
    }
  }
}

TEST_P(DiskChecksAtScale, NeitherCheckAsksANetworkDriveForItsSpaceOrLabel) {
  Check(kEnumCheck);
  Check(kQueryCheck);
  ASSERT_EQ(mounts_.networkDrives.size(), kMounts / 20);
  for (const QString& share : mounts_.networkDrives) {
    EXPECT_EQ(counter_->Reads(share, QStringLiteral("FreeSpace")), 0) << share.toStdString();
    EXPECT_EQ(counter_->Reads(share, QStringLiteral("Size")), 0) << share.toStdString();
    EXPECT_EQ(counter_->Reads(share, QStringLiteral("VolumeName")), 0) << share.toStdString();
  }
  // The shares were delivered, and the Enum check looked at their drive type.
  EXPECT_GT(counter_->Reads(mounts_.networkDrives.front(), QStringLiteral("DriveType")), 0);
}

INSTANTIATE_TEST_SUITE_P(LabelSources, DiskChecksAtScale,
                         ::testing::Values(GeneratedLabels::Links, GeneratedLabels::BlkidCache),
                         [](const auto& param) { return param.param == GeneratedLabels::Links ? "Links" : "BlkidCache"; });

}  // namespace
}  // namespace kestrow::testing::reports
