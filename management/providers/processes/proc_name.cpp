#include "management/providers/processes/proc_name.h"

#include "management/linux/small_file.h"

#include <array>
#include <cerrno>

namespace kestrow::wbem::proc {
namespace {

std::string_view LastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether `fileName` is a name the kernel cut to `kernelName`.
bool IsCutTo(std::string_view fileName, std::string_view kernelName) {
  return kernelName.size() == kKernelNameBytes && fileName.size() > kernelName.size() &&
         fileName.starts_with(kernelName);
}

// The file name of an exe link's target.
std::string_view ExecutableFileName(std::string_view linkTarget) {
  // A file still there but named "x (deleted)" reads as a removed "x" does; both are taken for
  // "x", the likely reading.
  constexpr std::string_view kDeleted = " (deleted)";
  if (linkTarget.ends_with(kDeleted)) linkTarget.remove_suffix(kDeleted.size());
  return LastComponent(linkTarget);
}

// The file name of a command line's first word.
std::string_view CommandFileName(std::string_view cmdline) {
  return LastComponent(cmdline.substr(0, cmdline.find('\0')));
}

// Room for a link target or a command line's first word: the kernel writes a link target into
// one page, and a path longer than PATH_MAX cannot be executed.
using PathBuffer = std::array<char, 4096>;

// The target of the link `name`; nullopt when it cannot be read or does not fit.
std::optional<std::string_view> ReadLink(const os::SystemCalls& system, int dirFd, const char* name, PathBuffer& buffer) {
  const ssize_t length = system.ReadLinkAt(dirFd, name, buffer.data(), buffer.size());
  if (length < 0) {
    // Gone or unreadable, the kernel's name stays; faults of the whole reader raise.
    (void)ClassifyErrno(errno, name);
    return std::nullopt;
  }
  if (static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;  // maybe cut
  return std::string_view(buffer.data(), static_cast<std::size_t>(length));
}

// The file `name` up to its first NUL, or all of it when it has none; nullopt when it cannot be
// read or its first word does not fit.
std::optional<std::string_view> ReadFirstWord(const os::SystemCalls& system, int dirFd, const char* name,
                                              PathBuffer& buffer) {
  const os::SmallFileRead read = os::ReadSmallFile(dirFd, name, buffer, 0, system);
  if (read.error != 0) {
    (void)ClassifyErrno(read.error, name);
    return std::nullopt;
  }
  const std::string_view content(buffer.data(), read.size);
  if (read.cut && content.find('\0') == std::string_view::npos) return std::nullopt;  // no NUL in a whole buffer: no path
  return content;
}

}  // namespace

std::string_view FullName(std::string_view kernelName, std::optional<std::string_view> exeLinkTarget,
                          std::optional<std::string_view> cmdline) {
  if (exeLinkTarget) {
    const std::string_view name = ExecutableFileName(*exeLinkTarget);
    if (IsCutTo(name, kernelName)) return name;
  }
  if (cmdline) {
    const std::string_view name = CommandFileName(*cmdline);
    if (IsCutTo(name, kernelName)) return name;
  }
  return kernelName;
}

std::string ReadFullName(int pidFd, std::string_view kernelName, const os::SystemCalls& system) {
  if (kernelName.size() != kKernelNameBytes) return std::string(kernelName);
  PathBuffer linkBuffer;
  const std::optional<std::string_view> exe = ReadLink(system, pidFd, "exe", linkBuffer);
  if (exe && IsCutTo(ExecutableFileName(*exe), kernelName)) return std::string(ExecutableFileName(*exe));
  PathBuffer cmdlineBuffer;
  const std::optional<std::string_view> cmdline = ReadFirstWord(system, pidFd, "cmdline", cmdlineBuffer);
  return std::string(FullName(kernelName, exe, cmdline));
}

}  // namespace kestrow::wbem::proc
