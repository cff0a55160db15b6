#pragma once
// What kind of drive a filesystem type makes: one sorted table of type names, as the mount table
// spells them ("ext4", "fuse.sshfs"), each with its kind.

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

// The kind of the type named, matched exactly (the kernel's names are lower case). Any text is
// accepted; a type that is not in the table, an unlisted fuse.* subtype included, is Unknown.
FsKind KindOfFilesystem(std::string_view type) noexcept;

// The whole table, sorted by type name (byte order), without duplicates.
std::span<const FsKindEntry> FilesystemKinds() noexcept;

}  // namespace kestrow::wbem::disks
