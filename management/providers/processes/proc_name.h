#pragma once
// A process's full name. The kernel keeps only the first 15 bytes of a process's name (its
// "comm"), so "at-spi-bus-launcher" runs as "at-spi-bus-laun". A name of exactly 15 bytes may
// have been cut: then the file name of the executable, or else that of the command line's first
// word, is the full name when it starts with the kernel's name. A process may also have named
// itself (prctl PR_SET_NAME); then neither starts with its name as a rule, and its own name stays.

#include "management/providers/processes/proc_reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::wbem::proc {

// The length of a name the kernel may have cut.
inline constexpr std::size_t kKernelNameBytes = 15;

// The name to show for a process the kernel calls `kernelName` (raw bytes), given the target of
// its exe link and its command line (at least its first word) where they could be read: the
// link target's last path component (without the " (deleted)" the kernel adds once the file is
// removed), else the last path component of the command line's first word (up to its first NUL,
// all of it when it has none), when it is longer and starts with the kernel's 15-byte name;
// else the kernel's name. Returns a part of one of the three.
std::string_view FullName(std::string_view kernelName, std::optional<std::string_view> exeLinkTarget,
                          std::optional<std::string_view> cmdline);

// Reads what FullName needs through the process's directory `pidFd`: nothing for a name that is
// not 15 bytes long, the exe link for one that is, and the command line only when the exe does
// not give the name. A process gone meanwhile or a file that cannot be read keeps the kernel's
// name; faults of the whole reader raise (ClassifyErrno).
std::string ReadFullName(int pidFd, std::string_view kernelName,
                         const os::SystemCalls& system = os::RealSystemCalls());

}  // namespace kestrow::wbem::proc
