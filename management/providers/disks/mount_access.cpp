#include "management/providers/disks/mount_access.h"

#include "app/runtime/ascii.h"
#include "management/providers/disks/volume_label.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace kestrow::wbem::disks {
namespace {

// The mount ID from /proc/self/fdinfo/FD, for kernels whose statx does not give it.
std::optional<std::uint64_t> MountIdFromFdInfo(int fd) {
  const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
  const int info = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (info < 0) return std::nullopt;
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(info, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(info);
  if (n <= 0) return std::nullopt;
  return MountIdInFdInfo(std::string_view(buffer, static_cast<std::size_t>(n)));
}

// Opens `path` one component at a time from the root (or the working directory), each step a
// path-only descriptor; a link is followed only when `followLinks`. For paths longer than PATH_MAX,
// which the kernel refuses at once (ENAMETOOLONG) though it mounts at them.
int OpenByComponents(const std::string& path, bool followLinks) {
  const int step = O_PATH | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
  int dir = ::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = 0;
  while (dir >= 0) {
    while (at < path.size() && path[at] == '/') ++at;
    if (at == path.size()) return dir;
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(at, end - at);
    while (end < path.size() && path[end] == '/') ++end;
    // On the way, only directories: a link there fails rather than being opened itself.
    int next = ::openat(dir, name.c_str(), step | (end < path.size() ? O_DIRECTORY : 0));
    int error = errno;
    ::close(dir);
    // At the end, O_NOFOLLOW opens a link itself: that is no mount point either.
    struct stat st {};
    if (next >= 0 && !followLinks && ::fstat(next, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(next);
      next = -1;
      error = ELOOP;
    }
    errno = error;
    dir = next;
    at = end;
  }
  return -1;
}

class StandInCalls final : public MountCalls {
 public:
  int OpenMountPoint(const std::string& path) const override {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0 && errno == ENAMETOOLONG) return OpenByComponents(path, true);
    return fd;
  }
  MountIdentity Identify(int) const override { return {}; }
};

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  Descriptor(const MountCalls& calls, int fd) : calls_(calls), fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) calls_.Close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  const MountCalls& calls_;
  const int fd_;
};

// The errno of a failed open when it failed for want of descriptors, else 0.
int ShortOfDescriptors() { return errno == EMFILE || errno == ENFILE ? errno : 0; }

bool OnMount(const MountIdentity& identity, int mountId) {
  if (!identity.mountId) return true;  // the system does not say: as before such checks existed
  return mountId >= 0 && *identity.mountId == static_cast<std::uint64_t>(mountId);
}

}  // namespace

long MountCalls::OpenAt2(int dirFd, const char* path, std::uint64_t flags, std::uint64_t resolve) const {
  open_how how{};
  how.flags = flags;
  how.resolve = resolve;
  return ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
}

int MountCalls::Statx(int fd, unsigned mask, struct ::statx& figures) const {
  return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, mask, &figures);
}

int MountCalls::OpenMountPoint(const std::string& path) const {
  int fd = static_cast<int>(OpenAt2(AT_FDCWD, path.c_str(), O_PATH | O_CLOEXEC, RESOLVE_NO_SYMLINKS));
  // A kernel before openat2, or a filter that refuses it: the last component at least is not
  // followed, and a link on the way leads to another mount, which the mount ID tells.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)) {
    fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0 && errno == ENAMETOOLONG) return OpenByComponents(path, false);
  return fd;
}

MountIdentity MountCalls::Identify(int fd) const {
  MountIdentity identity;
  struct statx figures {};
  if (Statx(fd, STATX_MNT_ID, figures) == 0) {
    if ((figures.stx_mask & STATX_MNT_ID) != 0) identity.mountId = figures.stx_mnt_id;
    identity.device = DeviceNumber{figures.stx_dev_major, figures.stx_dev_minor};
  } else {
    struct stat st {};
    if (::fstat(fd, &st) == 0) identity.device = DeviceNumber{::major(st.st_dev), ::minor(st.st_dev)};
  }
  if (!identity.mountId) identity.mountId = MountIdFromFdInfo(fd);
  return identity;
}

int MountCalls::OpenForReading(int fd) const {
  return ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

int MountCalls::ReopenForReading(int fd) const {
  // Only a regular file: opening a device or a pipe could act on it.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

bool MountCalls::SpaceOf(int fd, struct statvfs& figures) const { return ::fstatvfs(fd, &figures) == 0; }

std::optional<std::string> MountCalls::LabelOf(int fd) const {
  char buffer[FSLABEL_MAX] = {};
  int rc;
  do {
    rc = ::ioctl(fd, FS_IOC_GETFSLABEL, buffer);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return std::nullopt;
  return LabelFromBuffer(std::string_view(buffer, sizeof buffer));
}

void MountCalls::Close(int fd) const { ::close(fd); }

std::shared_ptr<const MountCalls> MachineMountCalls() {
  static const auto calls = std::make_shared<const MountCalls>();
  return calls;
}

std::shared_ptr<const MountCalls> StandInMountCalls() {
  static const auto calls = std::make_shared<const StandInCalls>();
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

// Reads through `fd` (just opened, and closed here) when it lies on the mount `mountId`: `read`
// fills in the rest of the result. A descriptor that could not be had, or one on another mount,
// is said in the result's shortOf or place.
template <class Result, class Read>
Result ReadOnMount(const MountCalls& calls, int fd, int mountId, const Read& read) {
  Result result;
  const Descriptor descriptor(calls, fd);
  if (!descriptor.valid()) {
    result.shortOf = ShortOfDescriptors();
    return result;
  }
  if (!OnMount(calls.Identify(descriptor.get()), mountId)) {
    result.place = MountPlace::Elsewhere;
    return result;
  }
  result.place = MountPlace::Own;
  read(descriptor.get(), result);
  return result;
}

}  // namespace

MountSpace ReadMountSpace(const MountCalls& calls, const std::string& mountPoint, int mountId) {
  return ReadOnMount<MountSpace>(calls, calls.OpenMountPoint(mountPoint), mountId, [&](int fd, MountSpace& result) {
    struct statvfs figures {};
    if (calls.SpaceOf(fd, figures)) result.space = SpaceFromFigures(figures);
  });
}

MountLabel ReadMountLabel(const MountCalls& calls, const std::string& mountPoint, int mountId) {
  return ReadOnMount<MountLabel>(calls, calls.OpenMountPoint(mountPoint), mountId, [&](int path, MountLabel& result) {
    // The ioctl needs a descriptor that can be read; opened from the checked one, and checked
    // again (it stays on the same mount, as "." crosses none). A mount of a single file is read
    // through the file.
    int opened = calls.OpenForReading(path);
    if (opened < 0 && errno == ENOTDIR) opened = calls.ReopenForReading(path);
    const MountLabel read = ReadOnMount<MountLabel>(
        calls, opened, mountId,
        [&](int readable, MountLabel& inner) { inner.label = calls.LabelOf(readable); });
    if (read.place == MountPlace::Elsewhere) result.place = MountPlace::Elsewhere;
    result.shortOf = read.shortOf;
    result.label = read.label;
  });
}

std::optional<DeviceNumber> StatDeviceOfMount(const MountCalls& calls, const std::string& mountPoint, int mountId) {
  const Descriptor fd(calls, calls.OpenMountPoint(mountPoint));
  if (!fd.valid()) return std::nullopt;
  const MountIdentity identity = calls.Identify(fd.get());
  if (!identity.mountId || !OnMount(identity, mountId)) return std::nullopt;
  return identity.device;
}

}  // namespace kestrow::wbem::disks
