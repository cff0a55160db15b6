#include "management/providers/disks/mount_access.h"

#include "app/runtime/ascii.h"
#include "management/linux/small_file.h"
#include "management/providers/disks/volume_label.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cerrno>
#include <string_view>

namespace kestrow::wbem::disks {
namespace {

// The mount ID from /proc/self/fdinfo/FD, for kernels whose statx does not give it.
std::optional<std::uint64_t> MountIdFromFdInfo(int fd, const os::SystemCalls& calls) {
  const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
  std::array<char, 1024> buffer;
  const os::SmallFileRead read = os::ReadSmallFile(AT_FDCWD, path.c_str(), buffer, 0, calls);
  if (read.error != 0 || read.size == 0) return std::nullopt;
  return MountIdInFdInfo(std::string_view(buffer.data(), read.size));
}

// Opens `path` one component at a time from the root (or the working directory), each step a
// path-only descriptor; a link is followed only when `followLinks`. For paths longer than PATH_MAX,
// which the kernel refuses at once (ENAMETOOLONG) though it mounts at them.
os::UniqueFd OpenByComponents(const os::SystemCalls& calls, const std::string& path, bool followLinks) {
  const int step = O_PATH | (followLinks ? 0 : O_NOFOLLOW);
  os::UniqueFd dir = os::OpenAt(AT_FDCWD, path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY, calls);
  std::size_t at = 0;
  while (dir) {
    while (at < path.size() && path[at] == '/') ++at;
    if (at == path.size()) return dir;
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(at, end - at);
    while (end < path.size() && path[end] == '/') ++end;
    // On the way, only directories: a link there fails rather than being opened itself.
    os::UniqueFd next = os::OpenAt(dir.get(), name.c_str(), step | (end < path.size() ? O_DIRECTORY : 0), calls);
    // At the end, O_NOFOLLOW opens a link itself: that is no mount point either.
    struct ::stat st {};
    if (next && !followLinks && calls.StatAt(next.get(), "", st, AT_EMPTY_PATH) == 0 && S_ISLNK(st.st_mode)) {
      next.reset();
      errno = ELOOP;
    }
    dir = std::move(next);
    at = end;
  }
  return {};
}

// The errno of a failed open when it failed for want of descriptors, else 0.
int ShortOfDescriptors() { return errno == EMFILE || errno == ENFILE ? errno : 0; }

bool OnMount(const MountIdentity& identity, int mountId) {
  if (!identity.mountId) return true;  // the system does not say: as before such checks existed
  return mountId >= 0 && *identity.mountId == static_cast<std::uint64_t>(mountId);
}

// fstatvfs: the figures, or nothing.
bool SpaceOf(const os::SystemCalls& calls, int fd, struct statvfs& figures) { return calls.StatVfs(fd, figures) == 0; }

// The FS_IOC_GETFSLABEL ioctl: the label's bytes, "" for none; nothing when the filesystem does
// not say (tmpfs and overlay answer ENOTTY).
std::optional<std::string> LabelOf(const os::SystemCalls& calls, int fd) {
  char buffer[FSLABEL_MAX] = {};
  int rc;
  do {
    rc = calls.GetFsLabel(fd, buffer);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::nullopt;
  return LabelFromBuffer(std::string_view(buffer, sizeof buffer));
}

}  // namespace

MountAccess::MountAccess(std::shared_ptr<const os::SystemCalls> calls, bool standIns)
    : calls_(calls ? std::move(calls) : MachineCalls()), standIns_(standIns) {}

os::UniqueFd MountAccess::OpenMountPoint(const std::string& path) const {
  if (standIns_) {
    os::UniqueFd fd = os::OpenAt(AT_FDCWD, path.c_str(), O_PATH, *calls_);
    if (!fd && errno == ENAMETOOLONG) return OpenByComponents(*calls_, path, true);
    return fd;
  }
  int opened = calls_->OpenAt2(AT_FDCWD, path.c_str(), O_PATH | O_CLOEXEC, RESOLVE_NO_SYMLINKS);
  // A kernel before openat2, or a filter that refuses it: the last component at least is not
  // followed, and a link on the way leads to another mount, which the mount ID tells.
  if (opened < 0 && (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)) {
    return os::OpenAt(AT_FDCWD, path.c_str(), O_PATH | O_NOFOLLOW, *calls_);
  }
  os::UniqueFd fd(opened, *calls_);
  if (!fd && errno == ENAMETOOLONG) return OpenByComponents(*calls_, path, false);
  return fd;
}

MountIdentity MountAccess::Identify(int fd) const {
  MountIdentity identity;
  if (standIns_) return identity;
  struct ::statx figures {};
  if (calls_->Statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, figures) == 0) {
    if ((figures.stx_mask & STATX_MNT_ID) != 0) identity.mountId = figures.stx_mnt_id;
    identity.device = DeviceNumber{figures.stx_dev_major, figures.stx_dev_minor};
  } else {
    struct ::stat st {};
    if (calls_->StatAt(fd, "", st, AT_EMPTY_PATH) == 0) identity.device = DeviceNumber{::major(st.st_dev), ::minor(st.st_dev)};
  }
  if (!identity.mountId) identity.mountId = MountIdFromFdInfo(fd, *calls_);
  return identity;
}

os::UniqueFd MountAccess::OpenForReading(int fd) const {
  return os::OpenAt(fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY, *calls_);
}

os::UniqueFd MountAccess::ReopenForReading(int fd) const {
  // Only a regular file: opening a device or a pipe could act on it.
  struct ::stat st {};
  if (calls_->StatAt(fd, "", st, AT_EMPTY_PATH) != 0 || !S_ISREG(st.st_mode)) {
    errno = ENOTDIR;
    return {};
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return os::OpenAt(AT_FDCWD, self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, *calls_);
}

std::shared_ptr<const os::SystemCalls> MachineCalls() {
  // Shares the machine's calls without owning them: they outlive every holder.
  static const std::shared_ptr<const os::SystemCalls> calls(&os::RealSystemCalls(), [](const os::SystemCalls*) {});
  return calls;
}

std::optional<std::uint64_t> MountIdInFdInfo(std::string_view text) {
  constexpr std::string_view kField = "mnt_id:";
  std::size_t at = 0;
  while ((at = text.find(kField, at)) != std::string_view::npos && at != 0 && text[at - 1] != '\n') ++at;
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + kField.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const std::size_t digits = i;
  std::uint64_t id = 0;
  for (; i < text.size() && IsAsciiDigit(text[i]); ++i) {
    if (i - digits >= 19) return std::nullopt;  // beyond any mount ID
    id = id * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (i == digits || (i < text.size() && text[i] != '\n')) return std::nullopt;
  return id;
}

DriveSpace SpaceFromFigures(const struct statvfs& figures) {
  const std::uint64_t unit = figures.f_frsize != 0 ? figures.f_frsize : figures.f_bsize;
  return DriveSpace{ProductText(figures.f_bavail, unit), ProductText(figures.f_blocks, unit)};
}

namespace {

// Reads through `fd` (just opened; closed here) when it lies on the mount `mountId`: `read` fills
// in the rest of the result. A descriptor that could not be had, or one on another mount, is said
// in the result's shortOf or place.
template <class Result, class Read>
Result ReadOnMount(const MountAccess& access, const os::UniqueFd& fd, int mountId, const Read& read) {
  Result result;
  if (!fd) {
    result.shortOf = ShortOfDescriptors();
    return result;
  }
  if (!OnMount(access.Identify(fd.get()), mountId)) {
    result.place = MountPlace::Elsewhere;
    return result;
  }
  result.place = MountPlace::Own;
  read(fd.get(), result);
  return result;
}

}  // namespace

MountSpace ReadMountSpace(const MountAccess& access, const std::string& mountPoint, int mountId) {
  return ReadOnMount<MountSpace>(access, access.OpenMountPoint(mountPoint), mountId, [&](int fd, MountSpace& result) {
    struct statvfs figures {};
    if (SpaceOf(access.calls(), fd, figures)) result.space = SpaceFromFigures(figures);
  });
}

MountLabel ReadMountLabel(const MountAccess& access, const std::string& mountPoint, int mountId) {
  return ReadOnMount<MountLabel>(access, access.OpenMountPoint(mountPoint), mountId, [&](int path, MountLabel& result) {
    // The ioctl needs a descriptor that can be read; opened from the checked one, and checked
    // again (it stays on the same mount, as "." crosses none). A mount of a single file is read
    // through the file.
    os::UniqueFd opened = access.OpenForReading(path);
    if (!opened && errno == ENOTDIR) opened = access.ReopenForReading(path);
    const MountLabel read = ReadOnMount<MountLabel>(
        access, opened, mountId,
        [&](int readable, MountLabel& inner) { inner.label = LabelOf(access.calls(), readable); });
    if (read.place == MountPlace::Elsewhere) result.place = MountPlace::Elsewhere;
    result.shortOf = read.shortOf;
    result.label = read.label;
  });
}

std::optional<DeviceNumber> StatDeviceOfMount(const MountAccess& access, const std::string& mountPoint, int mountId) {
  const os::UniqueFd fd = access.OpenMountPoint(mountPoint);
  if (!fd) return std::nullopt;
  const MountIdentity identity = access.Identify(fd.get());
  if (!identity.mountId || !OnMount(identity, mountId)) return std::nullopt;
  return identity.device;
}

}  // namespace kestrow::wbem::disks
