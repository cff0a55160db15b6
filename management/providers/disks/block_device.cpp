/*
 * Works out a mount's drive type from its filesystem kind and from what sysfs says of the block
 * device beneath it. ProbeBlockDevice resolves a device number, or failing that a /dev source, to
 * a sysfs directory, ProbeDirectory gathers the flags there and from the devices below, and
 * DriveTypeOf weighs them against the kind. The other functions turn a mount's source into a node
 * beneath the dev root and read the number of the device it stands for. Nothing is kept between
 * calls, and a lookup that fails gives an empty result.
 */
#include "management/providers/disks/block_device.h"

#include "management/linux/open_beneath.h"
#include "management/linux/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace kestrow::wbem::disks {
namespace {

namespace fs = std::filesystem;

// Device mapper over RAID over partitions is about as deep as stacks go.
constexpr int kMaxStackDepth = 8;
constexpr int kMaxUnderlying = 64;

// The result is a view into the caller's text, so it must not outlive it.
std::string_view TrimmedLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// A small sysfs attribute; empty when it cannot be read.
std::string ReadAttribute(const fs::path& path) {
  const os::SmallFileText read = os::ReadSmallFile(AT_FDCWD, path.c_str(), 64, O_NONBLOCK);
  return read.error == 0 ? read.text : std::string();
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

BlockDeviceInfo ProbeDirectory(const fs::path& sysCanonical, fs::path dir, int depth) {
  std::error_code ec;
  // A partition's directory lies inside its disk's, and the flags are read from the disk:
  // .../sdb/sdb1 becomes .../sdb.
  if (fs::exists(dir / "partition", ec)) dir = dir.parent_path();

  BlockDeviceInfo info;
  const std::string name = dir.filename().string();
  info.removable = FlagFileSet(ReadAttribute(dir / "removable"));
  // The path below the sysfs root, so that a root that happens to contain "/usb" does not count.
  const std::string below = dir.lexically_relative(sysCanonical).generic_string();
  // The added slash lets a first component match too; a path such as "devices/pci0000:00/usb1/1-1"
  // counts as USB.
  info.usb = ("/" + below).find("/usb") != std::string::npos;
  // SCSI peripheral type 5 is a CD/DVD drive.
  info.optical = StartsWith(name, "sr") || TrimmedLine(ReadAttribute(dir / "device" / "type")) == "5";
  info.ram = StartsWith(name, "zram");

  if (depth >= kMaxStackDepth) return info;
  bool any = false;
  // Starts all true because each device below can only clear a flag; `any` keeps an empty "slaves"
  // from passing as a device with every property.
  BlockDeviceInfo all{true, true, true, true};
  int count = 0;
  for (fs::directory_iterator it(dir / "slaves", ec), end; !ec && it != end && count < kMaxUnderlying;
       it.increment(ec), ++count) {
    const fs::path below_dir = fs::canonical(it->path(), ec);
    if (ec) {
      // The loop condition tests ec, so an entry that does not resolve must clear it or the
      // remaining ones would be skipped.
      ec.clear();
      continue;
    }
    const BlockDeviceInfo under = ProbeDirectory(sysCanonical, below_dir, depth + 1);
    any = true;
    all.removable = all.removable && under.removable;
    all.usb = all.usb && under.usb;
    all.optical = all.optical && under.optical;
    all.ram = all.ram && under.ram;
  }
  if (any) {
    // With a USB disk and an internal one below, all.usb is false and only the device's own flag
    // counts; with the USB disk alone, the mapped device is USB as well.
    info.removable = info.removable || all.removable;
    info.usb = info.usb || all.usb;
    info.optical = info.optical || all.optical;
    info.ram = info.ram || all.ram;
  }
  return info;
}

}  // namespace

bool FlagFileSet(std::string_view text) noexcept { return TrimmedLine(text) == "1"; }

std::string DeviceNodePath(const std::string& devRoot, std::string_view source) {
  if (!StartsWith(source, "/dev/") || source.size() == 5) return {};
  // A device node's name goes down from /dev and never back up: a source such as a FUSE daemon's
  // "/dev/../mnt/x" names no node.
  const std::string_view rest = source.substr(4);
  for (std::size_t at = 0; at != std::string_view::npos;) {
    const std::size_t next = rest.find('/', at + 1);
    if (rest.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1) == "..") return {};
    at = next;
  }
  // `rest` keeps its leading slash: "/dev/sdb1" under the root "/fake" gives "/fake/sdb1".
  return devRoot + std::string(rest);
}

