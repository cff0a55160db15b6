#pragma once
// The mount table as plain records, and the df-like choice of the mounts that a user would call
// drives. Reading takes a file path, so fixtures stand in for /proc/self/mountinfo.

#include "management/providers/disks/block_device.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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

// How stat sees a mount's device: nothing when it cannot tell.
using StatDevice = std::function<std::optional<DeviceNumber>(const MountRecord&)>;
// The same for several mounts at once (indices into the records), so that they can be statted
// together: one answer for each, in the same order.
using StatDevices = std::function<std::vector<std::optional<DeviceNumber>>(const std::vector<std::size_t>&)>;

// The drives among the records, as df chooses them; indices into `records`, in table order.
// - Of mounts stacked on one mount point only the top one counts (the one no other mount there
//   sits on; the latest in the table if that does not decide). A pseudo filesystem on top hides
//   what is beneath, as it does from every program.
// - Pseudo filesystems and swap are left out.
// - One drive per device number as stat gives it: bind mounts of one filesystem, or of one btrfs
//   subvolume, give one drive, the one whose root is / (else the one nearest the filesystem's
//   root), then the shortest mount point; two subvolumes of one btrfs volume, which share the
//   table's number, give two. `statDevice` is asked only of the mounts of in-kernel local
//   filesystems whose table number another drive shares and whose mount point lies on no
//   network or userspace filesystem, so nothing that could hang (a server or daemon that does
//   not answer, a lower layer of a stacked filesystem) is touched; the rest keep the table's
//   number, and without `statDevice` every mount does. Network mounts of one device from
//   different sources stay apart: each was mounted on purpose.
// O(n log n) in the number of records, plus one `statDevice` for each mount that shares a number.
std::vector<std::size_t> SelectDrives(const std::vector<MountRecord>& records, const StatDevice& statDevice = {});
// The same, asking `statDevices` once of all the mounts that it would ask `statDevice` of.
std::vector<std::size_t> SelectDrives(const std::vector<MountRecord>& records, const StatDevices& statDevices);

// Space figures of a mounted filesystem in bytes, as exact decimal text.
struct DriveSpace {
  std::string available;  // to an ordinary user: f_bavail × f_frsize, df's "Avail"
  std::string size;       // f_blocks × f_frsize, df's "1B-blocks"
};

// The exact product of a block count and a block size as decimal digits. Never rounds or wraps:
// a product beyond 2^64 - 1 is given in full.
std::string ProductText(std::uint64_t count, std::uint64_t unit);

}  // namespace kestrow::wbem::disks
