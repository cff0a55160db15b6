// Win32_LogicalDisk from a fixture mount table, a fake sysfs tree and fake label sources.
#include "management/providers/disks/disk_provider.h"

#include "app/runtime/errors.h"
#include "management/providers/disks/drive_reads.h"
#include "management/providers/disks/mount_table.h"
#include "management/object_model/result_codes.h"
#include "tests/support/ext4_image.h"
#include "tests/support/fake_mount_calls.h"
#include "tests/support/inline_thread_starter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <new>
#include <ostream>
#include <set>
#include <stop_token>
#include <thread>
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

// Every mount of the fixture table on the mount it names, each with statvfs figures of its own:
// f_blocks 1000 + id, f_bfree 600 + id (root's reserve included), f_bavail 500 + id, in blocks of
// 4096 bytes for an even id, 1024 for an odd one; mount 29 gives no f_frsize, and its f_bsize of
// 512 counts.
std::shared_ptr<testing::FakeMountCalls> FixtureCalls() {
  auto calls = std::make_shared<testing::FakeMountCalls>();
  for (const disks::MountRecord& r : disks::ReadMountTable(QFile::encodeName(kFixtures + QStringLiteral("/desktop.mountinfo")).toStdString()).records) {
    const auto id = static_cast<std::uint64_t>(r.id);
    testing::FakeMountCalls::Mount& m = calls->mounts[r.target];  // the later of a stack stays
    m.mountId = id;
    m.space = r.id == 29 ? testing::Figures(1000 + id, 600 + id, 500 + id, 0, 512)
                         : testing::Figures(1000 + id, 600 + id, 500 + id, r.id % 2 == 0 ? 4096 : 1024);
  }
  return calls;
}

TEST(DiskProvider, ListsTheDrivesOfTheMountTable) {
  const struct {
    QString mountPoint;
    std::int32_t driveType;
    QString fileSystem;
    const char* freeSpace;  // f_bavail in bytes, as df's "Avail"
    const char* size;       // f_blocks in bytes
  } expected[] = {
      {"/run", 6, "tmpfs", "537600", "1049600"},
      {"/", 3, "ext4", "2154496", "4202496"},
      {"/boot/efi", 3, "vfat", "270848", "526848"},
      {"/home", 3, "btrfs", "2170880", "4218880"},
      {"/media/me/USB STICK", 2, "vfat", "2187264", "4235264"},
      {R"(/media/me/Card\u0009Reader\\x)", 2, "exfat", "547840", "1059840"},  // a tab and a backslash, escaped
      {"/media/me/DVD", 5, "iso9660", "2195456", "4243456"},
      {"/mnt/nas", 4, "nfs4", "549888", "1061888"},
      {"/mnt/share", 4, "cifs", "2203648", "4251648"},
      {"/home/me/remote", 4, "fuse.sshfs", "551936", "1063936"},
      {"/tmp", 6, "tmpfs", "2211840", "4259840"},
      {"/var/cache/zram", 6, "ext4", "553984", "1065984"},
      {"/mnt/stack", 6, "tmpfs", "556032", "1068032"},
      {"/dev/shm", 6, "tmpfs", "2228224", "4276224"},
      {"/var/lib/docker/overlay2/abc/merged", 3, "overlay", "558080", "1070080"},
      {"/mnt/iso", 5, "iso9660", "2236416", "4284416"},
      {"/media/me/Vault", 2, "ext4", "560128", "1072128"},
      {"/net", 4, "nfs", "562176", "1074176"},
      {"/mnt/weird", 0, "fuse.unknownfs", "564224", "1076224"},
      {"/mnt/zzz", 3, "zzzfs", "2269184", "4317184"},  // a kind the table does not know, on a fixed disk
      {R"(/mnt/caf\xE9)", 6, "tmpfs", "2260992", "4308992"},  // a byte that is not UTF-8
      {QString::fromUtf8("/mnt/\xc3\xa9t\xc3\xa9"), 6, "tmpfs", "566272", "1078272"},
  };
  DiskProviderSettings settings = FixtureSettings();
  settings.mountPrefix.clear();
  settings.calls = FixtureCalls();
  const auto drives = Drives(settings);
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
    EXPECT_EQ(d.Get(QStringLiteral("FreeSpace")), Variant(QString::fromLatin1(e.freeSpace)));
    EXPECT_EQ(d.Get(QStringLiteral("Size")), Variant(QString::fromLatin1(e.size)));
  }
}

