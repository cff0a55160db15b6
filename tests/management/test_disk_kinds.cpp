// Filesystem kinds and the drive type they give, with or without a block device underneath.
#include "management/providers/disks/block_device.h"
#include "management/providers/disks/fs_kinds.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrow::wbem::disks {
namespace {

// A binary search can miss an entry that is out of order, so a new row must go in its sorted
// place. The strict comparison with the row before also refuses a type listed twice.
TEST(DiskKinds, EveryTableEntryIsFoundByBinarySearch) {
  const auto table = FilesystemKinds();
  // With an empty table the loop below would check nothing and still pass.
  ASSERT_FALSE(table.empty());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(KindOfFilesystem(table[i].type), table[i].kind) << table[i].type;
    if (i > 0) {
      EXPECT_LT(table[i - 1].type, table[i].type);
    }
  }
}

// The part after "fuse." decides the kind: fuse.sshfs is Network, fuse.portal Pseudo and
// fuse.jmtpfs Removable. A FUSE filesystem therefore needs a row under its full name.
TEST(DiskKinds, KnownTypesHaveTheirKind) {
  const struct {
    const char* type;
    FsKind kind;
  } cases[] = {
      {"proc", FsKind::Pseudo},          {"sysfs", FsKind::Pseudo},        {"cgroup", FsKind::Pseudo},
      {"cgroup2", FsKind::Pseudo},       {"devpts", FsKind::Pseudo},       {"devtmpfs", FsKind::Pseudo},
      {"autofs", FsKind::Pseudo},        {"swap", FsKind::Pseudo},         {"fuse.portal", FsKind::Pseudo},
      {"tmpfs", FsKind::Ram},            {"ramfs", FsKind::Ram},           {"nfs", FsKind::Network},
      {"nfs4", FsKind::Network},         {"cifs", FsKind::Network},        {"smb3", FsKind::Network},
      {"9p", FsKind::Network},           {"sshfs", FsKind::Network},       {"fuse.sshfs", FsKind::Network},
      {"ceph", FsKind::Network},         {"davfs", FsKind::Network},       {"fuse.rclone", FsKind::Network},
      {"fuse.s3fs", FsKind::Network},    {"iso9660", FsKind::Optical},     {"udf", FsKind::Optical},
      {"ext4", FsKind::Local},           {"btrfs", FsKind::Local},         {"xfs", FsKind::Local},
      {"vfat", FsKind::Local},           {"overlay", FsKind::Local},       {"fuseblk", FsKind::Local},
      {"fuse.jmtpfs", FsKind::Removable},
  };
  for (const auto& c : cases) EXPECT_EQ(KindOfFilesystem(c.type), c.kind) << c.type;
}

// A type's length makes no difference: libmount names some network filesystems by their prefix,
// and a type as long as a user's FUSE subtype may make it is read whole.
TEST(DiskKinds, ATypeOfAnyLengthIsReadWhole) {
  const struct {
    std::size_t length;
    const char* prefix;
    FsKind kind;
  } cases[] = {
      {63, "nfs", FsKind::Network},     {64, "nfs", FsKind::Network},       {65, "nfs", FsKind::Network},
      {4096, "nfs", FsKind::Network},   {63, "fuse.x", FsKind::Unknown},    {64, "fuse.x", FsKind::Unknown},
  };
  for (const auto& c : cases) {
    std::string type = c.prefix;
    type.resize(c.length, 'x');
    EXPECT_EQ(KindOfFilesystem(type), c.kind) << c.length << " characters from " << c.prefix;
  }
}

