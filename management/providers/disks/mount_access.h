#pragma once
// Reading a drive through its own mount. A mount point's path can come to lead elsewhere while the
// table still names the mount: a later mount over a directory above it, or an unmount while a
// check runs. So the mount point is opened as a descriptor that starts no automount and reads
// nothing, the descriptor is checked to lie on the mount the table names (the mount ID, the
// table's first field), and the figures and the label are read through descriptors of that mount.
// The device number (st_dev) is no test of this: a btrfs subvolume's differs from the table's.

#include "management/linux/system_calls.h"
#include "management/linux/unique_fd.h"
#include "management/providers/disks/block_device.h"
#include "management/providers/disks/mount_table.h"

#include <sys/statvfs.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::wbem::disks {

// What the system says of the mount a descriptor lies on; nothing where it does not say.
struct MountIdentity {
  std::optional<std::uint64_t> mountId;  // as mountinfo's first field
  std::optional<DeviceNumber> device;    // st_dev, as stat gives it
};

// How mount points are opened and told apart, through the system calls `calls` (a test's own,
// or the machine's: MachineCalls). With `standIns`, the mount points are a directory tree that
// stands in for the mounts (a test's): the stand-ins may be links and are followed, and no mount
// ID or device number is taken from them, since the table's are not theirs. Space and labels are
// read through them as on the machine. Copied freely: the copies share the calls.
class MountAccess {
 public:
  // Null `calls`: the machine's.
  explicit MountAccess(std::shared_ptr<const os::SystemCalls> calls = nullptr, bool standIns = false);

  const os::SystemCalls& calls() const { return *calls_; }

  // The mount point as a path-only descriptor (O_PATH): no automount starts, nothing is read, and
  // no symbolic link is followed (the table's paths have none). A path longer than the kernel
  // takes at once (PATH_MAX) is opened one component at a time from the root.
  os::UniqueFd OpenMountPoint(const std::string& path) const;
  // statx with STATX_MNT_ID; the descriptor's fdinfo where statx does not give the mount ID.
  MountIdentity Identify(int fd) const;
  // A descriptor that can be read of the directory `fd` names (openat of "."), without blocking
  // on it as a device.
  os::UniqueFd OpenForReading(int fd) const;
  // The same for the regular file `fd` names (a bind mount of a single file), reopened through
  // /proc/self/fd; no descriptor and errno ENOTDIR for anything else.
  os::UniqueFd ReopenForReading(int fd) const;

 private:
  std::shared_ptr<const os::SystemCalls> calls_;
  bool standIns_;
};

// The machine's calls, shared; they are never destroyed.
std::shared_ptr<const os::SystemCalls> MachineCalls();

// Where the path of a mount point leads now.
enum class MountPlace {
  Own,          // to the mount the table names, or the system cannot tell
  Elsewhere,    // to another mount: what it shows belongs to another filesystem
  Unreachable,  // nowhere: the path cannot be opened
};

// The space figures of the mount `mountId` at `mountPoint`; the figures only when it is Own and
// fstatvfs works. May block for as long as the filesystem takes to answer.
struct MountSpace {
  MountPlace place = MountPlace::Unreachable;
  std::optional<DriveSpace> space;
  int shortOf = 0;  // EMFILE or ENFILE when a descriptor could not be had, else 0
};
MountSpace ReadMountSpace(const MountAccess& access, const std::string& mountPoint, int mountId);

// The mount ID in the text of /proc/PID/fdinfo/FD (its "mnt_id:" line); nothing when it has none.
// Any text is accepted.
std::optional<std::uint64_t> MountIdInFdInfo(std::string_view text);

// The figures of one fstatvfs: f_bavail and f_blocks in units of f_frsize (f_bsize where f_frsize
// is 0).
DriveSpace SpaceFromFigures(const struct statvfs& figures);

// The label that the filesystem of the mount `mountId` at `mountPoint` gives of itself; the label
// only when it is Own, both descriptors lie on that mount, and the filesystem says.
struct MountLabel {
  MountPlace place = MountPlace::Unreachable;
  std::optional<std::string> label;
  int shortOf = 0;  // EMFILE or ENFILE when a descriptor could not be had, else 0
};
MountLabel ReadMountLabel(const MountAccess& access, const std::string& mountPoint, int mountId);

// The device number of the mount `mountId` at `mountPoint` as stat gives it; nothing when the path
// does not lead to that mount or the system does not say.
std::optional<DeviceNumber> StatDeviceOfMount(const MountAccess& access, const std::string& mountPoint, int mountId);

}  // namespace kestrow::wbem::disks
