#include "management/providers/disks/volume_label.h"

#include "app/runtime/ascii.h"
#include "management/linux/open_beneath.h"
#include "management/providers/disks/block_device.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace kestrow::wbem::disks {
namespace {

namespace fs = std::filesystem;

// A by-label directory holds a link for each labelled device; one of hostile size is not read to
// its end.
constexpr std::size_t kMaxLabelLinks = std::size_t{1} << 16;

int HexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct CacheCloser {
  void operator()(blkid_struct_cache* cache) const { blkid_put_cache(cache); }
};

struct ProbeFreer {
  void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};

// The bytes of a label a libblkid cache entry gives: its LABEL; "" when the entry was filled in by
// a probe (it names a filesystem type) but has none; nothing when the entry does not tell.
std::optional<std::string> LabelOfCacheEntry(blkid_dev dev) {
  std::optional<std::string> label;
  bool probed = false;
  blkid_tag_iterate iter = blkid_tag_iterate_begin(dev);
  const char* type = nullptr;
  const char* value = nullptr;
  while (iter && blkid_tag_next(iter, &type, &value) == 0) {
    if (!type) continue;
    if (std::strcmp(type, "LABEL") == 0 && value) label = value;
    if (std::strcmp(type, "TYPE") == 0) probed = true;
  }
  if (iter) blkid_tag_iterate_end(iter);
  if (label) return label;
  if (probed) return std::string();
  return std::nullopt;
}

// The device number of a block device node; 0 (no device) for anything else.
dev_t BlockNodeNumber(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
  return st.st_rdev;
}

}  // namespace

struct SharedLabelSources::State {
  State(std::string cacheFile, std::string linkDir) : blkidCache(std::move(cacheFile)), byLabelDir(std::move(linkDir)) {}

  // Reads the cache once: what each of its entries says of its device's label. (libblkid's own
  // look-up walks all its entries for each device.)
  void ReadCache() {
    blkid_cache raw = nullptr;
    if (blkid_get_cache(&raw, blkidCache.empty() ? nullptr : blkidCache.c_str()) != 0 || !raw) return;
    const std::unique_ptr<blkid_struct_cache, CacheCloser> cache(raw);
    blkid_dev_iterate iter = blkid_dev_iterate_begin(raw);
    blkid_dev dev = nullptr;
    while (iter && blkid_dev_next(iter, &dev) == 0) {
      // The first entry of a device name is the one libblkid finds.
      if (const char* name = blkid_dev_devname(dev)) cacheLabels.try_emplace(name, LabelOfCacheEntry(dev));
    }
    if (iter) blkid_dev_iterate_end(iter);
  }

  // A link, by the order in which the directory lists it: the first one that leads to a device wins.
  struct Link {
    std::size_t order;
    std::string label;
  };

  // Lists the links once: which device node each leads to, by path and by device number.
  void ListLinks() {
    if (byLabelDir.empty()) return;
    std::error_code ec;
    std::size_t order = 0;
    for (fs::directory_iterator it(byLabelDir, ec), end; !ec && it != end && order < kMaxLabelLinks;
         it.increment(ec), ++order) {
      std::error_code linkError;
      if (!it->is_symlink(linkError)) continue;
      // Resolved by hand: weakly_canonical leaves a link to a missing node as it is.
      fs::path target = fs::read_symlink(it->path(), linkError);
      if (linkError) continue;
      if (target.is_relative()) target = it->path().parent_path() / target;
      target = fs::weakly_canonical(target, linkError);
      if (linkError) continue;
      const Link link{order, DecodeUdevName(it->path().filename().native())};
      linksByNode.try_emplace(target.native(), link);
      if (const dev_t number = BlockNodeNumber(target); number != 0) linksByNumber.try_emplace(number, link);
    }
  }

  const std::string blkidCache;
  const std::string byLabelDir;
  // Each source is read once, by the first look-up that needs it; what it gave is not changed
  // after, so later look-ups, from any thread, read it without a lock.
  std::once_flag cacheRead;
  std::map<std::string, std::optional<std::string>> cacheLabels;  // by device node path
  std::once_flag linksListed;
  std::map<std::string, Link> linksByNode;
  std::map<dev_t, Link> linksByNumber;
};

SharedLabelSources::SharedLabelSources(std::string blkidCache, std::string byLabelDir)
    : state_(std::make_unique<State>(std::move(blkidCache), std::move(byLabelDir))) {}

SharedLabelSources::~SharedLabelSources() = default;

namespace {

std::optional<std::string> FromBlkidCache(SharedLabelSources::State& shared, const std::string& device) {
  if (device.empty() || device.front() != '/') return std::nullopt;  // "tmpfs", "server:/export"
  // Only what the cache holds: no device is probed, so nothing changes and the cache is not
  // written back.
  std::call_once(shared.cacheRead, [&] { shared.ReadCache(); });
  const auto entry = shared.cacheLabels.find(device);
  if (entry == shared.cacheLabels.end()) return std::nullopt;
  return entry->second;
}

std::optional<std::string> FromLabelLinks(SharedLabelSources::State& shared, const DeviceNames& names) {
  if (names.node.empty() && names.number == 0) return std::nullopt;
  std::call_once(shared.linksListed, [&] { shared.ListLinks(); });
  const SharedLabelSources::State::Link* best = nullptr;
  if (!names.node.empty()) {
    if (const auto it = shared.linksByNode.find(names.node); it != shared.linksByNode.end()) best = &it->second;
  }
  if (names.number != 0) {
    if (const auto it = shared.linksByNumber.find(names.number); it != shared.linksByNumber.end()) {
      if (!best || it->second.order < best->order) best = &it->second;
    }
  }
  if (!best) return std::nullopt;
  return best->label;
}

}  // namespace

