// The disk provider over mounts made for the test, in a mount namespace of its own: each test runs
// again under `unshare --mount`, and there mounts what it needs; nothing leaves the namespace.
// Needs root (and, for the btrfs test, the kernel's btrfs, loop devices and mkfs.btrfs); skipped,
// with the reason, where the machine does not allow it.

#include "app/controls/message_box.h"
#include "app/runtime/qt_event_dispatcher.h"
#include "demo_window/frm_lumbrel.h"
#include "management/providers/disks/disk_provider.h"
#include "management/providers/machine_providers.h"
#include "management/service/service_locator.h"
#include "tests/machine/machine_window.h"
#include "tests/machine/mount_namespace.h"
#include "tests/support/thread_sanitizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

namespace kestrow {
namespace {

using testing::HasLineFor;
using testing::NamespaceDir;
using testing::Outcome;
using testing::Run;
using testing::RunAgainInMountNamespace;

bool MountTmpfs(const QString& at, const char* size) {
  return QDir().mkpath(at) && ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, size) == 0;
}

struct Drive {
  Variant freeSpace, size, label, driveType;
};

// The machine's drives by mount point, every value read now.
std::map<QString, Drive> ReadDrives() {
  std::map<QString, Drive> drives;
  wbem::MakeDiskProvider()->Enumerate(
      [&](wbem::SWbemObjectPtr d) {
        drives[d->Get(QStringLiteral("DeviceID")).text()] = {
            d->Get(QStringLiteral("FreeSpace")), d->Get(QStringLiteral("Size")), d->Get(QStringLiteral("VolumeName")),
            d->Get(QStringLiteral("DriveType"))};
        return true;
      },
      {});
  return drives;
}

// The lines of both disk checks of a window over the machine, with a threshold that takes every
// local fixed disk; fails the test on a message.
std::pair<QStringList, QStringList> BothChecks() {
  QStringList messages;
  MessageBoxPresenter previous = SetMessageBoxPresenter([&](const QString& text) { messages << text; });
  auto locator = std::make_shared<wbem::ServiceLocator>(wbem::MachineProviders(), std::make_shared<QtEventDispatcher>());
  frmLumbrel window(locator);
  window.show();
  window.txtMinSize->setText(QStringLiteral("1e12"));
  const auto lines = [&] {
    QStringList out;
    for (int i = 0; i < window.List1->count(); ++i) out << window.List1->item(i)->text();
    return out;
  };
  window.cmdCheckDiskEnum_Click();
  const QStringList byEnum = lines();
  window.cmdCheckDiskQuery_Click();
  const QStringList byQuery = lines();
  SetMessageBoxPresenter(std::move(previous));
  EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
  return {byEnum, byQuery};
}

TEST(DisksInMountNamespace, ADriveWhoseMountPointLeadsElsewhereShowsNoFigures) {
  if (NamespaceDir().isEmpty()) return RunAgainInMountNamespace();
  const QString d = NamespaceDir();
  const QString inner = d + QStringLiteral("/a/b");
  const QString outer = d + QStringLiteral("/a");
  const QString gone = d + QStringLiteral("/c");
  ASSERT_TRUE(MountTmpfs(inner, "size=4m"));
  ASSERT_TRUE(MountTmpfs(gone, "size=12m"));
  const auto before = ReadDrives();
  ASSERT_TRUE(before.count(inner));
  EXPECT_EQ(before.at(inner).size, Variant(QStringLiteral("4194304")));
  EXPECT_EQ(before.at(inner).freeSpace, Variant(QStringLiteral("4194304")));

  // A mount over a directory above it: the path now leads into that tmpfs.
  ASSERT_TRUE(MountTmpfs(outer, "size=8m"));
  ASSERT_TRUE(QDir().mkpath(inner));
  const auto over = ReadDrives();
  ASSERT_TRUE(over.count(inner) && over.count(outer));
  EXPECT_TRUE(over.at(inner).freeSpace.isNull()) << over.at(inner).freeSpace.text().toStdString();
  EXPECT_TRUE(over.at(inner).size.isNull());
  EXPECT_TRUE(over.at(inner).label.isNull());
  EXPECT_EQ(over.at(outer).size, Variant(QStringLiteral("8388608")));

  // Unmounted between the listing and the reading: the path leads to the filesystem beneath.
  std::shared_ptr<wbem::SWbemObject> drive;
  wbem::MakeDiskProvider()->Enumerate(
      [&](wbem::SWbemObjectPtr o) {
        if (o->Get(QStringLiteral("DeviceID")) == Variant(gone)) drive = o;
        return true;
      },
      {});
  ASSERT_TRUE(drive);
  ASSERT_EQ(::umount2(QFile::encodeName(gone).constData(), 0), 0);
  EXPECT_TRUE(drive->Get(QStringLiteral("FreeSpace")).isNull());
  EXPECT_TRUE(drive->Get(QStringLiteral("Size")).isNull());
  EXPECT_TRUE(drive->Get(QStringLiteral("VolumeName")).isNull());
}

// A mount point longer than PATH_MAX, mounted from the directory above it, is a drive like any other.
TEST(DisksInMountNamespace, AMountPointLongerThanPathMaxIsADrive) {
  if (NamespaceDir().isEmpty()) return RunAgainInMountNamespace();
  std::string path = QFile::encodeName(NamespaceDir()).toStdString();
  int dir = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string name(200, 'p');
  while (dir >= 0 && path.size() <= PATH_MAX) {
    ASSERT_EQ(::mkdirat(dir, name.c_str(), 0700), 0);
    const int next = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = next;
    path += "/" + name;
  }
  ASSERT_GE(dir, 0);
  ASSERT_EQ(::mkdirat(dir, "tmp", 0700), 0);
  ASSERT_EQ(::fchdir(dir), 0);
  ASSERT_EQ(::mount("tmpfs", "tmp", "tmpfs", 0, "size=4m"), 0);
  ASSERT_EQ(::chdir("/"), 0);
  const QString at = QFile::decodeName((path + "/tmp").c_str());

  const auto drives = ReadDrives();
  EXPECT_TRUE(drives.count(at)) << "not listed";
  if (drives.count(at)) {
    EXPECT_EQ(drives.at(at).size, Variant(QStringLiteral("4194304")));
    EXPECT_EQ(drives.at(at).freeSpace, Variant(QStringLiteral("4194304")));
  }
  // The tree is deeper than the temporary directory's own removal can reach.
  EXPECT_EQ(::fchdir(dir), 0);
  EXPECT_EQ(::umount2("tmp", 0), 0);
  EXPECT_EQ(::chdir("/"), 0);
  ::close(dir);
  testing::Run(QStringLiteral("rm"), {QStringLiteral("-rf"), NamespaceDir() + u'/' + QString::fromStdString(name)});
}

// A bind mount of a single file of a labelled ext4 volume, the volume's own mount gone: its label
// is the volume's, as findmnt shows it.
TEST(DisksInMountNamespace, ABindMountOfAFileShowsItsVolumesLabel) {
  if (NamespaceDir().isEmpty()) return RunAgainInMountNamespace();
  const QString d = NamespaceDir();
  if (QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4")).isEmpty()) GTEST_SKIP() << "no mkfs.ext4";
  const QString image = d + QStringLiteral("/ext4.img");
  QFile file(image);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64{16} << 20));
  file.close();
  Outcome r = testing::Run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-L"), QStringLiteral("kestrowfile"), image});
  ASSERT_EQ(r.status, 0) << r.output.toStdString();
  const QString volume = d + QStringLiteral("/volume");
  ASSERT_TRUE(QDir().mkpath(volume));
  r = testing::Run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, volume});
  if (r.status != 0) GTEST_SKIP() << "no loop mount here: " << r.output.toStdString();
  QFile inside(volume + QStringLiteral("/notes.txt"));
  ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
  inside.close();
  const QString bound = d + QStringLiteral("/notes.txt");
  QFile target(bound);
  ASSERT_TRUE(target.open(QIODevice::WriteOnly));
  target.close();
  ASSERT_EQ(::mount(QFile::encodeName(inside.fileName()).constData(), QFile::encodeName(bound).constData(), nullptr, MS_BIND,
                    nullptr),
            0);
  ASSERT_EQ(::umount2(QFile::encodeName(volume).constData(), MNT_DETACH), 0);
  const QString shown = testing::Run(QStringLiteral("findmnt"), {QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("LABEL"), bound})
                            .output.trimmed();

  const auto drives = ReadDrives();
  ASSERT_TRUE(drives.count(bound)) << "not listed";
  EXPECT_EQ(drives.at(bound).label, Variant(QStringLiteral("kestrowfile"))) << "findmnt: " << shown.toStdString();
  EXPECT_FALSE(drives.at(bound).freeSpace.isNull());
}

