#pragma once
// The mount table as plain records, read by libmount. Reading takes a file path, so fixtures
// stand in for /proc/self/mountinfo.

#include <cstdint>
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

// Parses text in the format of /proc/PID/mountinfo, with libmount, for fixtures and the fuzzer.
// Any bytes are accepted: lines that are not mount entries are skipped, the rest kept in order.
std::vector<MountRecord> ParseMountInfo(std::string_view text);

struct MountTableRead {
  std::vector<MountRecord> records;
  int error = 0;  // errno when the file could not be read; records is then empty
};

// Reads the mount table file at `path` (the kernel's, or a fixture in its format) with libmount's
// own reader. Entries libmount cannot parse are skipped; the file must begin with an entry, as
// the kernel's does, or libmount takes it for another format and finds none.
MountTableRead ReadMountTable(const std::string& path);

// Space figures of a mounted filesystem in bytes, as exact decimal text.
struct DriveSpace {
  std::string available;  // to an ordinary user: f_bavail × f_frsize, df's "Avail"
  std::string size;       // f_blocks × f_frsize, df's "1B-blocks"
};

// The exact product of a block count and a block size as decimal digits. Never rounds or wraps:
// a product beyond 2^64 - 1 is given in full.
std::string ProductText(std::uint64_t count, std::uint64_t unit);

}  // namespace kestrow::wbem::disks
