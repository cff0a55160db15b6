// Reading a mount through descriptors checked to lie on it, with this machine's system calls.
#include "management/providers/disks/mount_access.h"

#include "tests/support/fake_mount_calls.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace kestrow::wbem::disks {
namespace {

using namespace std::string_literals;

// The table's entry for the root directory, and the ID of another mount.
struct RootMount {
  // Stays -1 when the table names no root mount, so the tests' check for an ID above 0 stops them
  // before they compare against nothing.
  int id = -1;
  int otherId = -1;
};
// Two passes are needed: later entries for "/" overwrite earlier ones, so the ID to leave out is
// settled only once the whole table has been read.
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

// The mount ID comes from two places, the mount table and the opened descriptor, and the two must
// agree. The calls with otherId then show that a path that opens well still gives nothing when it
// lies on another mount than the one asked for.
TEST(DiskMountAccess, TheRootIsReadThroughItsOwnMount) {
  const RootMount root = FindRootMount();
  ASSERT_GT(root.id, 0);
  const MountAccess calls;

  const os::UniqueFd fd = calls.OpenMountPoint("/");
  ASSERT_TRUE(fd);
  const MountIdentity identity = calls.Identify(fd.get());
  ASSERT_TRUE(identity.mountId);
  EXPECT_EQ(*identity.mountId, static_cast<std::uint64_t>(root.id));

  struct statvfs expected {};
  ASSERT_EQ(::statvfs("/", &expected), 0);
  const MountSpace own = ReadMountSpace(calls, "/", root.id);
  EXPECT_EQ(own.place, MountPlace::Own);
  ASSERT_TRUE(own.space);
  // Only the total size is compared with statvfs, because other processes may change the free
  // space between the two calls.
  EXPECT_EQ(own.space->size, ProductText(expected.f_blocks, expected.f_frsize));

  ASSERT_GT(root.otherId, 0);
  const MountSpace other = ReadMountSpace(calls, "/", root.otherId);
  EXPECT_EQ(other.place, MountPlace::Elsewhere);
  EXPECT_FALSE(other.space);
  EXPECT_EQ(ReadMountLabel(calls, "/", root.otherId).place, MountPlace::Elsewhere);
  EXPECT_EQ(ReadMountLabel(calls, "/", root.id).place, MountPlace::Own);
  // A path that cannot be opened is Unreachable, which is kept apart from Elsewhere: there the
  // path opened but led to another mount.
  EXPECT_EQ(ReadMountSpace(calls, "/no/such/mount point", root.id).place, MountPlace::Unreachable);
}

TEST(DiskMountAccess, NoLinkIsFollowedOnTheWayToAMountPoint) {
  // A table's mount point holds no link; one on the way means the path leads elsewhere now.
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const std::string link = QFile::encodeName(temp.filePath(QStringLiteral("to-root"))).toStdString();
  ASSERT_EQ(::symlink("/", link.c_str()), 0);
  const RootMount root = FindRootMount();
  const MountAccess calls;
  EXPECT_FALSE(ReadMountSpace(calls, link, root.id).space);
  // With "/." added the link is no longer the last component. O_NOFOLLOW alone guards just the
  // last one, so this case needs links refused along the whole path.
  EXPECT_FALSE(ReadMountSpace(calls, link + "/.", root.id).space);
  // Stand-ins for mounts may be links: they are followed.
  EXPECT_TRUE(ReadMountSpace(MountAccess(nullptr, true), link, root.id).space);
}

// This machine's calls as a kernel answers that lacks what they use first: they fall back, and
// still read a mount only through its own mount.
class OlderKernel final : public os::SystemCalls {
 public:
  int openAt2Error = 0;          // openat2 fails with this
  bool statxGivesNoMountId = false;
  bool noStatx = false;

