// Win32_LogicalDisk from a fixture mount table, a fake sysfs tree and fake label sources.
#include "management/linux/disk_provider.h"

#include "app/errors.h"
#include "management/result_codes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <ostream>
#include <stop_token>
#include <vector>

namespace kestrow {
// Readable failure messages for values.
[[maybe_unused]] static void PrintTo(const Variant& value, std::ostream* out) {
  if (value.kind() == VariantKind::Text) {
    *out << "text \"" << value.text().toStdString() << '"';
  } else if (value.kind() == VariantKind::Long) {
    *out << "long " << value.longValue();
  } else {
    *out << "kind " << value.kindCode();
  }
}
}  // namespace kestrow

namespace kestrow::wbem {
namespace {

const QString kFixtures = QStringLiteral(KESTROW_FIXTURES "/mounts");

DiskProviderSettings FixtureSettings() {
  DiskProviderSettings s;
  s.mountInfo = kFixtures + QStringLiteral("/desktop.mountinfo");
  s.sysRoot = kFixtures + QStringLiteral("/sys");
  s.devRoot = kFixtures + QStringLiteral("/dev");
  s.byLabelDir = kFixtures + QStringLiteral("/dev/disk/by-label");
  s.blkidCache = kFixtures + QStringLiteral("/no-blkid-cache");
  s.mountPrefix = kFixtures + QStringLiteral("/no-mounts-here");  // nothing to open
  return s;
}

std::vector<SWbemObjectPtr> Drives(const DiskProviderSettings& settings) {
  std::vector<SWbemObjectPtr> out;
  MakeDiskProvider(settings)->Enumerate(
      [&](SWbemObjectPtr object) {
        out.push_back(std::move(object));
        return true;
      },
      {});
  return out;
}

SWbemObjectPtr DriveAt(const std::vector<SWbemObjectPtr>& drives, const QString& mountPoint) {
  for (const auto& d : drives) {
    if (d->Get(QStringLiteral("DeviceID")) == Variant(mountPoint)) return d;
  }
  return nullptr;
}

Variant Null() { return Variant::null(); }

// libblkid keeps only entries whose device node exists, so the cache names the fixture's nodes.
QString WriteBlkidCache(const QString& path) {
  QFile in(kFixtures + QStringLiteral("/blkid.tab.in"));
  if (!in.open(QIODevice::ReadOnly)) return {};
  QByteArray text = in.readAll();
  text.replace("@DEV@", QFile::encodeName(kFixtures + QStringLiteral("/dev")));
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) return {};
  return path;
}

TEST(DiskProvider, ListsTheDrivesOfTheMountTable) {
  const struct {
    QString mountPoint;
    std::int32_t driveType;
    QString fileSystem;
  } expected[] = {
      {"/run", 6, "tmpfs"},
      {"/", 3, "ext4"},
      {"/boot/efi", 3, "vfat"},
      {"/home", 3, "btrfs"},
      {"/media/me/USB STICK", 2, "vfat"},
      {"/media/me/Card?Reader\\x", 2, "exfat"},  // a tab, shown as df shows it
      {"/media/me/DVD", 5, "iso9660"},
      {"/mnt/nas", 4, "nfs4"},
      {"/mnt/share", 4, "cifs"},
      {"/home/me/remote", 4, "fuse.sshfs"},
      {"/tmp", 6, "tmpfs"},
      {"/var/cache/zram", 6, "ext4"},
      {"/mnt/stack", 6, "tmpfs"},
      {"/dev/shm", 6, "tmpfs"},
      {"/var/lib/docker/overlay2/abc/merged", 3, "overlay"},
      {"/mnt/iso", 5, "iso9660"},
      {"/media/me/Vault", 2, "ext4"},
      {"/net", 4, "nfs"},
      {"/mnt/weird", 0, "fuse.unknownfs"},
      {QStringLiteral("/mnt/caf") + QChar(0xFFFD), 6, "tmpfs"},
      {QString::fromUtf8("/mnt/\xc3\xa9t\xc3\xa9"), 6, "tmpfs"},
  };
  const auto drives = Drives(FixtureSettings());
  ASSERT_EQ(drives.size(), std::size(expected));
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const auto& d = *drives[i];
    const auto& e = expected[i];
    SCOPED_TRACE(e.mountPoint.toStdString());
    EXPECT_EQ(d.className(), QStringLiteral("Win32_LogicalDisk"));
    EXPECT_EQ(d.Get(QStringLiteral("DeviceID")), Variant(e.mountPoint));
    EXPECT_EQ(d.Get(QStringLiteral("Name")), Variant(e.mountPoint));
    EXPECT_EQ(d.Get(QStringLiteral("Caption")), Variant(e.mountPoint));
    EXPECT_EQ(d.Get(QStringLiteral("DriveType")), Variant(e.driveType));
    EXPECT_EQ(d.Get(QStringLiteral("FileSystem")), Variant(e.fileSystem));
  }
}

