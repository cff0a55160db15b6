#pragma once
// A mounted filesystem's label from the sources that know the labels of devices: libblkid's
// cache, then udev's by-label links. (What the filesystem itself says, through its mount, comes
// first; see mount_access.h.)

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::wbem::disks {

// What is known of one drive.
struct LabelSources {
  std::string source;      // the mount's device as the mount table names it ("/dev/sdb1")
  unsigned major = 0;      // the table's device number
  unsigned minor = 0;
  std::string devRoot = "/dev";  // where the source's device node is found
};

// The names by which the sources below may know one drive's device: its node's path, as given
// and resolved, and its device number. Finding them opens the device's node beneath the dev root
// (block_device.h: OpenSourceNode), so it is done with the drive's own reads; looking them up reads
// the sources alone.
struct DeviceNames {
  std::string cacheName;  // as libblkid's cache names a device: its node's path, else the source
  std::string node;       // the node's path, resolved; "" for none
  dev_t number = 0;       // 0 for none
  bool block = false;     // the node is a block device
};
DeviceNames NamesOfDevice(const LabelSources& sources);

// The sources that know the labels of many drives: libblkid's cache file and udev's by-label
// links, both local files. Each is read once, on the first label asked of it, and serves every
// later one: one listing shares one, so the labels of n drives cost one reading of each source and
// n look-ups. Safe to use from several threads at once.
class SharedLabelSources {
 public:
  // `blkidCache`: libblkid's cache file, empty for its default; `byLabelDir`: udev's links, named
  // by label.
  SharedLabelSources(std::string blkidCache, std::string byLabelDir);
  ~SharedLabelSources();
  SharedLabelSources(const SharedLabelSources&) = delete;
  SharedLabelSources& operator=(const SharedLabelSources&) = delete;

  struct State;  // what has been read

 private:
  friend std::optional<std::string> LookUpLabel(const DeviceNames&, SharedLabelSources&);
  std::unique_ptr<State> state_;
};

// The label's bytes by what the sources know of the device `names`: "" when the filesystem has
// none; nothing when no source can tell. Reads only what it must: the cache is read, never probed
// or written (libblkid keeps only entries whose device node exists).
std::optional<std::string> LookUpLabel(const DeviceNames& names, SharedLabelSources& shared);

// The label that libblkid's probe reads from the device a mount's `source` names: "" when its
// filesystem has none; nothing when no filesystem is found there, or the device cannot be opened
// (an ordinary user may not read a disk). The node is opened beneath `devRoot` as OpenSourceNode
// does, and read only when it is a block device. Reads the device: for the drive workers.
std::optional<std::string> ProbeDeviceLabel(const std::string& devRoot, std::string_view source);

// The same of the device or image open for reading at `fd`.
std::optional<std::string> LabelOfDevice(int fd);

// Undoes udev's escapes in a link name: "\x20" is a space, "\x2f" a slash. Any text is accepted;
// a backslash not followed by x and two hex digits stays as it is.
std::string DecodeUdevName(std::string_view name);

// The label in an ioctl's buffer: the bytes before the first NUL, or all of them.
std::string LabelFromBuffer(std::string_view buffer);

}  // namespace kestrow::wbem::disks