  // Fails the way the real call does, with -1 and errno set, since the error number is what a
  // caller can choose its fallback by.
  int OpenAt2(int dirFd, const char* path, std::uint64_t flags, std::uint64_t resolve) const override {
    if (openAt2Error != 0) {
      errno = openAt2Error;
      return -1;
    }
    return os::SystemCalls::OpenAt2(dirFd, path, flags, resolve);
  }
  int Statx(int dirFd, const char* path, int flags, unsigned mask, struct ::statx& figures) const override {
    if (noStatx) {
      errno = ENOSYS;
      return -1;
    }
    const int rc = os::SystemCalls::Statx(dirFd, path, flags, mask, figures);
    // The call still succeeds and only the mask bit goes. statx tells through stx_mask which
    // fields are filled in, so a caller must look at the mask before it uses the mount ID.
    if (rc == 0 && statxGivesNoMountId) figures.stx_mask &= ~unsigned{STATX_MNT_ID};
    return rc;
  }
};

TEST(DiskMountAccess, OlderKernelsStillReadAMountThroughItsOwnMount) {
  const struct {
    const char* name;
    int openAt2Error;
    bool statxGivesNoMountId;
    bool noStatx;
  } cases[] = {
      {"today's kernel", 0, false, false},
      {"no openat2 (ENOSYS)", ENOSYS, false, false},
      {"openat2 refused by a filter (EPERM)", EPERM, false, false},
      {"statx without the mount ID: fdinfo tells it", 0, true, false},
      {"no statx: fstat and fdinfo", 0, false, true},
      {"neither openat2 nor statx's mount ID", ENOSYS, true, false},
  };
  const RootMount root = FindRootMount();
  ASSERT_GT(root.id, 0);
  ASSERT_GT(root.otherId, 0);
  struct statvfs expected {};
  ASSERT_EQ(::statvfs("/", &expected), 0);
  struct stat rootStat {};
  ASSERT_EQ(::stat("/", &rootStat), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh kernel, so no setting carries over from the case before.
    auto kernel = std::make_shared<OlderKernel>();
    kernel->openAt2Error = c.openAt2Error;
    kernel->statxGivesNoMountId = c.statxGivesNoMountId;
    kernel->noStatx = c.noStatx;
    const MountAccess calls(kernel);
    const MountSpace own = ReadMountSpace(calls, "/", root.id);
    EXPECT_EQ(own.place, MountPlace::Own);
    ASSERT_TRUE(own.space);
    EXPECT_EQ(own.space->size, ProductText(expected.f_blocks, expected.f_frsize));
    // The mount check stays on: the root is not another mount.
    const MountSpace other = ReadMountSpace(calls, "/", root.otherId);
    EXPECT_EQ(other.place, MountPlace::Elsewhere);
    EXPECT_FALSE(other.space);
    EXPECT_EQ(ReadMountLabel(calls, "/", root.otherId).place, MountPlace::Elsewhere);
    // The device number is read under the same mount check: it equals what stat gives for "/"
    // under the root's ID, and there is none under another mount's ID.
    const std::optional<DeviceNumber> device = StatDeviceOfMount(calls, "/", root.id);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->major, ::major(rootStat.st_dev));
    EXPECT_EQ(device->minor, ::minor(rootStat.st_dev));
    EXPECT_FALSE(StatDeviceOfMount(calls, "/", root.otherId));
  }
}