TEST(DiskProvider, LabelsComeFromTheCacheAndTheLinks) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  DiskProviderSettings settings = FixtureSettings();
  settings.blkidCache = WriteBlkidCache(temp.filePath(QStringLiteral("blkid.tab")));
  ASSERT_FALSE(settings.blkidCache.isEmpty());
  const auto drives = Drives(settings);

  const struct {
    QString mountPoint;
    Variant label;
  } expected[] = {
      {"/media/me/USB STICK", Variant("USB STICK")},    // the cache
      {"/boot/efi", Variant("")},                       // in the cache, without a label
      {"/media/me/Card?Reader\\x", Variant("Card Reader")},  // by-label link, escaped
      {"/media/me/Vault", Variant("Vault")},            // link to the node the mapper name leads to
      {"/", Null()},                                    // no source knows it
      {"/tmp", Null()},
      {"/mnt/nas", Null()},
  };
  for (const auto& e : expected) {
    const auto d = DriveAt(drives, e.mountPoint);
    ASSERT_TRUE(d) << e.mountPoint.toStdString();
    EXPECT_EQ(d->Get(QStringLiteral("VolumeName")), e.label) << e.mountPoint.toStdString();
  }
}

TEST(DiskProvider, SpaceIsReadFromTheMountPoint) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  DiskProviderSettings settings = FixtureSettings();
  settings.mountPrefix = temp.path();  // "/" is the temporary directory; nothing else exists
  const auto drives = Drives(settings);

  struct statvfs expected {};
  ASSERT_EQ(::statvfs(QFile::encodeName(temp.path()).constData(), &expected), 0);
  const auto root = DriveAt(drives, QStringLiteral("/"));
  ASSERT_TRUE(root);
  const Variant size = root->Get(QStringLiteral("Size"));
  ASSERT_EQ(size.kind(), VariantKind::Text);
  EXPECT_EQ(size.text().toULongLong(), static_cast<qulonglong>(expected.f_blocks) * expected.f_frsize);
  const Variant free = root->Get(QStringLiteral("FreeSpace"));
  ASSERT_EQ(free.kind(), VariantKind::Text);
  bool ok = false;
  const qulonglong freeBytes = free.text().toULongLong(&ok);
  EXPECT_TRUE(ok) << free.text().toStdString();
  EXPECT_LE(freeBytes, size.text().toULongLong());

  // statvfs fails where nothing is mounted: Null, not a failure.
  const auto nas = DriveAt(drives, QStringLiteral("/mnt/nas"));
  ASSERT_TRUE(nas);
  EXPECT_EQ(nas->Get(QStringLiteral("FreeSpace")), Null());
  EXPECT_EQ(nas->Get(QStringLiteral("Size")), Null());
}

