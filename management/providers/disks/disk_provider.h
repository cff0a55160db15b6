#pragma once
// Win32_LogicalDisk over the mount table: one instance per mounted filesystem that df would list
// (drive_selection.h says which).
//
// - DeviceID, Name and Caption: the mount point's bytes as the window shows outside text
//   (app/runtime/shown_text.h), so two mount points never show alike; VolumeName the same of the
//   label. The mount point itself is opened by its bytes.
// - DriveType follows the block device beneath, found in sysfs by the table's device number; for
//   btrfs, which shows a number of its own making, by the node its source names, opened beneath
//   `devRoot` only (no link out of it, no /proc link, no other mount such as /dev/shm), on a
//   worker thread while listing.
// - FreeSpace, Size and VolumeName are read on first use, those of every drive of the same
//   DriveType in the listing together; a network drive is read alone, and its VolumeName is Null
//   without a read, so a dead server is touched only when a caller asks for its space.
// - They are read through the mount the table names: when the mount point now leads to another
//   mount (one made over a directory above it, or it was unmounted), all three are Null rather
//   than another filesystem's. FreeSpace and Size come from one statvfs, Null when it fails.
// - The label is the filesystem's own, else libblkid's cache's or udev's by-label links', else,
//   for a fixed or removable disk, what libblkid's probe reads from the block device its source
//   names (opened beneath `devRoot` as above, when this user may read it). The cache and the
//   links are local files, not drives: the first caller to ask reads them, once for the listing,
//   on its own thread, while the workers read the drives and probe the devices.
// - Nothing is read on the caller's thread, nor is anything a mount's source names opened there:
//   the stats, the sources' nodes and the drives' reads run on worker threads under one deadline
//   (`readDeadline`) for the reads started together; the stats and the sources while listing
//   start together. A drive not read by then has the three Null; while its read stays stuck,
//   later listings neither read it again nor wait for it (`stuckMounts`). With no thread to be
//   had, a read fails (E_PROVIDER_FAILURE).
// - Each drive but a network one says which reads its three wait for (pendingReads): those of its
//   DriveType. Asked to tell when they have settled, they start, and the caller is told once they
//   have ended or their deadline has passed, so that it can wait for that without waiting in a
//   property read.

#include "management/linux/system_calls.h"
#include "management/object_model/class_provider.h"
#include "management/providers/disks/drive_reads.h"

#include <QString>

#include <chrono>
#include <memory>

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
  // The system calls that open and read the mounts; a test puts its own results in. Null for the
  // machine's, with a mountPrefix over stand-ins for the mounts (disks::MountAccess).
  std::shared_ptr<const os::SystemCalls> calls;
  // How long the reads of one check may take in all.
  std::chrono::milliseconds readDeadline = disks::kDriveReadDeadline;
  // How the threads that read the drives are started (they are let go: nothing joins them).
  os::ThreadStarter startThread{};
  // The mounts whose reads are still stuck, which later reads skip; null for the process's own
  // (disks::StuckMounts::OfProcess), which every provider of the machine shares.
  std::shared_ptr<disks::StuckMounts> stuckMounts;
};

// The provider over the machine, or over the stand-ins the settings name.
ClassProviderPtr MakeDiskProvider(DiskProviderSettings settings = {});

}  // namespace kestrow::wbem
