#pragma once
// Reads one process's files under a /proc root: its stat and statm lines and the number of its
// open descriptors. The root is an open directory descriptor, so a fixture tree can stand in for
// /proc and every file is opened relative to the process's own directory.

#include "management/linux/system_calls.h"
#include "management/providers/processes/proc_stat.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::wbem::proc {

// What a failed call means for the process being read.
enum class ReadFailure {
  Gone,        // ENOENT, ESRCH: the process has exited; skip it
  Unreadable,  // EACCES, EPERM and other faults of this one file: the field has no value
};

// The one place where errno values are sorted. Faults of the whole reader (out of descriptors or
// memory) are not about one process: they raise a RuntimeError with a service result code, whose
// description names `path`, the file that could not be read.
ReadFailure ClassifyErrno(int error, std::string_view path);

// How the number of open descriptors is found.
enum class FdCount {
  DirectorySize,  // the size of the fd directory is the count (procfs on Linux 6.2 and later)
  CountEntries,   // list the fd directory
};

// DirectorySize when `rootFd` is a procfs whose fd directories report their descriptor count
// (checked on the reader's own fd directory), CountEntries otherwise.
FdCount ChooseFdCount(int rootFd, const os::SystemCalls& system = os::RealSystemCalls());

struct ProcessInfo {
  std::int32_t pid = 0;
  std::optional<ProcStat> stat;      // nullopt: could not be read, or not a stat line
  std::string name;                  // with a stat line: the kernel's name or the full one (proc_name.h)
  std::optional<ProcStatm> statm;    // nullopt: could not be read, or not a statm line
  std::optional<std::int64_t> openDescriptors;  // nullopt: could not be read
};

// The full name already read for the process whose stat line this is, or null when it is not
// known (it is another process, or it has renamed itself since): then the name is read again.
using KnownName = std::function<const std::string*(const ProcStat& stat)>;

// Reads process `pid` under `rootFd`, whose path is `rootPath` (for messages only). nullopt when
// the process has gone (it exited during the read); fields that cannot be read are left without a
// value. A name that `knownName` gives is not read again. May raise a RuntimeError (see
// ClassifyErrno).
std::optional<ProcessInfo> ReadProcess(int rootFd, std::int32_t pid, FdCount fdCount,
                                       const os::SystemCalls& system = os::RealSystemCalls(), std::string_view rootPath = {},
                                       const KnownName& knownName = nullptr);

// A /proc directory entry's name as a PID: plain decimal digits without a leading zero, 1 to
// 2^31-1. nullopt for every other name ("self", "sys", "12a", "007").
std::optional<std::int32_t> PidFromName(std::string_view name);

}  // namespace kestrow::wbem::proc