// A chain of directories deeper than PATH_MAX, made and removed one directory at a time.
class DeepTree {
 public:
  // A path beyond PATH_MAX cannot be handed to one system call, so each directory is made and
  // opened relative to the descriptor of the one above. Each level adds 201 bytes, a slash and 200
  // letters: with a PATH_MAX of 4096 and a top path of 20 bytes the loop ends after 22 levels, at
  // 4442 bytes.
  explicit DeepTree(const std::string& under) : top_(under + "/deep") {
    path = top_;
    // Leaves dirs_ empty and made false; the destructor copes with both.
    if (::mkdir(top_.c_str(), 0700) != 0) return;
    dirs_.push_back(::open(top_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // A failed open leaves -1 as the last entry, which ends the loop here, keeps made false below
    // and is skipped by the destructor.
    while (dirs_.back() >= 0 && path.size() <= PATH_MAX + 200) {
      if (::mkdirat(dirs_.back(), kName.c_str(), 0700) != 0) break;
      dirs_.push_back(::openat(dirs_.back(), kName.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      path += "/" + kName;
    }
    // The length is checked again because the loop may have stopped early, and a shorter path
    // would not test what the tree is for.
    made = dirs_.back() >= 0 && path.size() > PATH_MAX && ::symlinkat("/", dirs_.back(), "to-root") == 0;
  }
  // Works from the deepest directory up, since a directory must be empty before it can be removed.
  // The link goes first, then each level is closed and removed through its parent's descriptor,
  // and the top goes last by its own short path.
  ~DeepTree() {
    if (!dirs_.empty() && dirs_.back() >= 0) ::unlinkat(dirs_.back(), "to-root", 0);
    for (std::size_t k = dirs_.size(); k-- > 0;) {
      if (dirs_[k] < 0) continue;
      ::close(dirs_[k]);
      if (k > 0 && dirs_[k - 1] >= 0) ::unlinkat(dirs_[k - 1], kName.c_str(), AT_REMOVEDIR);
    }
    ::rmdir(top_.c_str());
  }
  // A copy would close the same descriptors a second time and remove the same directories.
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;

  std::string path;  // the deepest directory; a link "to-root" in it leads to /
  bool made = false;

 private:
  // 200 bytes keep one name below the usual limit of 255 while the path still grows quickly.
  const std::string kName = std::string(200, 'n');
  const std::string top_;
  // Entry 0 is top_ and entry k the directory k levels below it. All stay open until the
  // destructor, which needs each parent to remove its child.
  std::vector<int> dirs_;
};

TEST(DiskMountAccess, AMountPointLongerThanPathMaxIsReachedOneComponentAtATime) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  // Declared after temp and therefore destroyed before it, so the deep chain is gone by the time
  // the temporary directory is cleaned up.
  const DeepTree tree(QFile::encodeName(temp.path()).toStdString());
  ASSERT_TRUE(tree.made);
  const MountAccess calls;
  const os::UniqueFd top = calls.OpenMountPoint(QFile::encodeName(temp.path()).toStdString());
  ASSERT_TRUE(top);
  // The tree has no mount of its own, so the ID of the mount that holds the temporary directory is
  // the one its deepest directory must show.
  const std::optional<std::uint64_t> id = calls.Identify(top.get()).mountId;
  ASSERT_TRUE(id);

  const MountSpace space = ReadMountSpace(calls, tree.path, static_cast<int>(*id));
  EXPECT_EQ(space.place, MountPlace::Own);
  EXPECT_TRUE(space.space);
  EXPECT_EQ(ReadMountLabel(calls, tree.path, static_cast<int>(*id)).place, MountPlace::Own);
  EXPECT_TRUE(ReadMountSpace(MountAccess(nullptr, true), tree.path, static_cast<int>(*id)).space);
  // Still no link followed on the way.
  const RootMount root = FindRootMount();
  // Had the link been followed, the path would end on the root mount and root.id would match,
  // giving a space. The next line puts the link in the middle of the path.
  EXPECT_FALSE(ReadMountSpace(calls, tree.path + "/to-root", root.id).space);
  EXPECT_FALSE(ReadMountSpace(calls, tree.path + "/to-root/tmp", root.id).space);
}

// A bind mount of a single file has no directory to open for reading: the label is read through
// the file itself, reopened from its path-only descriptor.
TEST(DiskMountAccess, AFileIsReopenedForReadingThroughItself) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const std::string file = QFile::encodeName(temp.filePath(QStringLiteral("file"))).toStdString();
  const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(made, 0);
  ::close(made);
  const std::string dir = QFile::encodeName(temp.path()).toStdString();
  const MountAccess calls;
  // Just the regular file may be reopened; a directory and a character device are both turned
  // down.
  for (const auto& [path, readable] : {std::pair{file, true}, std::pair{dir, false}, std::pair{std::string("/dev/null"), false}}) {
    SCOPED_TRACE(path);
    const os::UniqueFd fd = calls.OpenMountPoint(path);
    ASSERT_TRUE(fd);
    const os::UniqueFd reopened = calls.ReopenForReading(fd.get());
    EXPECT_EQ(reopened.valid(), readable);
    if (reopened) {
      char byte;
      // A path-only descriptor would fail here with EBADF, so a result of 0 shows that the new
      // descriptor really can be read.
      EXPECT_EQ(::read(reopened.get(), &byte, 1), 0);  // readable, and empty
      EXPECT_EQ(calls.Identify(reopened.get()).mountId, calls.Identify(fd.get()).mountId);
    } else {
      // Nothing between the reopening and this line may make a system call, or errno could be
      // overwritten.
      EXPECT_EQ(errno, ENOTDIR);
    }
  }
}

// The key must start its line and digits must fill the value: "xmnt_id", an empty value and "12x"
// give no ID. Nor does a number too large for 64 bits, which must not wrap into some other mount's
// ID.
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
  // The fdinfo entry exists only while the descriptor is open, so fd is closed after both
  // readings.
  QFile info(QStringLiteral("/proc/self/fdinfo/") + QString::number(fd));
  ASSERT_TRUE(info.open(QIODevice::ReadOnly));
  const QByteArray text = info.readAll();
  EXPECT_EQ(MountIdInFdInfo(text.toStdString()), MountAccess().Identify(fd).mountId);
  ::close(fd);
}

// In the first case 500 blocks of 4096 bytes give 2048000 available. The 600 free blocks, which
// include those reserved for root, would give 2457600. In the second the fragment size is 0, so 3
// and 10 blocks count 512 bytes each: 1536 and 5120.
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
