#pragma once
// Win32_LogicalDisk over the mount table: one instance per mounted filesystem that df would list.

#include "management/class_provider.h"

#include <QString>

namespace kestrow::wbem {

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
};

// DeviceID, Name and Caption: the mount point as df shows it, its bytes read as UTF-8 (a byte that
// is not part of valid UTF-8 shows as U+FFFD; a control, line-breaking or bidirectional formatting
// character as '?', app/shown_text.h); VolumeName the same of the label. The mount point itself is
// opened by its bytes. FreeSpace, Size and VolumeName are read on first use only: a drive that no
// caller asks about is never touched, so a dead network server cannot hang a listing. FreeSpace
// and Size come from one statvfs, Null when it fails. The drives of one listing read libblkid's
// cache and udev's by-label links once between them.
ClassProviderPtr MakeDiskProvider(DiskProviderSettings settings = {});

}  // namespace kestrow::wbem
