// Reading a mount through descriptors checked to lie on it, with this machine's system calls.
#include "management/linux/mount_access.h"

#include "tests/support/fake_mount_calls.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

namespace kestrow::wbem::disks {
namespace {

using namespace std::string_literals;

// The table's entry for the root directory, and the ID of another mount.
struct RootMount {
  int id = -1;
  int otherId = -1;
};
RootMount FindRootMount() {
  RootMount found;
  for (const MountRecord& r : ReadMountTable("/proc/self/mountinfo").records) {
    if (r.target == "/") found.id = r.id;  // the latest: the top of the stack
  }
  for (const MountRecord& r : ReadMountTable("/proc/self/mountinfo").records) {
    if (r.id != found.id) found.otherId = r.id;
  }
  return found;
}

TEST(DiskMountAccess, TheRootIsReadThroughItsOwnMount) {
  const RootMount root = FindRootMount();
  ASSERT_GT(root.id, 0);
  const MountCalls& calls = *MachineMountCalls();

  const int fd = calls.OpenMountPoint("/");
  ASSERT_GE(fd, 0);
  const MountIdentity identity = calls.Identify(fd);
  calls.Close(fd);
  ASSERT_TRUE(identity.mountId);
  EXPECT_EQ(*identity.mountId, static_cast<std::uint64_t>(root.id));

  struct statvfs expected {};
  ASSERT_EQ(::statvfs("/", &expected), 0);
  const MountSpace own = ReadMountSpace(calls, "/", root.id);
  EXPECT_EQ(own.place, MountPlace::Own);
  ASSERT_TRUE(own.space);
  EXPECT_EQ(own.space->size, ProductText(expected.f_blocks, expected.f_frsize));

  ASSERT_GT(root.otherId, 0);
  const MountSpace other = ReadMountSpace(calls, "/", root.otherId);
  EXPECT_EQ(other.place, MountPlace::Elsewhere);
  EXPECT_FALSE(other.space);
  EXPECT_EQ(ReadMountLabel(calls, "/", root.otherId).place, MountPlace::Elsewhere);
  EXPECT_EQ(ReadMountLabel(calls, "/", root.id).place, MountPlace::Own);
  EXPECT_EQ(ReadMountSpace(calls, "/no/such/mount point", root.id).place, MountPlace::Unreachable);
}

TEST(DiskMountAccess, NoLinkIsFollowedOnTheWayToAMountPoint) {
  // A table's mount point holds no link; one on the way means the path leads elsewhere now.
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const std::string link = QFile::encodeName(temp.filePath(QStringLiteral("to-root"))).toStdString();
  ASSERT_EQ(::symlink("/", link.c_str()), 0);
  const RootMount root = FindRootMount();
  const MountCalls& calls = *MachineMountCalls();
  EXPECT_FALSE(ReadMountSpace(calls, link, root.id).space);
  EXPECT_FALSE(ReadMountSpace(calls, link + "/.", root.id).space);
  // Stand-ins for mounts may be links: they are followed.
  EXPECT_TRUE(ReadMountSpace(*StandInMountCalls(), link, root.id).space);
}

TEST(DiskMountAccess, MountIdInFdInfo) {
  const struct {
    std::string text;
    std::optional<std::uint64_t> id;
  } cases[] = {
      {"pos:\t0\nflags:\t012100000\nmnt_id:\t27\nino:\t2\n", 27},
      {"mnt_id:\t1\n", 1},
      {"pos:\t0\nmnt_id: 4242", 4242},
      {"pos:\t0\nflags:\t02\n", std::nullopt},
      {"xmnt_id:\t5\n", std::nullopt},
      {"pos:\t0\nmnt_id:\t\n", std::nullopt},
      {"pos:\t0\nmnt_id:\t12x\n", std::nullopt},
      {"mnt_id:\t99999999999999999999999\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(MountIdInFdInfo(c.text), c.id) << c.text;

  // What the kernel writes agrees with statx.
  const int fd = ::open("/", O_PATH | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  QFile info(QStringLiteral("/proc/self/fdinfo/") + QString::number(fd));
  ASSERT_TRUE(info.open(QIODevice::ReadOnly));
  const QByteArray text = info.readAll();
  EXPECT_EQ(MountIdInFdInfo(text.toStdString()), MachineMountCalls()->Identify(fd).mountId);
  ::close(fd);
}

TEST(DiskMountAccess, SpaceIsWhatAnOrdinaryUserMayUse) {
  const struct {
    struct statvfs figures;
    const char* available;
    const char* size;
  } cases[] = {
      {testing::Figures(1000, 600, 500, 4096, 8192), "2048000", "4096000"},
      {testing::Figures(10, 7, 3, 0, 512), "1536", "5120"},  // no fragment size: the block size counts
  };
  for (const auto& c : cases) {
    const DriveSpace space = SpaceFromFigures(c.figures);
    EXPECT_EQ(space.available, c.available);
    EXPECT_EQ(space.size, c.size);
  }
}

}  // namespace
}  // namespace kestrow::wbem::disks