// A btrfs volume on a loop device: its top, two subvolumes and a bind of one.
class BtrfsVolume {
 public:
  explicit BtrfsVolume(const QString& dir) : dir_(dir) {}

  // Empty when made; else why it could not be.
  QString Make() {
    QFile filesystems(QStringLiteral("/proc/filesystems"));
    if (!filesystems.open(QIODevice::ReadOnly) || !filesystems.readAll().contains("\tbtrfs\n")) {
      return QStringLiteral("the kernel has no btrfs");
    }
    if (QStandardPaths::findExecutable(QStringLiteral("mkfs.btrfs")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("btrfs")).isEmpty()) {
      return QStringLiteral("no mkfs.btrfs or btrfs (btrfs-progs)");
    }
    const QString image = dir_ + QStringLiteral("/btrfs.img");
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64{320} << 20)) return QStringLiteral("no room for an image");
    file.close();
    Outcome r = Run(QStringLiteral("mkfs.btrfs"), {QStringLiteral("-q"), QStringLiteral("-L"), QStringLiteral("kestrowvol"), image});
    if (r.status != 0) return QStringLiteral("mkfs.btrfs fails: ") + r.output;
    top = dir_ + QStringLiteral("/vol/top");
    QDir().mkpath(top);
    r = Run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, top});
    if (r.status != 0) return QStringLiteral("no loop mount here: ") + r.output;
    for (const QString& sub : {QStringLiteral("@one"), QStringLiteral("@two")}) {
      r = Run(QStringLiteral("btrfs"), {QStringLiteral("-q"), QStringLiteral("subvolume"), QStringLiteral("create"), top + u'/' + sub});
      if (r.status != 0) return QStringLiteral("btrfs subvolume create fails: ") + r.output;
    }
    const QString device = Run(QStringLiteral("findmnt"), {QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("SOURCE"), top})
                               .output.trimmed();
    one = dir_ + QStringLiteral("/vol/one");
    two = dir_ + QStringLiteral("/vol/two");
    bind = dir_ + QStringLiteral("/vol/one-again");
    for (const auto& [at, sub] : {std::pair{one, QStringLiteral("subvol=@one")}, std::pair{two, QStringLiteral("subvol=@two")}}) {
      QDir().mkpath(at);
      r = Run(QStringLiteral("mount"), {QStringLiteral("-o"), sub, device, at});
      if (r.status != 0) return QStringLiteral("cannot mount a subvolume: ") + r.output;
    }
    QDir().mkpath(bind);
    if (::mount(QFile::encodeName(one).constData(), QFile::encodeName(bind).constData(), nullptr, MS_BIND, nullptr) != 0) {
      return QStringLiteral("cannot bind a subvolume");
    }
    return {};
  }

  QString top, one, two, bind;

 private:
  const QString dir_;
};

