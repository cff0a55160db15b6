#pragma once
// Signalling one process, and only that one: it is opened by PID as a pidfd, its start time is
// checked against the one the caller listed, and the signal goes through the pidfd, so a process
// that has since taken the PID is never signalled.

#include "management/linux/system_calls.h"
#include "management/object_model/swbem_object.h"

#include <QString>

namespace kestrow::wbem::proc {

// Win32_Process.Terminate on the process whose Handle is `handle`, reading its start time under
// `procRoot` (see ProcessTerminateInSchema in cim_classes.h for parameters, results, failures).
// Never waits for the process: the signal is sent and the call returns.
SWbemObjectPtr TerminateProcess(const QString& procRoot, const QString& handle, const SWbemObjectPtr& inParams,
                                const os::SystemCalls& calls = os::RealSystemCalls());

// Win32_Process.SendSignal, likewise (see ProcessSendSignalInSchema): the signal by its name,
// refused where it cannot act (PID 1 and kernel threads that do not handle it, a process that has
// ended and waits for its parent), so that a signal that does nothing is never reported as sent.
SWbemObjectPtr SendSignalToProcess(const QString& procRoot, const QString& handle, const SWbemObjectPtr& inParams,
                                   const os::SystemCalls& calls = os::RealSystemCalls());

}  // namespace kestrow::wbem::proc
