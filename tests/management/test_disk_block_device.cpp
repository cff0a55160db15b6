// Block devices under a fake sysfs tree, and the pieces of the label chain that read text.
#include "management/providers/disks/block_device.h"
#include "management/providers/disks/volume_label.h"
#include "tests/support/ext4_image.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

namespace kestrow::wbem::disks {
namespace {

using namespace std::string_literals;

const std::string kSys = KESTROW_FIXTURES "/mounts/sys";

TEST(DiskBlockDevice, ReadsTheDiskOfEachDevice) {
  const struct {
    const char* name;
    unsigned major, minor;
    const char* source;
    bool removable, usb, optical, ram;
  } cases[] = {
      {"internal partition", 8, 2, "/dev/sda2", false, false, false, false},
      {"USB partition", 8, 17, "/dev/sdb1", false, true, false, false},
      {"card reader with the removable flag", 8, 33, "/dev/sdc1", true, false, false, false},
      {"whole-disk optical drive", 11, 0, "/dev/sr0", true, false, true, false},
      {"zram", 252, 0, "/dev/zram0", false, false, false, true},
      {"loop device", 7, 0, "/dev/loop0", false, false, false, false},
      {"mapped device over a USB partition", 253, 0, "/dev/mapper/luks-vault", false, true, false, false},
      {"anonymous number, found by the source's name (btrfs)", 0, 31, "/dev/sda3", false, false, false, false},
  };
  for (const auto& c : cases) {
    const auto number = c.major != 0 ? std::optional(DeviceNumber{c.major, c.minor}) : std::nullopt;
    const auto info = ProbeBlockDevice(kSys, number, c.source);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->removable, c.removable) << c.name;
    EXPECT_EQ(info->usb, c.usb) << c.name;
    EXPECT_EQ(info->optical, c.optical) << c.name;
    EXPECT_EQ(info->ram, c.ram) << c.name;
  }
}

TEST(DiskBlockDevice, NoDeviceWithoutASysfsEntry) {
  EXPECT_FALSE(ProbeBlockDevice(kSys, DeviceNumber{8, 4}, "/dev/sda4"));  // not in the tree
  EXPECT_FALSE(ProbeBlockDevice(kSys, std::nullopt, "overlay"));          // no device at all
  EXPECT_FALSE(ProbeBlockDevice(kSys, std::nullopt, "server:/export"));
  EXPECT_FALSE(ProbeBlockDevice(kSys, std::nullopt, "/dev/"));
  EXPECT_FALSE(ProbeBlockDevice(kSys, std::nullopt, "/dev/.."));
  EXPECT_FALSE(ProbeBlockDevice(KESTROW_FIXTURES "/mounts/no-such-sys", DeviceNumber{8, 2}, "/dev/sda2"));
}

TEST(DiskBlockDevice, FlagFileText) {
  EXPECT_TRUE(FlagFileSet("1\n"));
  EXPECT_TRUE(FlagFileSet("1"));
  // The s suffix keeps the length of each text: "1\0"s is two bytes, where a plain C string would
  // end at the NUL and read as a set flag. "10\n" shows that a leading 1 is not enough.
  for (const std::string& text : {""s, "0\n"s, "10\n"s, "\n"s, "yes"s, "1\0"s, "\xff"s}) EXPECT_FALSE(FlagFileSet(text)) << text;
}

TEST(DiskBlockDevice, DeviceNodePathIsUnderTheDevRoot) {
  EXPECT_EQ(DeviceNodePath("/tmp/dev", "/dev/sdb1"), "/tmp/dev/sdb1");
  EXPECT_EQ(DeviceNodePath("/dev", "/dev/mapper/x"), "/dev/mapper/x");
  EXPECT_EQ(DeviceNodePath("/dev", "server:/dev/x"), "");
  EXPECT_EQ(DeviceNodePath("/dev", "/dev/"), "");
  EXPECT_EQ(DeviceNodePath("/dev", ""), "");
  // A source that climbs out of /dev (a FUSE daemon names its source freely) names no node.
  EXPECT_EQ(DeviceNodePath("/dev", "/dev/../mnt/stuck/x"), "");
  EXPECT_EQ(DeviceNodePath("/dev", "/dev/mapper/../../etc"), "");
  EXPECT_EQ(DeviceNodePath("/dev", "/dev/.."), "");
  // Only a whole component of two dots is refused; a name that merely begins with them is an
  // ordinary node.
  EXPECT_EQ(DeviceNodePath("/dev", "/dev/..x"), "/dev/..x");
}

// What a mount's source leads to beneath a dev root: a node there, through links that stay there,
// and nothing that leads out of it (an absolute link, a link that climbs, "..").
TEST(DiskBlockDevice, ASourceIsOpenedBeneathTheDevRootOnly) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const std::string root = QFile::encodeName(temp.path()).toStdString();
  const std::string dev = root + "/dev";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dev + "/mapper")));
  for (const std::string& file : {dev + "/sdz", root + "/outside"}) {
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_EQ(::symlink("../sdz", (dev + "/mapper/x").c_str()), 0);
  ASSERT_EQ(::symlink("/proc/self/fd", (dev + "/fd").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", (dev + "/up").c_str()), 0);
  ASSERT_EQ(::symlink(root.c_str(), (dev + "/root").c_str()), 0);
  const struct {
    const char* source;
    const char* leadsTo;  // below the dev root; nullptr: nothing is opened
    int error;
  } cases[] = {
      {"/dev/sdz", "/sdz", 0},
      {"/dev//sdz", "/sdz", 0},
      {"/dev/mapper/x", "/sdz", 0},            // a link that stays beneath
      {"/dev/fd/0", nullptr, EXDEV},           // an absolute link, to /proc
      {"/dev/up", nullptr, EXDEV},             // a link that climbs out
      {"/dev/root/outside", nullptr, EXDEV},   // an absolute link back to the root
      {"/dev/../outside", nullptr, ENOENT},    // no node's name
      {"/dev/missing", nullptr, ENOENT},
      {"server:/export", nullptr, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    errno = 0;
    const os::UniqueFd node = OpenSourceNode(dev, c.source);
    if (c.leadsTo) {
      ASSERT_TRUE(node);
      const std::string real = QFile::encodeName(QFileInfo(QString::fromStdString(dev)).canonicalFilePath()).toStdString();
      EXPECT_EQ(PathOfDescriptor(node.get()), real + c.leadsTo);
    } else {
      EXPECT_FALSE(node);
      EXPECT_EQ(errno, c.error);
    }
    EXPECT_FALSE(SourceDeviceNumber(dev, c.source));  // none of them is a block device
  }
}

// The same on this machine's /dev: another mount beneath it (/dev/shm, where anyone may mount a
// filesystem of their own) and /dev/fd lead nowhere; a block device gives its number.
TEST(DiskBlockDevice, OnThisMachineASourceStaysOnTheDevMount) {
  struct statx devFs {}, shmFs {};
  const bool shmApart = ::statx(AT_FDCWD, "/dev", 0, STATX_MNT_ID, &devFs) == 0 &&
                        ::statx(AT_FDCWD, "/dev/shm", 0, STATX_MNT_ID, &shmFs) == 0 &&
                        (devFs.stx_mask & shmFs.stx_mask & STATX_MNT_ID) != 0 && devFs.stx_mnt_id != shmFs.stx_mnt_id;
  if (shmApart) {
    EXPECT_FALSE(OpenSourceNode("/dev", "/dev/shm"));
    EXPECT_EQ(errno, EXDEV);
  } else {
    std::printf("skipped: /dev/shm is no mount of its own here\n");
  }
  EXPECT_FALSE(OpenSourceNode("/dev", "/dev/fd/0"));
  EXPECT_EQ(errno, EXDEV);
  EXPECT_TRUE(OpenSourceNode("/dev", "/dev/null"));
  EXPECT_FALSE(SourceDeviceNumber("/dev", "/dev/null"));  // a character device
  struct stat loop {};
  if (::stat("/dev/loop0", &loop) == 0 && S_ISBLK(loop.st_mode)) {
    const auto number = SourceDeviceNumber("/dev", "/dev/loop0");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->major, ::major(loop.st_rdev));
    EXPECT_EQ(number->minor, ::minor(loop.st_rdev));
  } else {
    std::printf("skipped: no /dev/loop0 here\n");
  }
}

TEST(DiskBlockDevice, OnlyBtrfsTellsItsDeviceBySource) {
  EXPECT_TRUE(DeviceOnlyBySource("btrfs"));
  for (const char* type : {"ext4", "fuse", "fuseblk", "fuse.sshfs", "fuse.mergerfs", "overlay", "tmpfs", "", "btrfs "}) {
    EXPECT_FALSE(DeviceOnlyBySource(type)) << type;
  }
}

TEST(DiskVolumeLabel, UdevNamesAreDecoded) {
  const struct {
    std::string name, expected;
  } cases[] = {
      {"plain", "plain"},
      {"USB\\x20STICK", "USB STICK"},
      {"a\\x2fb", "a/b"},
      {"caf\\xc3\\xa9", "caf\xc3\xa9"},
      {"\\x5cx20", "\\x20"},  // an escaped backslash is not read again
      {"bad\\xzz", "bad\\xzz"},
      {"short\\x2", "short\\x2"},
      {"end\\", "end\\"},
      {"\\x", "\\x"},
      {"", ""},
      {"\\x00x", "\0x"s},
  };
  // An escape is a backslash, an x and two hex digits, and gives one byte, so the two-byte é takes
  // two of them. Anything shorter or not hex stays as written. An escaped zero becomes a real NUL
  // inside the string.
  for (const auto& c : cases) EXPECT_EQ(DecodeUdevName(c.name), c.expected) << c.name;
}

// libblkid's probe of a device's superblock; images stand in for the devices.
TEST(DiskVolumeLabel, TheProbeReadsTheLabelOfAFilesystem) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString made = testing::MakeExt4Image(temp.filePath(QStringLiteral("labelled")), QStringLiteral("Probe Label"));
  if (!made.isEmpty()) GTEST_SKIP() << made.toStdString();
  ASSERT_TRUE(testing::MakeExt4Image(temp.filePath(QStringLiteral("bare")), {}).isEmpty());
  {
    QFile empty(temp.filePath(QStringLiteral("empty")));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  }
  const struct {
    const char* image;
    std::optional<std::string> label;
  } cases[] = {
      {"labelled", "Probe Label"},
      {"bare", ""},             // a filesystem without a label
      {"empty", std::nullopt},  // no filesystem
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const os::UniqueFd fd(::open(QFile::encodeName(temp.filePath(QString::fromLatin1(c.image))).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    EXPECT_EQ(LabelOfDevice(fd.get()), c.label);
  }
}

// What a source names is read for its label only when it is a block device beneath the dev root:
// the image as a file, a pipe or a link that leads out are not read; a loop device over the image is.
TEST(DiskVolumeLabel, TheProbeReadsOnlyABlockDeviceBeneathTheDevRoot) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString dev = temp.filePath(QStringLiteral("dev"));
  ASSERT_TRUE(QDir().mkpath(dev));
  const QString image = dev + QStringLiteral("/labelled");
  const QString made = testing::MakeExt4Image(image, QStringLiteral("Probe Label"));
  if (!made.isEmpty()) GTEST_SKIP() << made.toStdString();
  const std::string root = QFile::encodeName(dev).toStdString();
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", (root + "/out").c_str()), 0);
  for (const char* source : {"/dev/labelled", "/dev/fifo", "/dev/out", "/dev/missing", "/dev/../labelled", "tmpfs"}) {
    EXPECT_EQ(ProbeDeviceLabel(root, source), std::nullopt) << source;
  }
  const testing::LoopDevice loop(image);
  if (loop.path.isEmpty()) GTEST_SKIP() << loop.why.toStdString();
  EXPECT_EQ(ProbeDeviceLabel("/dev", QFile::encodeName(loop.path).toStdString()), "Probe Label");
  // The same device through a link beneath a dev root of a test's own: only the /dev mount holds it.
  ASSERT_EQ(::symlink(QFile::encodeName(loop.path).constData(), (root + "/loop").c_str()), 0);
  EXPECT_EQ(ProbeDeviceLabel(root, "/dev/loop"), std::nullopt);
}

TEST(DiskVolumeLabel, LabelEndsAtTheFirstNul) {
  EXPECT_EQ(LabelFromBuffer("DATA\0\0\0"s), "DATA");
  EXPECT_EQ(LabelFromBuffer("\0DATA"s), "");
  const std::string full(256, 'L');
  // A buffer filled to its last byte has no NUL to stop at and is taken whole.
  EXPECT_EQ(LabelFromBuffer(full), full);
  const std::string longest = std::string(255, 'x') + '\0';
  EXPECT_EQ(LabelFromBuffer(longest).size(), 255u);
}

}  // namespace
}  // namespace kestrow::wbem::disks
