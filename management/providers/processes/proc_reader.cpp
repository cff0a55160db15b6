#include "management/providers/processes/proc_reader.h"

#include "app/runtime/ascii.h"
#include "app/runtime/errors.h"
#include "management/providers/processes/proc_name.h"
#include "management/object_model/result_codes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string>

namespace kestrow::wbem::proc {

int ProcSystem::OpenAt(int dirFd, const char* name, int flags) const { return ::openat(dirFd, name, flags); }

ssize_t ProcSystem::Read(int fd, void* buffer, std::size_t size) const { return ::read(fd, buffer, size); }

int ProcSystem::StatAt(int dirFd, const char* name, struct ::stat* st) const { return ::fstatat(dirFd, name, st, 0); }

ssize_t ProcSystem::ReadLinkAt(int dirFd, const char* name, char* buffer, std::size_t size) const {
  return ::readlinkat(dirFd, name, buffer, size);
}

const ProcSystem& RealProcSystem() {
  static const ProcSystem system;
  return system;
}

ReadFailure ClassifyErrno(int error, std::string_view path) {
  switch (error) {
    case ENOENT:
    case ESRCH:
      return ReadFailure::Gone;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      Raise(error == ENOMEM ? E_OUT_OF_MEMORY : E_PROVIDER_FAILURE,
            QStringLiteral("Provider failure: cannot read \"%1\": %2")
                .arg(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())),
                     qt_error_string(error)));
    default:
      // EACCES, EPERM, and whatever else keeps this one file from being read (EIO, ENOTDIR, ...).
      return ReadFailure::Unreadable;
  }
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The path of a file of the process being read, as messages name it: the root's path, the
// process's directory, the file's name.
class ProcessPath {
 public:
  ProcessPath(std::string_view root, std::string_view pid) : root_(root), pid_(pid) {}
  std::string Of(std::string_view name = {}) const {
    std::string path(root_);
    if (!path.empty() && path.back() != '/') path += '/';
    path += pid_;
    if (!name.empty()) path.append("/").append(name);
    return path;
  }

 private:
  std::string_view root_;
  std::string_view pid_;
};

int OpenRetrying(const ProcSystem& system, int dirFd, const char* name, int flags) {
  int fd = -1;
  do {
    fd = system.OpenAt(dirFd, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A file's whole content, or why it could not be had.
struct FileRead {
  std::optional<ReadFailure> failure;
  std::string_view content;  // valid while the buffer lives; empty on failure
};

// Reads a small file into `buffer`. A file that does not fit is not what this reader expects and
// counts as unreadable: cutting it would cut a number.
template <std::size_t N>
FileRead ReadSmallFile(const ProcSystem& system, int dirFd, const char* name, std::array<char, N>& buffer,
                       const ProcessPath& path) {
  const Fd fd(OpenRetrying(system, dirFd, name, O_RDONLY));
  if (fd.get() < 0) {
    const int error = errno;
    return {ClassifyErrno(error, path.Of(name)), {}};
  }
  std::size_t used = 0;
  for (;;) {
    char* const at = buffer.data() + used;
    // One spare byte beyond the content tells a file that fits from one that does not.
    const std::size_t room = used < N ? N - used : 1;
    char spare = 0;
    const ssize_t got = system.Read(fd.get(), used < N ? at : &spare, room);
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return {ClassifyErrno(error, path.Of(name)), {}};
    }
    if (got == 0) break;
    if (used >= N) return {ReadFailure::Unreadable, {}};
    used += static_cast<std::size_t>(got);
  }
  return {std::nullopt, std::string_view(buffer.data(), used)};
}

struct Count {
  std::optional<ReadFailure> failure;
  std::int64_t value = 0;
};

// Lists an open directory, counting every entry but "." and "..". Takes ownership of `fd`.
Count CountEntries(int fd, std::string_view what) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    return {ClassifyErrno(error, what), 0};
  }
  std::int64_t count = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const char* n = entry->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    ++count;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return {ClassifyErrno(error, what), 0};
  return {std::nullopt, count};
}