// What a drive shows when its mount point leads to the mount the table names, to another one, or
// nowhere. The stick's label is also in libblkid's cache ("USB STICK").
TEST(DiskProvider, ADriveShowsOnlyWhatItsOwnMountHolds) {
  using Mount = testing::FakeMountCalls::Mount;
  const auto figures = testing::Figures(1000, 300, 200, 4096);
  const auto otherFigures = testing::Figures(777, 555, 333, 4096);
  const struct {
    const char* name;
    std::optional<Mount> mount;  // nothing: the mount point cannot be opened
    Variant freeSpace, size, label;
  } cases[] = {
      {"its own mount", Mount{34, false, {}, figures, "OWN"}, Variant("819200"), Variant("4096000"), Variant("OWN")},
      {"its own mount, without a label of its own", Mount{34, false, {}, figures, std::nullopt}, Variant("819200"),
       Variant("4096000"), Variant("USB STICK")},
      {"its own mount with an empty label", Mount{34, false, {}, figures, ""}, Variant("819200"), Variant("4096000"),
       Variant("")},
      {"another mount over a directory above it", Mount{57, false, {}, otherFigures, "OTHER"}, Null(), Null(), Null()},
      {"unmounted: the directory beneath", Mount{26, false, {}, otherFigures, "ROOT"}, Null(), Null(), Null()},
      {"the readable descriptor lies on another mount", Mount{34, true, {}, figures, "OTHER"}, Variant("819200"),
       Variant("4096000"), Null()},
      {"the system does not tell the mount", Mount{std::nullopt, false, {}, figures, "OWN"}, Variant("819200"),
       Variant("4096000"), Variant("OWN")},
      {"its own mount, statvfs fails", Mount{34, false, {}, std::nullopt, "OWN"}, Null(), Null(), Variant("OWN")},
      {"cannot be opened", std::nullopt, Null(), Null(), Variant("USB STICK")},
      {"a mount of a single file", Mount{34, false, {}, figures, "OWN", true}, Variant("819200"), Variant("4096000"),
       Variant("OWN")},
  };
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const std::string stick = "/media/me/USB STICK";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto calls = std::make_shared<testing::FakeMountCalls>();
    if (c.mount) calls->mounts[stick] = *c.mount;
    DiskProviderSettings settings = FixtureSettings();
    settings.mountPrefix.clear();
    settings.calls = calls;
    settings.blkidCache = WriteBlkidCache(temp.filePath(QStringLiteral("blkid.tab")));
    const auto drive = DriveAt(Drives(settings), QString::fromStdString(stick));
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->Get(QStringLiteral("FreeSpace")), c.freeSpace);
    EXPECT_EQ(drive->Get(QStringLiteral("Size")), c.size);
    EXPECT_EQ(drive->Get(QStringLiteral("VolumeName")), c.label);
    EXPECT_EQ(calls->OpenDescriptors(), 0);
  }
}

