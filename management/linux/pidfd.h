#pragma once
// A process held by its descriptor (a pidfd): it stays that process, whatever takes its PID later,
// and the descriptor becomes readable once the process has exited.

#include "management/linux/system_calls.h"
#include "management/linux/unique_fd.h"

#include <sys/types.h>

namespace kestrow::os {

// pidfd_open of `pid`; no descriptor, and errno set (ESRCH: no such process), on failure.
UniqueFd OpenProcess(pid_t pid, const SystemCalls& calls = RealSystemCalls());

// pidfd_send_signal through `process`; 0, or -1 with errno set (ESRCH: it has exited).
int SignalProcess(const UniqueFd& process, int signal, const SystemCalls& calls = RealSystemCalls());

}  // namespace kestrow::os