TEST(DisksInMountNamespace, BtrfsSubvolumesAreDrivesOfTheirOwn) {
  // The run in the namespace makes its volume with mkfs.btrfs and btrfs through Qt's process
  // handling, whose socket notifiers meet inside GLib where the sanitizer cannot see the locks.
  KESTROW_SKIP_UNDER_THREAD_SANITIZER("the volume is made through Qt's process handling under GLib, unseen by the sanitizer");
  if (NamespaceDir().isEmpty()) return RunAgainInMountNamespace();
  BtrfsVolume volume(NamespaceDir());
  const QString why = volume.Make();
  if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();

  const auto drives = ReadDrives();
  for (const QString& at : {volume.top, volume.one, volume.two}) {
    SCOPED_TRACE(at.toStdString());
    ASSERT_TRUE(drives.count(at));
    EXPECT_EQ(drives.at(at).label, Variant(QStringLiteral("kestrowvol")));
    EXPECT_FALSE(drives.at(at).freeSpace.isNull());
  }
  EXPECT_FALSE(drives.count(volume.bind)) << "a bind of a subvolume is a drive of its own";

  // Both checks list the subvolumes of a local fixed disk, and skip them once a mount over the
  // directory above them leads their paths elsewhere.
  if (drives.at(volume.one).driveType != Variant(std::int32_t{3})) GTEST_SKIP() << "loop devices are not fixed disks here";
  auto [byEnum, byQuery] = BothChecks();
  for (const QString& at : {volume.top, volume.one, volume.two}) {
    EXPECT_TRUE(HasLineFor(byEnum, at)) << at.toStdString() << "\n" << byEnum.join(u'\n').toStdString();
    EXPECT_TRUE(HasLineFor(byQuery, at)) << at.toStdString();
  }
  const QString above = NamespaceDir() + QStringLiteral("/vol");
  ASSERT_TRUE(MountTmpfs(above, "size=1m"));
  for (const QString& at : {volume.top, volume.one, volume.two}) ASSERT_TRUE(QDir().mkpath(at));
  std::tie(byEnum, byQuery) = BothChecks();
  EXPECT_FALSE(byEnum.isEmpty());  // the machine's own disks are still there
  for (const QString& at : {volume.top, volume.one, volume.two}) {
    EXPECT_FALSE(HasLineFor(byEnum, at)) << at.toStdString();
    EXPECT_FALSE(HasLineFor(byQuery, at)) << at.toStdString();
  }
  // Where stat cannot reach a subvolume through its own mount, it keeps the table's number, so
  // the hidden ones may be one drive again; none shows figures or a label.
  const auto hidden = ReadDrives();
  ASSERT_TRUE(hidden.count(volume.top));
  for (const QString& at : {volume.top, volume.one, volume.two}) {
    if (!hidden.count(at)) continue;
    SCOPED_TRACE(at.toStdString());
    EXPECT_TRUE(hidden.at(at).freeSpace.isNull());
    EXPECT_TRUE(hidden.at(at).size.isNull());
    EXPECT_TRUE(hidden.at(at).label.isNull());
  }
}

}  // namespace
}  // namespace kestrow
