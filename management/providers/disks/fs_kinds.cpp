#include "management/providers/disks/fs_kinds.h"

#include "app/runtime/ascii.h"

#include <libmount/libmount.h>

#include <algorithm>
#include <array>
#include <string>

namespace kestrow::wbem::disks {
namespace {

// The kinds that libmount does not know, or knows otherwise than a drive list needs: its pseudo
// filesystems include tmpfs and ramfs (RAM disks here), overlay and some fuse daemons (stacked over
// local disks), and virtiofs and vboxsf (served by the host); it knows no local filesystem at all,
// and misses many network ones (ceph, davfs, rclone, s3fs). Sorted by type name; the checks below
// keep it so. Plain "fuse" and unlisted fuse.* subtypes stay Unknown: a fuse daemon may be
// anything, and its mount is still listed as a drive of unknown type.
constexpr std::array kKinds = std::to_array<FsKindEntry>({
    {"adfs", FsKind::Local},
    {"affs", FsKind::Local},
    {"apfs", FsKind::Local},
    {"aufs", FsKind::Local},
    {"bcachefs", FsKind::Local},
    {"beegfs", FsKind::Network},
    {"befs", FsKind::Local},
    {"btrfs", FsKind::Local},
    {"ceph", FsKind::Network},
    {"coda", FsKind::Network},
    {"davfs", FsKind::Network},
    {"erofs", FsKind::Local},
    {"exfat", FsKind::Local},
    {"ext2", FsKind::Local},
    {"ext3", FsKind::Local},
    {"ext4", FsKind::Local},
    {"ext4dev", FsKind::Local},
    {"f2fs", FsKind::Local},
    {"ftpfs", FsKind::Network},
    {"fuse", FsKind::Unknown},
    {"fuse.afpfs", FsKind::Network},
    {"fuse.archivemount", FsKind::Local},
    {"fuse.bindfs", FsKind::Local},
    {"fuse.blobfuse", FsKind::Network},
    {"fuse.blobfuse2", FsKind::Network},
    {"fuse.ceph", FsKind::Network},
    {"fuse.ceph-fuse", FsKind::Network},
    {"fuse.cryfs", FsKind::Local},
    {"fuse.davfs2", FsKind::Network},
    {"fuse.encfs", FsKind::Local},
    {"fuse.gcsfuse", FsKind::Network},
    {"fuse.glusterfs", FsKind::Network},
    {"fuse.go-mtpfs", FsKind::Removable},
    {"fuse.gocryptfs", FsKind::Local},
    {"fuse.goofys", FsKind::Network},
    {"fuse.gphotofs", FsKind::Removable},
    {"fuse.httpdirfs", FsKind::Network},
    {"fuse.ifuse", FsKind::Removable},
    {"fuse.jmtpfs", FsKind::Removable},
    {"fuse.juicefs", FsKind::Network},
    {"fuse.mergerfs", FsKind::Local},
    {"fuse.mfs", FsKind::Network},
    {"fuse.ntfs-3g", FsKind::Local},
    {"fuse.portal", FsKind::Pseudo},
    {"fuse.rclone", FsKind::Network},
    {"fuse.rofiles-fuse", FsKind::Local},
    {"fuse.s3fs", FsKind::Network},
    {"fuse.securefs", FsKind::Local},
    {"fuse.simple-mtpfs", FsKind::Removable},
    {"fuse.snapfuse", FsKind::Local},
    {"fuse.squashfuse", FsKind::Local},
    {"fuse.unionfs", FsKind::Local},
    {"fuse.vmhgfs-fuse", FsKind::Network},
    {"fuseblk", FsKind::Local},
    {"gfs", FsKind::Network},
    {"gfs2", FsKind::Network},
    {"gpfs", FsKind::Network},
    {"hfs", FsKind::Local},
    {"hfsplus", FsKind::Local},
    {"hpfs", FsKind::Local},
    {"ignore", FsKind::Pseudo},
    {"iso9660", FsKind::Optical},
    {"jffs2", FsKind::Local},
    {"jfs", FsKind::Local},
    {"kernfs", FsKind::Pseudo},
    {"lustre", FsKind::Network},
    {"minix", FsKind::Local},
    {"msdos", FsKind::Local},
    {"ncp", FsKind::Network},
    {"nilfs2", FsKind::Local},
    {"ntfs", FsKind::Local},
    {"ntfs3", FsKind::Local},
    {"ocfs2", FsKind::Network},
    {"omfs", FsKind::Local},
    {"openpromfs", FsKind::Pseudo},
    {"orangefs", FsKind::Network},
    {"overlay", FsKind::Local},
    {"pvfs2", FsKind::Network},
    {"qnx4", FsKind::Local},
    {"qnx6", FsKind::Local},
    {"ramfs", FsKind::Ram},
    {"reiser4", FsKind::Local},
    {"reiserfs", FsKind::Local},
    {"romfs", FsKind::Local},
    {"shiftfs", FsKind::Local},
    {"squashfs", FsKind::Local},
    {"sshfs", FsKind::Network},
    {"subfs", FsKind::Pseudo},
    {"swap", FsKind::Pseudo},
    {"sysv", FsKind::Local},
    {"tmpfs", FsKind::Ram},
    {"ubifs", FsKind::Local},
    {"udf", FsKind::Optical},
    {"ufs", FsKind::Local},
    {"umsdos", FsKind::Local},
    {"unionfs", FsKind::Local},
    {"usbdevfs", FsKind::Pseudo},
    {"usbfs", FsKind::Pseudo},
    {"vboxsf", FsKind::Network},
    {"vfat", FsKind::Local},
    {"virtiofs", FsKind::Network},
    {"vxfs", FsKind::Local},
    {"xenfs", FsKind::Pseudo},
    {"xfs", FsKind::Local},
    {"zfs", FsKind::Local},
    {"zonefs", FsKind::Local},
});

constexpr bool Before(const FsKindEntry& a, const FsKindEntry& b) { return a.type < b.type; }
static_assert(std::is_sorted(kKinds.begin(), kKinds.end(), Before), "the kinds table must stay sorted");
static_assert(std::adjacent_find(kKinds.begin(), kKinds.end(),
                                 [](const FsKindEntry& a, const FsKindEntry& b) { return a.type == b.type; }) ==
                  kKinds.end(),
              "a type may appear only once in the kinds table");

}  // namespace

FsKind KindOfFilesystem(std::string_view type) {
  const auto it = std::lower_bound(kKinds.begin(), kKinds.end(), type,
                                   [](const FsKindEntry& entry, std::string_view name) { return entry.type < name; });
  if (it != kKinds.end() && it->type == type) return it->kind;
  // libmount's lists: kernel interfaces and the network filesystems it knows (some by prefix, as
  // "nfs...", so a name of any length may be one). Their names are words of lower-case letters,
  // digits, '.', '_' and '-'; any other text is none of them. libmount reads a C string: the name
  // is copied whole, whatever its length.
  const auto isNameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || IsAsciiDigit(c) || c == '.' || c == '_' || c == '-';
  };
  if (type.empty() || !std::all_of(type.begin(), type.end(), isNameChar)) return FsKind::Unknown;
  const std::string owned(type);
  const char* const name = owned.c_str();
  if (mnt_fstype_is_pseudofs(name) != 0) return FsKind::Pseudo;
  if (mnt_fstype_is_netfs(name) != 0) return FsKind::Network;
  return FsKind::Unknown;
}

std::span<const FsKindEntry> FilesystemKinds() noexcept { return kKinds; }

}  // namespace kestrow::wbem::disks
