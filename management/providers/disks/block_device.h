#pragma once
// What the block device under a mount is: removable, attached by USB, an optical drive, memory.
// Read from a sysfs tree whose root is a setting, so a fake tree stands in for /sys.

#include "management/object_model/cim_classes.h"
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

// The block device number of a mount: the table's when it has one; else, for filesystems that
// show an anonymous 0:N there (btrfs, fuseblk), that of the device node named as the source.
std::optional<DeviceNumber> BlockDeviceNumber(const std::string& devRoot, unsigned major, unsigned minor,
                                              std::string_view source);

// Looks the mount's device up under `sysRoot`/dev/block/MAJ:MIN (or `sysRoot`/class/block/NAME
// when only the source's name is known), going up to the whole disk for a partition, and down to
// the underlying disks of a mapped or RAID device (it has a property when all of them have it).
// Nothing when there is no such block device.
std::optional<BlockDeviceInfo> ProbeBlockDevice(const std::string& sysRoot, const std::string& devRoot,
                                                unsigned major, unsigned minor, std::string_view source);

// A sysfs flag file's text ("1\n") as a flag: true only for 1. Any text is accepted.
bool FlagFileSet(std::string_view text) noexcept;

// The drive type of a mount of this kind on this device (none: not a block device).
std::int32_t DriveTypeOf(FsKind kind, const std::optional<BlockDeviceInfo>& device) noexcept;

}  // namespace kestrow::wbem::disks
