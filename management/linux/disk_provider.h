#pragma once
// Win32_LogicalDisk over the mount table: one instance per mounted filesystem that df would list.

#include "management/class_provider.h"

#include <QString>

#include <memory>

namespace kestrow::wbem {

namespace disks {
class MountCalls;
}

struct DiskProviderSettings {
  QString mountInfo = QStringLiteral("/proc/self/mountinfo");
  QString sysRoot = QStringLiteral("/sys");
  QString byLabelDir = QStringLiteral("/dev/disk/by-label");
  // Where the device nodes named by the mount table ("/dev/sdb1") are found.
  QString devRoot = QStringLiteral("/dev");
  // libblkid's cache file; empty for libblkid's own default.
  QString blkidCache;
  // Put before each mount point when it is opened for its space or label, so a test can stand a
  // directory tree of its own in for the mounts; empty on the machine.
  QString mountPrefix;
  // The system calls that open and read the mounts; a test puts its own results in. Null for the
  // machine's, or with a mountPrefix for those of stand-ins (disks::StandInMountCalls).
  std::shared_ptr<const disks::MountCalls> calls;
};

// DeviceID, Name and Caption: the mount point's bytes as the window shows outside text (read as
// UTF-8; a stray byte, a backslash, a control, line-breaking or bidirectional formatting character
// escaped, app/shown_text.h), so two mount points never show alike; VolumeName the same of the
// label. The mount point itself is
// opened by its bytes. Mounts of one device give one drive, told apart as stat tells them (two
// btrfs subvolumes are two drives); only mounts of in-kernel local filesystems that share the
// table's device number are statted while listing. FreeSpace, Size and VolumeName are read on
// first use only: a drive that no caller asks about is never touched, so a dead network server
// cannot hang a listing. They are read through the mount the table names: when the mount point
// now leads to another mount (one made over a directory above it, or it was unmounted), all
// three are Null rather than another filesystem's. FreeSpace and Size come from one statvfs, Null
// when it fails. The label is the filesystem's own, else libblkid's cache's or udev's by-label
// links'; the drives of one listing read those two once between them.
ClassProviderPtr MakeDiskProvider(DiskProviderSettings settings = {});

}  // namespace kestrow::wbem