// With no descriptor to be had, a drive's figures and label fail with the cause instead of reading
// as Null (the label would show as "Unknown"); once descriptors are free, the same drive reads.
TEST(DiskProvider, ADriveReadWithoutDescriptorsFailsWithTheCause) {
  const struct {
    const char* name;
    int openFailsWith, readableFailsWith;
    bool spaceFails;
    const char* cause;
  } cases[] = {
      {"the mount point, EMFILE", EMFILE, 0, true, "Too many open files"},
      {"the mount point, ENFILE", ENFILE, 0, true, "Too many open files in system"},
      {"the readable descriptor, EMFILE", 0, EMFILE, false, "Too many open files"},
  };
  const std::string stick = "/media/me/USB STICK";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto calls = std::make_shared<testing::FakeMountCalls>();
    calls->mounts[stick] = {34, false, {}, testing::Figures(1000, 300, 200, 4096), "OWN"};
    DiskProviderSettings settings = FixtureSettings();
    settings.mountPrefix.clear();
    settings.calls = calls;
    const auto drive = DriveAt(Drives(settings), QString::fromStdString(stick));
    ASSERT_TRUE(drive);
    calls->openFailsWith = c.openFailsWith;
    calls->readableFailsWith = c.readableFailsWith;
    const auto expectFailure = [&](const char* property) {
      try {
        const Variant value = drive->Get(QString::fromLatin1(property));
        ADD_FAILURE() << property << " read without failing" << (value.isNull() ? " (Null)" : "");
      } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), E_PROVIDER_FAILURE) << property;
        EXPECT_EQ(e.description(), QStringLiteral("Provider failure: cannot open the mount point \"/media/me/USB STICK\": ") +
                                       QString::fromLatin1(c.cause))
            << property;
      }
    };
    if (c.spaceFails) {
      expectFailure("FreeSpace");
      expectFailure("Size");
    } else {
      EXPECT_EQ(drive->Get(QStringLiteral("FreeSpace")), Variant("819200"));
    }
    expectFailure("VolumeName");
    EXPECT_EQ(calls->OpenDescriptors(), 0);

    calls->openFailsWith = 0;
    calls->readableFailsWith = 0;
    EXPECT_EQ(drive->Get(QStringLiteral("FreeSpace")), Variant("819200"));
    EXPECT_EQ(drive->Get(QStringLiteral("Size")), Variant("4096000"));
    EXPECT_EQ(drive->Get(QStringLiteral("VolumeName")), Variant("OWN"));
  }
}

// Two subvolumes of one btrfs volume share the table's number (0:31) and are two drives, as stat
// tells them apart; the ext4 root's bind mounts, which stat gives the root's number, stay one.
TEST(DiskProvider, SubvolumesAreDrivesOfTheirOwn) {
  auto calls = FixtureCalls();
  calls->mounts["/home"].device = disks::DeviceNumber{0, 32};
  calls->mounts["/.snapshots"] = {31, false, disks::DeviceNumber{0, 33}, testing::Figures(10, 5, 4, 4096), ""};
  for (const char* bind : {"/", "/mnt/data bind", "/run/root again"}) calls->mounts[bind].device = disks::DeviceNumber{8, 2};
  DiskProviderSettings settings = FixtureSettings();
  settings.mountPrefix.clear();
  settings.calls = calls;
  const auto drives = Drives(settings);
  // What was opened while listing, before any drive is read.
  const std::vector<std::string> opened = calls->Opened();
  EXPECT_TRUE(DriveAt(drives, QStringLiteral("/home")));
  const auto snapshots = DriveAt(drives, QStringLiteral("/.snapshots"));
  ASSERT_TRUE(snapshots);
  EXPECT_EQ(snapshots->Get(QStringLiteral("DriveType")), Variant(std::int32_t{3}));
  EXPECT_EQ(snapshots->Get(QStringLiteral("FreeSpace")), Variant("16384"));
  EXPECT_TRUE(DriveAt(drives, QStringLiteral("/")));
  EXPECT_FALSE(DriveAt(drives, QStringLiteral("/mnt/data bind")));
  EXPECT_FALSE(DriveAt(drives, QStringLiteral("/run/root again")));
  EXPECT_EQ(drives.size(), 23u);
  // Only the mounts that share a number were opened while listing, and no network one.
  EXPECT_EQ(std::set<std::string>(opened.begin(), opened.end()),
            (std::set<std::string>{"/", "/home", "/.snapshots", "/mnt/data bind", "/run/root again"}));
}

