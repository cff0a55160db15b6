#pragma once
// Win32_Process over /proc: one instance per process, read when the enumeration reaches it.
//
// Several threads read the process directories at once, each a run of PIDs of the directory
// listing, a bounded distance ahead of the caller; the caller still receives the processes one
// by one in the order of the listing, each as soon as it and every one before it have been read.

#include "management/class_provider.h"
#include "management/linux/proc_reader.h"
#include "management/linux/process_signal.h"

#include <QString>

namespace kestrow::wbem {

struct ProcessProviderSettings {
  QString procRoot = QStringLiteral("/proc");
  // Threads that read the process directories during one enumeration: 0 for the number that
  // helps on this machine (DefaultReaderThreads), 1 to read on the enumerating thread alone; at
  // most 256.
  int readerThreads = 0;
  // The system calls the readers make; null for the real ones. Must outlive the provider.
  const proc::ProcSystem* system = nullptr;
  // The system calls that end a process (Terminate); null for the real ones. Must outlive the
  // provider.
  const proc::SignalSystem* signalSystem = nullptr;
};

// The processors this process may run on, up to kMaxReaderThreads; at least 1.
int DefaultReaderThreads();
inline constexpr int kMaxReaderThreads = 6;

ClassProviderPtr MakeProcessProvider(ProcessProviderSettings settings = {});

}  // namespace kestrow::wbem
