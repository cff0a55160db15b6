#pragma once
// What the block device under a mount is: removable, attached by USB, an optical drive, memory.
// Read from a sysfs tree whose root is a setting, so a fake tree stands in for /sys.

#include "management/object_model/cim_classes.h"
#include "management/linux/unique_fd.h"
#include "management/providers/disks/fs_kinds.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::wbem::disks {

struct BlockDeviceInfo {
  bool removable = false;  // the disk's removable flag (card readers, some sticks, disc drives)
  bool usb = false;        // attached through USB
  bool optical = false;    // a CD, DVD or Blu-ray drive
  bool ram = false;        // zram: a compressed RAM disk
};

struct DeviceNumber {
  unsigned major = 0;
  unsigned minor = 0;
};

// Where the device node named by a mount's source is found: "/dev/sdb1" under `devRoot`
// ("/dev" on the machine). Empty when the source is not under /dev, or climbs out of it.
std::string DeviceNodePath(const std::string& devRoot, std::string_view source);

// Whether a mount of the filesystem type `fsType` shows an anonymous number (0:N) in the table
// though it lies on a block device (btrfs), so that only the node its source names tells the
// device. Any text is accepted.
bool DeviceOnlyBySource(std::string_view fsType) noexcept;

// The node that a mount's `source` names beneath `devRoot` ("/dev/sdb1" is "sdb1" there), opened
// there and only there as a path-only descriptor: no link may lead out of it, none may be a /proc
// link, and no step may cross into another mount, so /dev/shm (where anyone may mount a filesystem
// of their own) and /dev/fd lead nowhere. Invalid, with errno set, when the source names no such
// node. May wait as long as the dev root's own filesystem takes to answer: for the drive workers.
os::UniqueFd OpenSourceNode(const std::string& devRoot, std::string_view source);

// The device number of the block device node that `source` names, opened as above; nothing when it
// names none. For the drive workers.
std::optional<DeviceNumber> SourceDeviceNumber(const std::string& devRoot, std::string_view source);

// The path the kernel gives of what `fd` names; "" when it gives none.
std::string PathOfDescriptor(int fd);

// Looks the device `number` up under `sysRoot`/dev/block/MAJ:MIN (without a number, when the
// source names a node under /dev, `sysRoot`/class/block/NAME by the node's name), going up to the
// whole disk for a partition, and down to the underlying disks of a mapped or RAID device (it has
// a property when all of them have it). Reads sysfs alone. Nothing when there is no such block
// device.
std::optional<BlockDeviceInfo> ProbeBlockDevice(const std::string& sysRoot, const std::optional<DeviceNumber>& number,
                                                std::string_view source);

// A sysfs flag file's text ("1\n") as a flag: true only for 1. Any text is accepted.
bool FlagFileSet(std::string_view text) noexcept;

// The drive type of a mount of this kind on this device (none: not a block device).
std::int32_t DriveTypeOf(FsKind kind, const std::optional<BlockDeviceInfo>& device) noexcept;

}  // namespace kestrow::wbem::disks
