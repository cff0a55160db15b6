#include "management/providers/processes/proc_reader.h"

#include "app/runtime/ascii.h"
#include "app/runtime/errors.h"
#include "management/linux/small_file.h"
#include "management/linux/unique_fd.h"
#include "management/providers/processes/proc_name.h"
#include "management/object_model/result_codes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <string>

namespace kestrow::wbem::proc {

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

// A file's whole content, or why it could not be had.
struct FileRead {
  std::optional<ReadFailure> failure;
  std::string_view content;  // valid while the buffer lives; empty on failure
};

// Reads a small file into `buffer`. A file that does not fit is not what this reader expects and
// counts as unreadable: cutting it would cut a number.
template <std::size_t N>
FileRead ReadSmallFile(const os::SystemCalls& system, int dirFd, const char* name, std::array<char, N>& buffer,
                       const ProcessPath& path) {
  const os::SmallFileRead read = os::ReadSmallFile(dirFd, name, buffer, 0, system);
  if (read.error != 0) return {ClassifyErrno(read.error, path.Of(name)), {}};
  if (read.cut) return {ReadFailure::Unreadable, {}};
  return {std::nullopt, std::string_view(buffer.data(), read.size)};
}

struct Count {
  std::optional<ReadFailure> failure;
  std::int64_t value = 0;
};

// Lists an open directory, counting every entry but "." and "..".
Count CountEntries(os::UniqueFd fd, std::string_view what) {
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return {ClassifyErrno(errno, what), 0};
  fd.release();  // the listing's now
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

Count OpenDescriptors(const os::SystemCalls& system, int pidFd, FdCount method, const ProcessPath& path) {
  if (method == FdCount::DirectorySize) {
    struct ::stat st {};
    if (system.StatAt(pidFd, "fd", st, 0) != 0) {
      const int error = errno;
      return {ClassifyErrno(error, path.Of("fd")), 0};
    }
    if (!S_ISDIR(st.st_mode) || st.st_size < 0) return {ReadFailure::Unreadable, 0};
    return {std::nullopt, static_cast<std::int64_t>(st.st_size)};
  }
  os::UniqueFd fd = os::OpenAt(pidFd, "fd", O_RDONLY | O_DIRECTORY, system);
  if (!fd) return {ClassifyErrno(errno, path.Of("fd")), 0};
  return CountEntries(std::move(fd), path.Of("fd"));
}

}  // namespace

FdCount ChooseFdCount(int rootFd, const os::SystemCalls& system) {
  struct ::statfs fs {};
  if (::fstatfs(rootFd, &fs) != 0 || fs.f_type != PROC_SUPER_MAGIC) return FdCount::CountEntries;
  os::UniqueFd fd = os::OpenAt(rootFd, "self/fd", O_RDONLY | O_DIRECTORY, system);
  if (!fd) return FdCount::CountEntries;
  // Another thread may open or close a file meanwhile; a size that does not match twice over
  // just means listing, which is always right.
  struct ::stat before {}, after {};
  const bool statted = ::fstat(fd.get(), &before) == 0;
  const Count listed = CountEntries(std::move(fd), "self/fd");  // the listing includes it
  const os::UniqueFd again = os::OpenAt(rootFd, "self/fd", O_RDONLY | O_DIRECTORY, system);
  const bool restatted = again && ::fstat(again.get(), &after) == 0;
  if (!statted || !restatted || listed.failure || before.st_size != listed.value || after.st_size != listed.value) {
    return FdCount::CountEntries;
  }
  return FdCount::DirectorySize;
}

std::optional<ProcessInfo> ReadProcess(int rootFd, std::int32_t pid, FdCount fdCount, const os::SystemCalls& system,
                                       std::string_view rootPath, const KnownName& knownName) {
  ProcessInfo info;
  info.pid = pid;

  std::array<char, 16> pidName{};
  const auto [end, ec] = std::to_chars(pidName.data(), pidName.data() + pidName.size() - 1, pid);
  if (ec != std::errc()) return std::nullopt;
  *end = '\0';
  const ProcessPath path(rootPath, std::string_view(pidName.data(), static_cast<std::size_t>(end - pidName.data())));

  const os::UniqueFd pidFd = os::OpenAt(rootFd, pidName.data(), O_RDONLY | O_DIRECTORY, system);
  if (!pidFd) {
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
