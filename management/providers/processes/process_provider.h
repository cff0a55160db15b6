#pragma once
// Win32_Process over /proc: one instance per process, read when the enumeration reaches it.
//
// Several threads read the process directories at once, each a run of PIDs of the directory
// listing, a bounded distance ahead of the caller; the caller still receives the processes one
// by one in the order of the listing, each as soon as it and every one before it have been read.

#include "management/object_model/class_provider.h"
#include "management/providers/processes/proc_reader.h"
#include "management/providers/processes/process_priority.h"
#include "management/providers/processes/process_signal.h"

#include <QString>

#include <dirent.h>

#include <functional>
#include <thread>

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
  // The system calls that change a process's priority (SetPriority); null for the real ones.
  // Must outlive the provider.
  const proc::PrioritySystem* prioritySystem = nullptr;
  // Starts a reader thread; may raise std::system_error when the system has no thread to give.
  // Null for a plain std::thread.
  std::function<std::thread(std::function<void()>)> startReader = nullptr;
  // The next entry of the process directory, as readdir gives it: null at the end, or with errno
  // set when the listing fails. Null for readdir itself.
  std::function<const dirent*(DIR*)> readEntry = nullptr;
};

// The processors this process may run on, up to kMaxReaderThreads; at least 1.
int DefaultReaderThreads();
inline constexpr int kMaxReaderThreads = 6;

ClassProviderPtr MakeProcessProvider(ProcessProviderSettings settings = {});

}  // namespace kestrow::wbem
