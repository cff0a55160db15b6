#pragma once
// What is known of a process beyond its row in the listing, read from /proc only when asked for:
// its command line, its executable's path, its owner's user name, its peak working set, and its
// start as a date and time. Each read first makes sure that the process is still the one listed
// (the same start time under the same PID), so a process that has ended, also one whose PID has
// been taken since, gives no value rather than another process's. Outside text goes through the
// runtime's rule for shown text (app/runtime/shown_text.h).

#include "app/runtime/variant.h"
#include "management/linux/system_calls.h"
#include "management/providers/processes/proc_reader.h"

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kestrow::wbem::proc {

// Shared by every object of one provider: where /proc is, the calls it is read with, and what is
// learnt once (the boot time, the user names).
class ProcessDetails {
 public:
  // `system` must outlive this.
  ProcessDetails(QString procRoot, const os::SystemCalls& system, std::uint64_t ticksPerSecond);

  // Each reads process `pid` that started `startTicks` clock ticks after boot; Null when the file
  // cannot be read, holds nothing (a kernel thread, a zombie) or the process is no longer that one.
  // Faults of the whole reader raise (ClassifyErrno).

  // /proc/PID/cmdline, quoted as command_line.h says.
  Variant CommandLine(std::int32_t pid, std::uint64_t startTicks) const;
  // The target of /proc/PID/exe, as the kernel gives it (a removed file's ends in " (deleted)").
  Variant ExecutablePath(std::int32_t pid, std::uint64_t startTicks) const;
  // The user name of the effective user ID on /proc/PID/status's "Uid:" line; its number where
  // no name is known.
  Variant UserName(std::int32_t pid, std::uint64_t startTicks) const;
  // /proc/PID/status's "VmHWM:" in bytes, as decimal text.
  Variant PeakWorkingSetSize(std::int32_t pid, std::uint64_t startTicks) const;

  // The start as a date and time in the management service's form, local time with its offset
  // from UTC in minutes: "yyyymmddHHMMSS.mmmmmm+UUU". From the boot time ("btime" in the root's
  // stat file, read once) and the start ticks; Null when the boot time cannot be read.
  Variant CreationDate(std::uint64_t startTicks) const;

 private:
  class ProcessDir;
  std::optional<std::string> ReadOf(std::int32_t pid, std::uint64_t startTicks, const char* name,
                                    std::size_t limit) const;
  QString NameOfUser(uid_t uid) const;

  QString procRoot_;
  std::string rootPath_;  // procRoot_ in the file system's encoding
  const os::SystemCalls& system_;
  std::uint64_t ticksPerSecond_;

  mutable std::once_flag bootOnce_;
  mutable std::optional<std::int64_t> bootSeconds_;
  mutable std::mutex namesMutex_;
  mutable std::map<uid_t, QString> names_;
};

// The digits of a "Name:\t... 123 kB"-style value in a status file's line `key` (with its colon),
// or nullopt when the line is not there or its first word is not a number.
std::optional<std::uint64_t> StatusNumber(std::string_view status, std::string_view key, int word = 0);

}  // namespace kestrow::wbem::proc