// Which mounts of the root's device are drives of their own, as stat tells them apart: only where
// stat is seen to look at the mount the table names.
TEST(DiskProvider, AMountOfAnotherDrivesDeviceIsADriveOnlyWhereStatSaysSoOfItsOwnMount) {
  using Mount = testing::FakeMountCalls::Mount;
  const std::string bind = "/mnt/data bind";
  const auto figures = testing::Figures(10, 5, 4, 4096);
  const struct {
    const char* name;
    std::optional<Mount> mount;  // nothing: the mount point cannot be opened
    bool aDrive;
  } cases[] = {
      {"stat gives the root's number", Mount{32, false, disks::DeviceNumber{8, 2}, figures, ""}, false},
      {"stat gives a number of its own", Mount{32, false, disks::DeviceNumber{8, 9}, figures, ""}, true},
      {"a number of its own, but the mount is unknown", Mount{std::nullopt, false, disks::DeviceNumber{8, 9}, figures, ""},
       false},
      {"a number of its own, on another mount", Mount{57, false, disks::DeviceNumber{8, 9}, figures, ""}, false},
      {"the mount point cannot be opened", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto calls = FixtureCalls();
    calls->mounts["/"].device = disks::DeviceNumber{8, 2};
    calls->mounts["/run/root again"].device = disks::DeviceNumber{8, 2};
    if (c.mount) {
      calls->mounts[bind] = *c.mount;
    } else {
      calls->mounts.erase(bind);
    }
    DiskProviderSettings settings = FixtureSettings();
    settings.mountPrefix.clear();
    settings.calls = calls;
    const auto drives = Drives(settings);
    EXPECT_EQ(DriveAt(drives, QString::fromStdString(bind)) != nullptr, c.aDrive);
    EXPECT_TRUE(DriveAt(drives, QStringLiteral("/")));
  }
}

// What reading one property of a drive opens, and what it opens to read (the label's descriptor):
// a network drive's label never opens its mount point, which could wait on the server; its space
// opens that drive alone, and reads no label. A local drive's first read reads the drives of its
// type together. The reads run on the caller's thread here, so each batch has ended when the
// property's value is given.
TEST(DiskProvider, WhatReadingAPropertyOpens) {
  using Paths = std::set<std::string>;
  const Paths removable{"/media/me/USB STICK", "/media/me/Card\tReader\\x", "/media/me/Vault"};
  const struct {
    const char* mountPoint;
    const char* property;
    Paths opened, openedForReading;
  } cases[] = {
      {"/mnt/nas", "VolumeName", {}, {}},
      {"/mnt/share", "VolumeName", {}, {}},
      {"/home/me/remote", "VolumeName", {}, {}},
      {"/mnt/nas", "FreeSpace", {"/mnt/nas"}, {}},
      {"/home/me/remote", "Size", {"/home/me/remote"}, {}},
      {"/mnt/nas", "DriveType", {}, {}},
      {"/media/me/USB STICK", "VolumeName", removable, removable},
      {"/media/me/USB STICK", "FreeSpace", removable, removable},
      {"/media/me/USB STICK", "FileSystem", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mountPoint) + " " + c.property);
    auto calls = FixtureCalls();
    DiskProviderSettings settings = FixtureSettings();
    settings.mountPrefix.clear();
    settings.calls = calls;
    settings.startThread = testing::InlineThreadStarter();
    const auto drives = Drives(settings);
    const std::vector<std::string> listing = calls->Opened();  // the stats of the root's binds
    const auto drive = DriveAt(drives, QString::fromUtf8(c.mountPoint));
    ASSERT_TRUE(drive);
    drive->Get(QString::fromLatin1(c.property));
    const std::vector<std::string> opened = calls->Opened();
    const std::vector<std::string> readable = calls->OpenedForReading();
    EXPECT_EQ(Paths(opened.begin() + static_cast<std::ptrdiff_t>(listing.size()), opened.end()), c.opened);
    EXPECT_EQ(Paths(readable.begin(), readable.end()), c.openedForReading);
  }
}

// Neither the stats while listing nor the reads of space and label run on the caller's thread.
TEST(DiskProvider, NoDriveIsReadOnTheCallersThread) {
  auto calls = FixtureCalls();
  for (const char* bind : {"/", "/mnt/data bind", "/run/root again"}) calls->mounts[bind].device = disks::DeviceNumber{8, 2};
  DiskProviderSettings settings = FixtureSettings();
  settings.mountPrefix.clear();
  settings.calls = calls;
  const auto drives = Drives(settings);
  ASSERT_FALSE(calls->Opened().empty()) << "no stat while listing";
  for (const auto& drive : drives) {
    for (const char* property : {"FreeSpace", "Size", "VolumeName"}) drive->Get(QString::fromLatin1(property));
  }
  EXPECT_EQ(DriveAt(drives, QStringLiteral("/"))->Get(QStringLiteral("FreeSpace")), Variant("2154496"));
  EXPECT_GT(calls->Opened().size(), drives.size());
  EXPECT_FALSE(calls->CalledOn(std::this_thread::get_id()));
  EXPECT_EQ(calls->OpenDescriptors(), 0);
}

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kShortDeadline{300};
constexpr std::chrono::milliseconds kMargin{1500};

