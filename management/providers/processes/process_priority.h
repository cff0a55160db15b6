#pragma once
// Changing one process's priority, and only that one's: it is held by a pidfd while its start time
// is checked against the one the caller listed, every one of its threads is given the new nice
// value, and the pidfd then tells whether it was alive throughout, so that a process which has
// since taken the PID is refused rather than changed.

#include "management/linux/system_calls.h"
#include "management/object_model/swbem_object.h"

#include <QString>

#include <cstdint>

namespace kestrow::wbem::proc {

// Win32_Process.SetPriority on the process whose Handle is `handle`, reading it under `procRoot`
// (see ProcessSetPriorityInSchema in cim_classes.h for parameters, results and failures). The
// nice value is per thread on Linux: a process's threads all get the new one, so a busy worker
// thread is turned down with the rest.
SWbemObjectPtr SetProcessPriority(const QString& procRoot, const QString& handle, const SWbemObjectPtr& inParams,
                                  const os::SystemCalls& calls = os::RealSystemCalls());

}  // namespace kestrow::wbem::proc