TEST(DiskProvider, SpaceAndLabelAreReadOnlyWhenAskedFor) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  DiskProviderSettings settings = FixtureSettings();
  settings.mountPrefix = temp.filePath(QStringLiteral("later"));
  settings.blkidCache = temp.filePath(QStringLiteral("later.tab"));
  const auto drives = Drives(settings);

  // Neither the mount point nor the cache existed while the drives were listed.
  ASSERT_TRUE(QDir().mkpath(temp.filePath(QStringLiteral("later/tmp"))));
  ASSERT_FALSE(WriteBlkidCache(settings.blkidCache).isEmpty());
  const auto tmp = DriveAt(drives, QStringLiteral("/tmp"));
  const auto stick = DriveAt(drives, QStringLiteral("/media/me/USB STICK"));
  ASSERT_TRUE(tmp && stick);
  EXPECT_EQ(stick->Get(QStringLiteral("VolumeName")), Variant("USB STICK"));
  EXPECT_NE(tmp->Get(QStringLiteral("FreeSpace")), Null());

  // One reading serves both figures: Size is there though the mount point has gone since.
  ASSERT_TRUE(QDir(temp.filePath(QStringLiteral("later/tmp"))).removeRecursively());
  EXPECT_NE(tmp->Get(QStringLiteral("Size")), Null());
}

TEST(DiskProvider, EachListingReadsTheLabelSourcesAfresh) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  DiskProviderSettings settings = FixtureSettings();
  settings.byLabelDir = temp.path();
  const QString stick = QStringLiteral("/media/me/USB STICK");
  const QByteArray node = QFile::encodeName(kFixtures + QStringLiteral("/dev/sdb1"));
  const auto labelNow = [&] {
    const auto drive = DriveAt(Drives(settings), stick);
    return drive ? drive->Get(QStringLiteral("VolumeName")) : Variant(QStringLiteral("no drive"));
  };
  EXPECT_EQ(labelNow(), Null());
  ASSERT_EQ(::symlink(node.constData(), QFile::encodeName(temp.filePath(QStringLiteral("FIRST"))).constData()), 0);
  EXPECT_EQ(labelNow(), Variant("FIRST"));
  ASSERT_EQ(::rename(QFile::encodeName(temp.filePath(QStringLiteral("FIRST"))).constData(),
                     QFile::encodeName(temp.filePath(QStringLiteral("SECOND"))).constData()),
            0);
  EXPECT_EQ(labelNow(), Variant("SECOND"));
}

TEST(DiskProvider, StopsWhenEmitDeclinesOrStopIsRequested) {
  const auto provider = MakeDiskProvider(FixtureSettings());
  int delivered = 0;
  provider->Enumerate([&](SWbemObjectPtr) { return ++delivered < 3; }, {});
  EXPECT_EQ(delivered, 3);

  std::stop_source stop;
  delivered = 0;
  provider->Enumerate(
      [&](SWbemObjectPtr) {
        if (++delivered == 2) stop.request_stop();
        return true;
      },
      stop.get_token());
  EXPECT_EQ(delivered, 2);

  delivered = 0;
  provider->Enumerate([&](SWbemObjectPtr) { return ++delivered > 0; }, stop.get_token());
  EXPECT_EQ(delivered, 0);
}

TEST(DiskProvider, AnUnreadableMountTableFails) {
  DiskProviderSettings settings = FixtureSettings();
  settings.mountInfo = kFixtures + QStringLiteral("/no-such-mountinfo");
  try {
    Drives(settings);
    FAIL() << "no failure";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), E_PROVIDER_FAILURE);
    EXPECT_TRUE(e.description().contains(settings.mountInfo)) << e.description().toStdString();
    EXPECT_TRUE(e.description().contains(QStringLiteral("No such file"))) << e.description().toStdString();
  }
}

TEST(DiskProvider, AnEmptyMountTableHasNoDrives) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  QFile empty(temp.filePath(QStringLiteral("mountinfo")));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  DiskProviderSettings settings = FixtureSettings();
  settings.mountInfo = empty.fileName();
  EXPECT_TRUE(Drives(settings).empty());
}

TEST(DiskProvider, SchemaIsLogicalDisk) {
  const auto schema = MakeDiskProvider(FixtureSettings())->schema();
  EXPECT_EQ(schema->name(), QStringLiteral("Win32_LogicalDisk"));
  EXPECT_EQ(schema->key(), QStringLiteral("DeviceID"));
}

}  // namespace
}  // namespace kestrow::wbem
