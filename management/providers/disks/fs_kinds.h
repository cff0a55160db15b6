#pragma once
// What kind of drive a filesystem type makes, by its name as the mount table spells it ("ext4",
// "fuse.sshfs"): libmount's lists of kernel interfaces and network filesystems, and one sorted
// table of the kinds they do not know or that a drive list sees otherwise.

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrow::wbem::disks {

enum class FsKind : std::uint8_t {
  Unknown,    // not in the table: a drive of unknown type, unless a block device says more
  Pseudo,     // no drive at all: kernel interfaces (proc, sysfs, cgroup, devpts, ...) and swap
  Ram,        // memory-backed: tmpfs, ramfs
  Network,    // served by another machine: nfs, cifs, 9p, sshfs, ceph, ...
  Optical,    // a disc image format: iso9660, udf
  Local,      // kept on this machine's disks, or stacked over them (overlay, bindfs, ...)
  Removable,  // a device attached for a while through userspace: phones and cameras over MTP
};

struct FsKindEntry {
  std::string_view type;
  FsKind kind;
};

// The kind of the type named, matched exactly (the kernel's names are lower case): the table's,
// else Pseudo or Network where libmount says so. Any text is accepted; a type that neither knows,
// an unlisted fuse.* subtype included, is Unknown. A type of any length is read whole (a long one
// is copied, and may raise std::bad_alloc).
FsKind KindOfFilesystem(std::string_view type);

// The table, sorted by type name (byte order), without duplicates.
std::span<const FsKindEntry> FilesystemKinds() noexcept;

}  // namespace kestrow::wbem::disks
