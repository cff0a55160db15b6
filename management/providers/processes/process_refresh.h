#pragma once
// Win32_Process refreshed by its differences. A process is the one seen before while its PID and
// its start time are; such a process's name is not read again (nor its executable link or
// command line), only the files whose figures change. What was read is compared with what the
// last refresh read, and only the processes that started, changed or ended are handed on.

#include "management/object_model/class_provider.h"
#include "management/providers/processes/proc_reader.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

namespace kestrow::wbem::proc {

// Where one refresh reads from.
struct RefreshSources {
  // The next PID of the process directory's listing; nullopt at its end, with `error` set (an
  // errno) when the listing failed.
  std::function<std::optional<std::int32_t>(int& error)> nextPid;
  // Reads one process as ReadProcess does, `knownName` telling the processes already known.
  std::function<std::optional<ProcessInfo>(std::int32_t pid, const KnownName& knownName)> read;
  // The object of a process as read.
  std::function<SWbemObjectPtr(const ProcessInfo& info)> build;
  // Raises the failure of a listing that failed part way (given its errno).
  std::function<void(int error)> listingFailed;
};

// Lists the processes and hands on their differences from `previous` (ClassProvider::Refresh):
// a new process, or one whose figures changed, to `deliver.changed`; one that has gone, or whose
// PID another process now has, to `deliver.removed`, with what it was when last read. Returns
// the state for the next refresh; null when stopped. A listing or a read that fails raises, and
// then nothing is said to have gone.
RefreshStatePtr RefreshProcesses(const RefreshState* previous, const RefreshSources& sources,
                                 const RefreshReceiver& deliver, const std::stop_token& stop);

}  // namespace kestrow::wbem::proc