std::string LabelFromBuffer(std::string_view buffer) {
  const std::size_t end = buffer.find('\0');
  return std::string(buffer.substr(0, end));
}

std::string DecodeUdevName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
      const int hi = HexValue(name[i + 2]);
      const int lo = HexValue(name[i + 3]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    out.push_back(name[i]);
  }
  return out;
}

DeviceNames NamesOfDevice(const LabelSources& sources) {
  DeviceNames names;
  // The cache names devices by their nodes' paths.
  const std::string node = DeviceNodePath(sources.devRoot, sources.source);
  names.cacheName = node.empty() ? sources.source : node;
  const dev_t tableNumber = sources.major != 0 ? makedev(sources.major, sources.minor) : 0;
  if (node.empty()) {
    names.number = tableNumber;
    return names;
  }
  // A link leads to the mount's device node, as the kernel names it once the links on the way
  // are followed (beneath the dev root only), or to a node of the same device number (a source
  // such as /dev/root names no node of its own).
  const os::UniqueFd opened = OpenSourceNode(sources.devRoot, sources.source);
  if (opened) {
    names.node = PathOfDescriptor(opened.get());
    struct stat st {};
    names.block = ::fstat(opened.get(), &st) == 0 && S_ISBLK(st.st_mode);
    names.number = tableNumber != 0 ? tableNumber : names.block ? st.st_rdev : 0;
    return names;
  }
  if (errno != ENOENT) return names;  // it leads out of the dev root: no link can be told to lead to it
  // No such node, though its directory may be there: a link may still name the node's path.
  const std::size_t slash = sources.source.rfind('/');
  const std::string name = sources.source.substr(slash + 1);
  const os::UniqueFd dir = slash <= 4 ? os::OpenAt(AT_FDCWD, sources.devRoot.c_str(), O_PATH | O_DIRECTORY)
                                      : OpenSourceNode(sources.devRoot, sources.source.substr(0, slash));
  if (!dir || name.empty() || name == "." || name == "..") return names;
  const std::string dirPath = PathOfDescriptor(dir.get());
  if (dirPath.empty()) return names;
  names.node = dirPath + (dirPath.ends_with('/') ? "" : "/") + name;
  names.number = tableNumber;
  return names;
}

std::optional<std::string> ProbeDeviceLabel(const std::string& devRoot, std::string_view source) {
  // Opened twice beneath the dev root: path-only first, to open for reading only a block device
  // (opening anything else, a watchdog or a terminal, can act on it); then for reading, checked to
  // be the same node.
  const os::UniqueFd node = OpenSourceNode(devRoot, source);
  struct stat st {};
  if (!node || ::fstat(node.get(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  const os::UniqueFd dev = os::OpenAt(AT_FDCWD, devRoot.c_str(), O_PATH | O_DIRECTORY);
  if (!dev) return std::nullopt;
  std::string_view beneath = source.substr(5);
  while (beneath.starts_with('/')) beneath.remove_prefix(1);
  const os::UniqueFd readable = os::OpenBeneath(dev.get(), std::string(beneath).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  struct stat again {};
  if (!readable || ::fstat(readable.get(), &again) != 0 || again.st_rdev != st.st_rdev || again.st_ino != st.st_ino) {
    return std::nullopt;
  }
  return LabelOfDevice(readable.get());
}

std::optional<std::string> LabelOfDevice(int fd) {
  const std::unique_ptr<blkid_struct_probe, ProbeFreer> probe(blkid_new_probe());
  if (!probe || blkid_probe_set_device(probe.get(), fd, 0, 0) != 0) return std::nullopt;
  blkid_probe_enable_superblocks(probe.get(), 1);
  blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
  blkid_probe_enable_partitions(probe.get(), 0);
  if (blkid_do_safeprobe(probe.get()) != 0) return std::nullopt;  // nothing found, or more than one
  const char* value = nullptr;
  std::size_t length = 0;
  if (blkid_probe_lookup_value(probe.get(), "LABEL", &value, &length) == 0 && value) {
    return std::string(value, ::strnlen(value, length));
  }
  if (blkid_probe_lookup_value(probe.get(), "TYPE", &value, &length) == 0) return std::string();  // no label
  return std::nullopt;
}

std::optional<std::string> LookUpLabel(const DeviceNames& names, SharedLabelSources& shared) {
  if (auto label = FromBlkidCache(*shared.state_, names.cacheName)) return label;
  return FromLabelLinks(*shared.state_, names);
}

}  // namespace kestrow::wbem::disks