Count OpenDescriptors(const ProcSystem& system, int pidFd, FdCount method, const ProcessPath& path) {
  if (method == FdCount::DirectorySize) {
    struct ::stat st {};
    if (system.StatAt(pidFd, "fd", &st) != 0) {
      const int error = errno;
      return {ClassifyErrno(error, path.Of("fd")), 0};
    }
    if (!S_ISDIR(st.st_mode) || st.st_size < 0) return {ReadFailure::Unreadable, 0};
    return {std::nullopt, static_cast<std::int64_t>(st.st_size)};
  }
  const int fd = OpenRetrying(system, pidFd, "fd", O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    const int error = errno;
    return {ClassifyErrno(error, path.Of("fd")), 0};
  }
  return CountEntries(fd, path.Of("fd"));
}

}  // namespace

FdCount ChooseFdCount(int rootFd, const ProcSystem& system) {
  struct ::statfs fs {};
  if (::fstatfs(rootFd, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return FdCount::CountEntries;
  const int fd = OpenRetrying(system, rootFd, "self/fd", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return FdCount::CountEntries;
  // Another thread may open or close a file meanwhile; a size that does not match twice over
  // just means listing, which is always right.
  struct ::stat before {}, after {};
  const bool statted = ::fstat(fd, &before) == 0;
  const Count listed = CountEntries(fd, "self/fd");  // closes fd; the listing includes it
  const Fd again(OpenRetrying(system, rootFd, "self/fd", O_RDONLY | O_DIRECTORY));
  const bool restatted = again.get() >= 0 && ::fstat(again.get(), &after) == 0;
  if (!statted || !restatted || listed.failure || before.st_size != listed.value || after.st_size != listed.value) {
    return FdCount::CountEntries;
  }
  return FdCount::DirectorySize;
}

std::optional<ProcessInfo> ReadProcess(int rootFd, std::int32_t pid, FdCount fdCount, const ProcSystem& system,
                                       std::string_view rootPath, const KnownName& knownName) {
  ProcessInfo info;
  info.pid = pid;

  std::array<char, 16> pidName{};
  const auto [end, ec] = std::to_chars(pidName.data(), pidName.data() + pidName.size() - 1, pid);
  if (ec != std::errc()) return std::nullopt;
  *end = '\0';
  const ProcessPath path(rootPath, std::string_view(pidName.data(), static_cast<std::size_t>(end - pidName.data())));

  const Fd pidFd(OpenRetrying(system, rootFd, pidName.data(), O_RDONLY | O_DIRECTORY));
  if (pidFd.get() < 0) {
    const int error = errno;
    if (ClassifyErrno(error, path.Of()) == ReadFailure::Gone) return std::nullopt;
    return info;  // a process we may not look into: it exists, but nothing about it is known
  }

  std::array<char, 4096> buffer{};
  const FileRead stat = ReadSmallFile(system, pidFd.get(), "stat", buffer, path);
  if (stat.failure == ReadFailure::Gone) return std::nullopt;
  if (!stat.failure) info.stat = ParseProcStat(stat.content);
  if (info.stat) {
    const std::string* known = knownName ? knownName(*info.stat) : nullptr;
    info.name = known != nullptr ? *known : ReadFullName(pidFd.get(), info.stat->name, system);
  }

  const FileRead statm = ReadSmallFile(system, pidFd.get(), "statm", buffer, path);
  if (statm.failure == ReadFailure::Gone) return std::nullopt;
  if (!statm.failure) info.statm = ParseProcStatm(statm.content);

  const Count descriptors = OpenDescriptors(system, pidFd.get(), fdCount, path);
  if (descriptors.failure == ReadFailure::Gone) return std::nullopt;
  if (!descriptors.failure) info.openDescriptors = descriptors.value;

  return info;
}

std::optional<std::int32_t> PidFromName(std::string_view name) {
  if (name.empty() || name.size() > 10 || name.front() == '0') return std::nullopt;
  for (const char c : name) {
    if (!IsAsciiDigit(c)) return std::nullopt;
  }
  std::int32_t pid = 0;
  const auto [ptr, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || ptr != name.data() + name.size()) return std::nullopt;
  return pid;
}

}  // namespace kestrow::wbem::proc
