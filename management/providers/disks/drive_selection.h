#pragma once
// The df-like choice of the mounts that a user would call drives, among the mount table's records.

#include "management/providers/disks/block_device.h"
#include "management/providers/disks/mount_table.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace kestrow::wbem::disks {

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

}  // namespace kestrow::wbem::disks