bool DeviceOnlyBySource(std::string_view fsType) noexcept {
  // Sorted. btrfs, a filesystem over several devices, shows a number of its own making. (A FUSE
  // daemon's block device mount, fuseblk, shows its device's number: 7:0 for a loop device.)
  static constexpr std::string_view kTypes[] = {"btrfs"};
  // The search relies on the order of kTypes; a type added out of order could be missed.
  return std::binary_search(std::begin(kTypes), std::end(kTypes), fsType);
}

os::UniqueFd OpenSourceNode(const std::string& devRoot, std::string_view source) {
  const std::string node = DeviceNodePath(devRoot, source);
  if (node.empty()) {
    errno = ENOENT;
    return {};
  }
  const os::UniqueFd dev = os::OpenAt(AT_FDCWD, devRoot.c_str(), O_PATH | O_DIRECTORY);
  if (!dev) return {};
  // A leading slash would make the path absolute instead of relative to the dev root, so extra
  // ones are dropped.
  std::string_view beneath = source.substr(5);  // after "/dev/"
  while (beneath.starts_with('/')) beneath.remove_prefix(1);
  return os::OpenBeneath(dev.get(), std::string(beneath).c_str(), O_PATH);
}

std::optional<DeviceNumber> SourceDeviceNumber(const std::string& devRoot, std::string_view source) {
  const os::UniqueFd node = OpenSourceNode(devRoot, source);
  struct stat st {};
  // st_rdev is the device the node stands for; st_dev would be the filesystem that holds the node.
  if (!node || ::fstat(node.get(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return DeviceNumber{::major(st.st_rdev), ::minor(st.st_rdev)};
}

std::string PathOfDescriptor(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  // readlink cuts a long path silently and adds no terminator, so a full buffer is refused. Names
  // such as "pipe:[123]" are no paths.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::optional<BlockDeviceInfo> ProbeBlockDevice(const std::string& sysRoot, const std::optional<DeviceNumber>& number,
                                                std::string_view source) {
  std::error_code ec;
  // ProbeDirectory compares paths as text, so the root has to be canonical like the device
  // directory.
  const fs::path sysCanonical = fs::canonical(sysRoot, ec);
  if (ec) return std::nullopt;
  fs::path link;
  if (number) {
    link = sysCanonical / "dev" / "block" / (std::to_string(number->major) + ":" + std::to_string(number->minor));
  } else if (StartsWith(source, "/dev/")) {
    const std::string name = fs::path(std::string(source)).filename().string();
    // "." and ".." would resolve to class/block itself or its parent, not to a device.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    link = sysCanonical / "class" / "block" / name;
  } else {
    return std::nullopt;
  }
  const fs::path dir = fs::canonical(link, ec);
  if (ec || !fs::is_directory(dir, ec)) return std::nullopt;
  return ProbeDirectory(sysCanonical, dir, 0);
}

std::int32_t DriveTypeOf(FsKind kind, const std::optional<BlockDeviceInfo>& device) noexcept {
  switch (kind) {
    case FsKind::Network:
      return drive_type::Network;
    case FsKind::Ram:
      return drive_type::RamDisk;
    case FsKind::Removable:
      return drive_type::Removable;
    case FsKind::Pseudo:
      return drive_type::Unknown;
    case FsKind::Unknown:
    case FsKind::Optical:
    case FsKind::Local:
      break;
  }
  // Optical is tested first, as a disc drive may also carry the removable flag or hang on USB. A
  // USB disk counts as removable even when its own flag is 0.
  if (device) {
    if (device->optical) return drive_type::Optical;
    if (device->ram) return drive_type::RamDisk;
    if (device->removable || device->usb) return drive_type::Removable;
    return kind == FsKind::Optical ? drive_type::Optical : drive_type::LocalDisk;
  }
  switch (kind) {
    case FsKind::Optical:
      return drive_type::Optical;
    case FsKind::Local:
      return drive_type::LocalDisk;
    default:
      return drive_type::Unknown;
  }
}

}  // namespace kestrow::wbem::disks