// A drive of a kind whose server may stop answering is never read as a local disk, whatever
// block device its mount names: both checks read the free space of local disks only.
TEST(DiskKinds, NoKindThatCanHangIsALocalDisk) {
  // A device with no flag set is the hardest case, since it is the one that makes a Local or
  // Unknown filesystem a local disk.
  const BlockDeviceInfo fixed{};
  const std::optional<BlockDeviceInfo> none;
  // The network filesystems libmount knows and those it misses, served over the network or by a
  // host (virtiofs, vboxsf).
  for (const char* type : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "glusterfs", "fuse.sshfs",
                           "fuse.curlftpfs", "ceph", "davfs", "fuse.rclone", "fuse.s3fs", "sshfs", "virtiofs",
                           "vboxsf", "lustre", "gpfs", "ocfs2", "beegfs", "orangefs"}) {
    const FsKind kind = KindOfFilesystem(type);
    EXPECT_EQ(kind, FsKind::Network) << type;
    EXPECT_NE(DriveTypeOf(kind, fixed), drive_type::LocalDisk) << type;
    EXPECT_NE(DriveTypeOf(kind, none), drive_type::LocalDisk) << type;
  }
  // The names above pin down which types must be Network; this loop takes the Network rows from
  // the table itself, so a row added later is covered without being named here.
  for (const FsKindEntry& entry : FilesystemKinds()) {
    if (entry.kind != FsKind::Network) continue;
    EXPECT_NE(DriveTypeOf(entry.kind, fixed), drive_type::LocalDisk) << entry.type;
  }
}

TEST(DiskKinds, UnlistedNamesAreUnknown) {
  // Names match whole and by case: "ext" is too short, "ext44" too long, and "nfs " has a space
  // too many. The empty name sorts before the others and "\xff" after plain ASCII, which tries
  // both ends of the search.
  for (const char* type : {"", "fuse.unknownfs", "fuse", "EXT4", "ext", "ext44", "nfs ", "zzzz", "\xff"}) {
    EXPECT_EQ(KindOfFilesystem(type), FsKind::Unknown) << type;
  }
  // The length of 6 keeps the NUL and the x in the name. A lookup that stopped at the NUL would
  // see "ext4" and answer Local.
  EXPECT_EQ(KindOfFilesystem(std::string("ext4\0x", 6)), FsKind::Unknown);
}

// The rows fix which fact wins when several apply. The disc is both removable and optical and
// comes out Optical, yet an optical filesystem on a USB device is Removable. A Network filesystem
// stays Network even over a fixed disk. With no device, Local still means a local disk, while
// Unknown stays unknown.
TEST(DiskKinds, DriveTypeFromKindAndDevice) {
  // The values are given by position: removable, usb, optical, ram.
  const BlockDeviceInfo fixed{};
  const BlockDeviceInfo removable{true, false, false, false};
  const BlockDeviceInfo usb{false, true, false, false};
  const BlockDeviceInfo disc{true, false, true, false};
  const BlockDeviceInfo zram{false, false, false, true};
  const std::optional<BlockDeviceInfo> none;
  const struct {
    FsKind kind;
    std::optional<BlockDeviceInfo> device;
    std::int32_t expected;
  } cases[] = {
      {FsKind::Local, fixed, drive_type::LocalDisk},     {FsKind::Local, none, drive_type::LocalDisk},
      {FsKind::Local, removable, drive_type::Removable}, {FsKind::Local, usb, drive_type::Removable},
      {FsKind::Local, disc, drive_type::Optical},        {FsKind::Local, zram, drive_type::RamDisk},
      {FsKind::Optical, fixed, drive_type::Optical},     {FsKind::Optical, none, drive_type::Optical},
      {FsKind::Optical, usb, drive_type::Removable},     {FsKind::Unknown, fixed, drive_type::LocalDisk},
      {FsKind::Unknown, none, drive_type::Unknown},      {FsKind::Network, none, drive_type::Network},
      {FsKind::Network, fixed, drive_type::Network},     {FsKind::Ram, none, drive_type::RamDisk},
      {FsKind::Removable, none, drive_type::Removable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DriveTypeOf(c.kind, c.device), c.expected)
        << "kind " << static_cast<int>(c.kind) << ", device " << (c.device ? "yes" : "no");
  }
}

}  // namespace
}  // namespace kestrow::wbem::disks
