#include "management/linux/volume_label.h"

#include "management/linux/block_device.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace kestrow::wbem::disks {
namespace {

namespace fs = std::filesystem;

// A by-label directory is a few dozen links; one of hostile size is not read to its end.
constexpr int kMaxLabelLinks = 4096;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> FromFilesystem(const std::string& mountPoint) {
  if (mountPoint.empty()) return std::nullopt;
  const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  char buffer[FSLABEL_MAX] = {};
  int rc;
  do {
    rc = ::ioctl(fd, FS_IOC_GETFSLABEL, buffer);
  } while (rc < 0 && errno == EINTR);
  ::close(fd);
  if (rc < 0) return std::nullopt;  // ENOTTY: the filesystem does not say (tmpfs, overlay, vfat)
  return LabelFromBuffer(std::string_view(buffer, sizeof buffer));
}

struct CacheCloser {
  void operator()(blkid_struct_cache* cache) const { blkid_put_cache(cache); }
};

std::optional<std::string> FromBlkidCache(const std::string& cacheFile, const std::string& device) {
  if (device.empty() || device.front() != '/') return std::nullopt;  // "tmpfs", "server:/export"
  blkid_cache raw = nullptr;
  if (blkid_get_cache(&raw, cacheFile.empty() ? nullptr : cacheFile.c_str()) != 0 || !raw) return std::nullopt;
  std::unique_ptr<blkid_struct_cache, CacheCloser> cache(raw);
  // BLKID_DEV_FIND: only what the cache holds; no probe of the device, so nothing changes and the
  // cache is not written back.
  blkid_dev dev = blkid_get_dev(cache.get(), device.c_str(), BLKID_DEV_FIND);
  if (!dev) return std::nullopt;
  std::optional<std::string> label;
  bool probed = false;  // the entry names a filesystem type: it was filled in by a probe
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

std::optional<std::string> FromLabelLinks(const LabelSources& sources) {
  if (sources.byLabelDir.empty()) return std::nullopt;
  // The link leads to the mount's device node, or to a node of the same device number (a source
  // such as /dev/root names no node of its own).
  std::error_code ec;
  const std::string node = DeviceNodePath(sources.devRoot, sources.source);
  const fs::path nodePath = node.empty() ? fs::path() : fs::weakly_canonical(node, ec);
  if (ec) return std::nullopt;
  const dev_t number = sources.major != 0 ? makedev(sources.major, sources.minor)
                       : node.empty()     ? 0
                                          : BlockNodeNumber(nodePath);
  if (nodePath.empty() && number == 0) return std::nullopt;
  int count = 0;
  for (fs::directory_iterator it(sources.byLabelDir, ec), end; !ec && it != end && count < kMaxLabelLinks;
       it.increment(ec), ++count) {
    std::error_code linkError;
    if (!it->is_symlink(linkError)) continue;
    // Resolved by hand: weakly_canonical leaves a link to a missing node as it is.
    fs::path target = fs::read_symlink(it->path(), linkError);
    if (linkError) continue;
    if (target.is_relative()) target = it->path().parent_path() / target;
    target = fs::weakly_canonical(target, linkError);
    if (linkError) continue;
    if ((!nodePath.empty() && target == nodePath) || (number != 0 && BlockNodeNumber(target) == number)) return DecodeUdevName(it->path().filename().native());
  }
  return std::nullopt;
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

std::optional<std::string> ReadVolumeLabel(const LabelSources& sources) {
  if (auto label = FromFilesystem(sources.mountPoint)) return label;
  // The cache names devices by their nodes' paths.
  const std::string node = DeviceNodePath(sources.devRoot, sources.source);
  if (auto label = FromBlkidCache(sources.blkidCache, node.empty() ? sources.source : node)) return label;
  return FromLabelLinks(sources);
}

}  // namespace kestrow::wbem::disks
