#pragma once
// The mount table as plain records, and the df-like choice of the mounts that a user would call
// drives. Reading takes a file path, so fixtures stand in for /proc/self/mountinfo.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::wbem::disks {

// One mount. Texts are the table's bytes with its octal escapes undone ("\040" is a space); they
// need not be valid UTF-8.
struct MountRecord {
  int id = 0;
  int parentId = 0;
  unsigned major = 0;  // device number as the table gives it (0:N for filesystems without a
  unsigned minor = 0;  // block device of their own, btrfs included)
  std::string root;    // the directory of the filesystem seen at the mount point; "/" for all of it
  std::string target;  // the mount point
  std::string fsType;  // "ext4", "fuse.sshfs", ...
  std::string source;  // the device or the server's path; "" when the table gives none
};

// Parses text in the format of /proc/PID/mountinfo, with libmount. Any bytes are accepted: lines
// that are not mount entries are skipped, the rest kept in order.
std::vector<MountRecord> ParseMountInfo(std::string_view text);

struct MountTableRead {
  std::vector<MountRecord> records;
  int error = 0;  // errno when the file could not be read; records is then empty
};

// Reads and parses the mount table file at `path`.
MountTableRead ReadMountTable(const std::string& path);

// The drives among the records, as df chooses them; indices into `records`, in table order.
// - Of mounts stacked on one mount point only the top one counts (the one no other mount there
//   sits on; the latest in the table if that does not decide). A pseudo filesystem on top hides
//   what is beneath, as it does from every program.
// - Pseudo filesystems and swap are left out.
// - Mounts of one device (bind mounts, btrfs subvolumes) give one drive: the one whose root is /
//   (else the one nearest the filesystem's root), then the shortest mount point. Network mounts
//   of one device from different sources stay apart: each was mounted on purpose.
// O(n log n) in the number of records.
std::vector<std::size_t> SelectDrives(const std::vector<MountRecord>& records);

// Space figures of a mounted filesystem in bytes, as exact decimal text.
struct DriveSpace {
  std::string available;  // to an ordinary user: f_bavail × f_frsize, df's "Avail"
  std::string size;       // f_blocks × f_frsize, df's "1B-blocks"
};

// statvfs on the mount point; nothing when it fails. It may block for as long as the filesystem
// takes to answer (a network server that is gone), so call it only for a drive that is asked about.
std::optional<DriveSpace> ReadDriveSpace(const std::string& mountPoint);

// The exact product of a block count and a block size as decimal digits. Never rounds or wraps:
// a product beyond 2^64 - 1 is given in full.
std::string ProductText(std::uint64_t count, std::uint64_t unit);

}  // namespace kestrow::wbem::disks