// Lists the drives again until `done` says what was stuck has been read, for at most a margin.
template <class Done>
bool ReadAgainUntil(const DiskProviderSettings& settings, const Done& done) {
  for (const auto until = Clock::now() + kMargin; Clock::now() < until;) {
    if (done(Drives(settings))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A bind mount statted while listing whose filesystem does not answer: the listing goes on at the
// deadline with the table's number for it, and the next one does not wait for it again.
TEST(DiskProvider, AStatThatDoesNotAnswerHoldsTheListingNoLongerThanTheDeadline) {
  const std::string bind = "/run/root again";
  auto calls = FixtureCalls();
  calls->mounts["/"].device = disks::DeviceNumber{8, 2};
  calls->mounts["/mnt/data bind"].device = disks::DeviceNumber{8, 9};
  calls->mounts[bind].device = disks::DeviceNumber{8, 10};
  calls->Hold(bind);
  DiskProviderSettings settings = FixtureSettings();
  settings.mountPrefix.clear();
  settings.calls = calls;
  settings.readDeadline = kShortDeadline;
  settings.stuckMounts = std::make_shared<disks::StuckMounts>();

  auto start = Clock::now();
  auto drives = Drives(settings);
  EXPECT_LT(Clock::now() - start, kShortDeadline + kMargin);
  EXPECT_TRUE(DriveAt(drives, QStringLiteral("/mnt/data bind")));  // statted in time
  EXPECT_FALSE(DriveAt(drives, QString::fromStdString(bind)));      // the table's number: the root's

  start = Clock::now();
  drives = Drives(settings);
  EXPECT_LT(Clock::now() - start, kShortDeadline / 2);
  EXPECT_FALSE(DriveAt(drives, QString::fromStdString(bind)));
  EXPECT_EQ(calls->HeldOpens(bind), 1);

  calls->Release();
  EXPECT_TRUE(ReadAgainUntil(settings, [&](const auto& again) { return DriveAt(again, QString::fromStdString(bind)) != nullptr; }));
}

// A network drive that some caller asks for its space is read on a worker thread too, under a
// deadline of its own.
TEST(DiskProvider, ANetworkDriveAskedForItsSpaceIsReadUnderADeadline) {
  const std::string share = "/mnt/share";
  auto calls = FixtureCalls();
  calls->Hold(share);
  DiskProviderSettings settings = FixtureSettings();
  settings.mountPrefix.clear();
  settings.calls = calls;
  settings.readDeadline = kShortDeadline;
  settings.stuckMounts = std::make_shared<disks::StuckMounts>();

  auto drive = DriveAt(Drives(settings), QString::fromStdString(share));
  ASSERT_TRUE(drive);
  auto start = Clock::now();
  EXPECT_EQ(drive->Get(QStringLiteral("FreeSpace")), Null());
  EXPECT_EQ(drive->Get(QStringLiteral("Size")), Null());
  EXPECT_LT(Clock::now() - start, kShortDeadline + kMargin);

  drive = DriveAt(Drives(settings), QString::fromStdString(share));
  ASSERT_TRUE(drive);
  start = Clock::now();
  EXPECT_EQ(drive->Get(QStringLiteral("FreeSpace")), Null());
  EXPECT_LT(Clock::now() - start, kShortDeadline / 2);
  EXPECT_EQ(calls->HeldOpens(share), 1);
  EXPECT_FALSE(calls->CalledOn(std::this_thread::get_id()));

  calls->Release();
  EXPECT_TRUE(ReadAgainUntil(settings, [&](const auto& again) {
    const auto d = DriveAt(again, QString::fromStdString(share));
    return d && d->Get(QStringLiteral("FreeSpace")) == Variant("2203648");
  }));
}

// A read that ends just after the deadline is not shown, though what it found is there by the
// time the caller looks: the worker runs on the caller's thread here, so the read has ended when
// the caller is told.
TEST(DiskProvider, AReadThatEndsAfterTheDeadlineIsNotShown) {
  for (const std::string mountPoint : {"/media/me/USB STICK", "/mnt/nas"}) {  // read with others, alone
    SCOPED_TRACE(mountPoint);
    auto calls = FixtureCalls();
    calls->Hold(mountPoint);
    DiskProviderSettings settings = FixtureSettings();
    settings.mountPrefix.clear();
    settings.calls = calls;
    settings.readDeadline = std::chrono::milliseconds(100);
    settings.stuckMounts = std::make_shared<disks::StuckMounts>();
    settings.startThread = testing::InlineThreadStarter();
    const auto late = DriveAt(Drives(settings), QString::fromStdString(mountPoint));
    ASSERT_TRUE(late);
    const auto before = Clock::now();
    std::thread releaser([&] {
      while (Clock::now() < before + settings.readDeadline + std::chrono::milliseconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      calls->Release();
    });
    const Variant freeSpace = late->Get(QStringLiteral("FreeSpace"));
    releaser.join();
    EXPECT_EQ(calls->HeldOpens(mountPoint), 1);
    EXPECT_EQ(freeSpace, Null());
    EXPECT_EQ(late->Get(QStringLiteral("Size")), Null());
  }
}

// Without memory for a drive's read, its figures fail as out of memory, not as Null.
TEST(DiskProvider, AReadWithoutMemoryFails) {
  const std::string stick = "/media/me/USB STICK";
  auto calls = FixtureCalls();
  calls->mounts[stick].outOfMemory = true;
  DiskProviderSettings settings = FixtureSettings();
  settings.mountPrefix.clear();
  settings.calls = calls;
  const auto drive = DriveAt(Drives(settings), QString::fromStdString(stick));
  ASSERT_TRUE(drive);
  EXPECT_THROW(drive->Get(QStringLiteral("FreeSpace")), std::bad_alloc);
  EXPECT_THROW(drive->Get(QStringLiteral("VolumeName")), std::bad_alloc);
  const auto nas = DriveAt(Drives(settings), QStringLiteral("/mnt/nas"));
  ASSERT_TRUE(nas);
  calls->mounts["/mnt/nas"].outOfMemory = true;
  EXPECT_THROW(nas->Get(QStringLiteral("Size")), std::bad_alloc);
}

TEST(DiskProvider, WithNoThreadToBeHadAReadFailsWithTheCause) {
  const QString noThread = QStringLiteral("Provider failure: no thread could be started to read the drives");
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  QFile table(temp.filePath(QStringLiteral("mountinfo")));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  table.write("26 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
              "37 26 0:40 / /mnt/nas rw - nfs4 server:/export rw\n");
  table.close();
  auto calls = FixtureCalls();
  DiskProviderSettings settings = FixtureSettings();
  settings.mountInfo = table.fileName();
  settings.mountPrefix.clear();
  settings.calls = calls;
  settings.startThread = os::ThreadStarter([](os::ThreadBody) { return std::jthread(); });
  const auto drives = Drives(settings);
  for (const auto& [mountPoint, property] : {std::pair{"/", "FreeSpace"}, std::pair{"/", "VolumeName"}, std::pair{"/mnt/nas", "Size"}}) {
    SCOPED_TRACE(std::string(mountPoint) + " " + property);
    const auto drive = DriveAt(drives, QString::fromLatin1(mountPoint));
    ASSERT_TRUE(drive);
    try {
      drive->Get(QString::fromLatin1(property));
      ADD_FAILURE() << "read without a thread";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), E_PROVIDER_FAILURE);
      EXPECT_EQ(e.description(), noThread);
    }
  }
  EXPECT_TRUE(calls->Opened().empty());

  // While listing, too, when a mount has to be statted (the fixture's binds of the root).
  settings.mountInfo = FixtureSettings().mountInfo;
  try {
    Drives(settings);
    ADD_FAILURE() << "listed without a thread";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.description(), noThread);
  }
  EXPECT_TRUE(calls->Opened().empty());
}

// A mount point longer than PATH_MAX is a drive like any other.
TEST(DiskProvider, AMountPointLongerThanPathMaxIsADrive) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  std::string deep = "/deep";
  while (deep.size() <= 5000) deep += "/" + std::string(200, 'd');
  QFile table(temp.filePath(QStringLiteral("mountinfo")));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  table.write("26 1 8:2 / / rw - ext4 /dev/sda2 rw\n");
  table.write(("40 26 8:5 / " + deep + " rw - ext4 /dev/sda5 rw\n").c_str());
  table.close();
  auto calls = std::make_shared<testing::FakeMountCalls>();
  calls->mounts["/"] = {26, false, {}, testing::Figures(1000, 600, 500, 4096), "ROOT"};
  calls->mounts[deep] = {40, false, {}, testing::Figures(1000, 600, 300, 4096), "DEEP"};
  DiskProviderSettings settings = FixtureSettings();
  settings.mountInfo = table.fileName();
  settings.mountPrefix.clear();
  settings.calls = calls;
  const auto drive = DriveAt(Drives(settings), QString::fromStdString(deep));
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->Get(QStringLiteral("DriveType")), Variant(std::int32_t{3}));
  EXPECT_EQ(drive->Get(QStringLiteral("FreeSpace")), Variant("1228800"));
  EXPECT_EQ(drive->Get(QStringLiteral("VolumeName")), Variant("DEEP"));
}

