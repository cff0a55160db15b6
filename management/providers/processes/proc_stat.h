#pragma once
// Parsers for the per-process files /proc/PID/stat and /proc/PID/statm.
//
// Pure functions of the bytes read: no system calls, no locale, no allocation beyond the result.
// They accept any input (hostile names, truncated lines, absurd numbers) without reading out of
// bounds; what cannot be understood comes back as "no value" rather than as a guess.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::wbem::proc {

// The fields of a stat line this program uses. The line is "PID (NAME) STATE FIELD...": the name
// is whatever lies between the first '(' and the last ')', so it may hold spaces, parentheses,
// newlines and bytes that are not UTF-8. Every field after the name is optional: a field that is
// missing, not a number, or out of range is nullopt while the others keep their values.
struct ProcStat {
  std::int64_t pid = 0;
  std::string name;  // raw bytes, as the kernel wrote them
  std::optional<char> state;
  std::optional<std::int64_t> parentPid;
  std::optional<std::int64_t> session;      // the session's ID: the PID of its leader
  std::optional<std::uint64_t> flags;        // the kernel's PF_* flags of the process
  std::optional<std::uint64_t> minorFaults;
  std::optional<std::uint64_t> majorFaults;
  std::optional<std::uint64_t> userTicks;    // CPU time in user mode, clock ticks
  std::optional<std::uint64_t> systemTicks;  // CPU time in kernel mode, clock ticks
  std::optional<std::int64_t> priority;      // as top's PR column shows it
  std::optional<std::int64_t> nice;
  std::optional<std::int64_t> threads;
  std::optional<std::uint64_t> startTicks;   // when the process started, clock ticks after boot
};

// PF_KTHREAD in ProcStat::flags: a kernel thread, which no signal ends.
inline constexpr std::uint64_t kKernelThreadFlag = 0x00200000;

// nullopt when the line has no leading PID or no "(...)" name after it.
std::optional<ProcStat> ParseProcStat(std::string_view line);

// The first two fields of a statm line, in pages.
struct ProcStatm {
  std::uint64_t sizePages = 0;      // the whole address space
  std::uint64_t residentPages = 0;  // the resident set, as ps reports it
};

// nullopt unless the line starts with two decimal numbers.
std::optional<ProcStatm> ParseProcStatm(std::string_view line);

// A raw process name as the window shows it: by the rule for all outside text (app/runtime/shown_text.h),
// which keeps it on one line, in its written order, and apart from every other name.
QString DisplayName(std::string_view raw);

}  // namespace kestrow::wbem::proc
