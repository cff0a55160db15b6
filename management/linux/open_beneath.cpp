#include "management/linux/open_beneath.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::os {
namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// What tells one mount from another: the mount ID where statx gives it, else the device number
// (a kernel without openat2 has no mount IDs in statx either).
struct MountMark {
  bool byId = false;
  std::uint64_t value = 0;
  bool operator==(const MountMark&) const = default;
};

std::optional<MountMark> MarkOf(int fd, const SystemCalls& calls) {
  struct ::statx st {};
  if (calls.Statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, st) != 0) return std::nullopt;
  if ((st.stx_mask & STATX_MNT_ID) != 0) return MountMark{true, st.stx_mnt_id};
  return MountMark{false, (std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor};
}

void Fail(int error) { errno = error; }

// Adds the components of `path`, in order, in front of those still to walk.
void PushFront(std::deque<std::string>& components, std::string_view path) {
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  components.insert(components.begin(), parts.begin(), parts.end());
}

// A link's target; nothing, with errno, when it cannot be read or is magic (a /proc link, whose
// target is no path the walk could follow).
// `link` is a path-only descriptor of the link itself.
std::optional<std::string> LinkTarget(int link, const SystemCalls& calls) {
  struct ::statfs fs {};
  if (::fstatfs(link, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
    Fail(ELOOP);
    return std::nullopt;
  }
  std::array<char, 4096> buffer;
  const ssize_t length = calls.ReadLinkAt(link, "", buffer.data(), buffer.size());
  if (length < 0) return std::nullopt;
  if (static_cast<std::size_t>(length) >= buffer.size()) {
    Fail(ENAMETOOLONG);
    return std::nullopt;
  }
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool IsLink(int fd, const SystemCalls& calls) {
  struct ::stat st {};
  return calls.StatAt(fd, "", st, AT_EMPTY_PATH) == 0 && S_ISLNK(st.st_mode);
}

// The walk for kernels without openat2.
UniqueFd OpenByWalking(int dirFd, std::string_view relativePath, int flags, const SystemCalls& calls) {
  if (relativePath.starts_with('/')) {
    Fail(EXDEV);
    return {};
  }
  UniqueFd current(calls.OpenAt(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC), calls);
  if (!current) return {};
  const std::optional<MountMark> start = MarkOf(current.get(), calls);
  if (!start) return {};
  std::deque<std::string> components;
  PushFront(components, relativePath);
  if (components.empty()) components.emplace_back(".");  // "" or "/": the directory itself
  int links = 0;
  while (!components.empty()) {
    const std::string name = std::move(components.front());
    components.pop_front();
    if (name == "." && !components.empty()) continue;
    if (name == "..") {
      Fail(EXDEV);
      return {};
    }
    const bool last = components.empty();
    // Each step first as a path-only descriptor that follows no link: a link is read and walked
    // here. At the end, the caller's open of what that step found; should the name have become a
    // link meanwhile, O_NOFOLLOW refuses it.
    UniqueFd next(calls.OpenAt(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC), calls);
    if (!next) return {};
    if (IsLink(next.get(), calls)) {
      const std::optional<std::string> target = LinkTarget(next.get(), calls);
      if (!target) return {};
      if (++links > kMaxLinks) {
        Fail(ELOOP);
        return {};
      }
      if (target->starts_with('/')) {
        Fail(EXDEV);
        return {};
      }
      PushFront(components, *target);
      if (components.empty()) components.emplace_back(".");
      continue;
    }
    if (last) {
      next = UniqueFd(calls.OpenAt(current.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC), calls);
      if (!next) return {};
      if ((flags & O_PATH) != 0 && IsLink(next.get(), calls)) {
        Fail(ELOOP);
        return {};
      }
    }
    if (MarkOf(next.get(), calls) != start) {
      Fail(EXDEV);
      return {};
    }
    if (!last) {
      struct ::stat st {};
      if (calls.StatAt(next.get(), "", st, AT_EMPTY_PATH) != 0) return {};
      if (!S_ISDIR(st.st_mode)) {
        Fail(ENOTDIR);
        return {};
      }
    }
    current = std::move(next);
  }
  return current;
}

}  // namespace

UniqueFd OpenBeneath(int dirFd, const char* relativePath, int flags, const SystemCalls& calls) {
  const int fd = calls.OpenAt2(dirFd, relativePath, static_cast<std::uint64_t>(flags | O_CLOEXEC),
                               RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return UniqueFd(fd, calls);
  return OpenByWalking(dirFd, relativePath, flags, calls);
}

}  // namespace kestrow::os