// Where neither the filesystem, nor libblkid's cache, nor udev's links know a fixed or removable
// disk's label, it is read from the device (a loop device over an image; as root only); a RAM
// disk's device is not read, nor a drive whose mount point leads elsewhere.
TEST(DiskProvider, ALabelThatOnlyTheDeviceKnowsIsReadFromIt) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString image = temp.filePath(QStringLiteral("vol"));
  const QString made = testing::MakeExt4Image(image, QStringLiteral("On The Device"));
  if (!made.isEmpty()) GTEST_SKIP() << made.toStdString();
  const testing::LoopDevice loop(image);
  if (loop.path.isEmpty()) GTEST_SKIP() << loop.why.toStdString();
  const QByteArray source = QFile::encodeName(loop.path);
  QFile table(temp.filePath(QStringLiteral("mountinfo")));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  table.write("26 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
              "40 26 8:5 / /mnt/fixed rw - ext4 " + source + " rw\n"
              "41 26 8:6 / /mnt/own rw - ext4 " + source + " rw\n"
              "42 26 0:60 / /mnt/ram rw - tmpfs " + source + " rw\n"
              "43 26 8:7 / /mnt/moved rw - ext4 " + source + " rw\n"
              "44 26 0:61 /@ /mnt/sub rw - btrfs " + source + " rw\n");
  table.close();
  auto calls = std::make_shared<testing::FakeMountCalls>();
  const auto figures = testing::Figures(1000, 600, 500, 4096);
  calls->mounts["/"] = {26, false, {}, figures, "ROOT"};
  calls->mounts["/mnt/fixed"] = {40, false, {}, figures, std::nullopt};  // the ioctl is not answered
  calls->mounts["/mnt/own"] = {41, false, {}, figures, "OWN"};
  calls->mounts["/mnt/ram"] = {42, false, {}, figures, std::nullopt};
  calls->mounts["/mnt/moved"] = {99, false, {}, figures, std::nullopt};  // another mount is there now
  calls->mounts["/mnt/sub"] = {44, false, {}, figures, std::nullopt};
  DiskProviderSettings settings = FixtureSettings();
  settings.mountInfo = table.fileName();
  settings.mountPrefix.clear();
  settings.calls = calls;
  settings.devRoot = QStringLiteral("/dev");
  settings.sysRoot = temp.filePath(QStringLiteral("no-sys"));
  settings.byLabelDir = temp.filePath(QStringLiteral("no-links"));
  const auto drives = Drives(settings);
  const struct {
    const char* mountPoint;
    Variant label;
  } expected[] = {
      {"/mnt/fixed", Variant("On The Device")},
      {"/mnt/own", Variant("OWN")},
      {"/mnt/ram", Null()},
      {"/mnt/moved", Null()},
      {"/mnt/sub", Variant("On The Device")},  // its device known only by its source
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.mountPoint);
    const auto drive = DriveAt(drives, QString::fromLatin1(e.mountPoint));
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->Get(QStringLiteral("VolumeName")), e.label);
  }
  EXPECT_FALSE(calls->CalledOn(std::this_thread::get_id()));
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
      {R"(/media/me/Card\u0009Reader\\x)", Variant("Card Reader")},  // by-label link, escaped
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
