#pragma once
// Win32_Process over /proc: one instance per process, read when the enumeration reaches it.
//
// Several threads read the process directories at once, each a run of PIDs of the directory
// listing, a bounded distance ahead of the caller; the caller still receives the processes one
// by one in the order of the listing, each as soon as it and every one before it have been read.

#include "management/linux/thread_starter.h"
#include "management/object_model/class_provider.h"
#include "management/providers/processes/proc_reader.h"
#include "management/providers/processes/process_signal.h"

#include <QString>

#include <dirent.h>

#include <functional>

namespace kestrow::wbem {

struct ProcessProviderSettings {
  QString procRoot = QStringLiteral("/proc");
  // Threads that read the process directories during one enumeration: 0 for the number that
  // helps on this machine (DefaultReaderThreads), 1 to read on the enumerating thread alone; at
  // most 256.
  int readerThreads = 0;
  // The system calls the readers make and those that end a process (Terminate) or change its
  // priority (SetPriority); null for the real ones. Must outlive the provider and every
  // descriptor it hands out.
  const os::SystemCalls* system = nullptr;
  // Starts the reader threads; a refused start leaves the reading to those that started.
  os::ThreadStarter startReader{};
  // The next entry of the process directory, as readdir gives it: null at the end, or with errno
  // set when the listing fails. Null for readdir itself.
  std::function<const dirent*(DIR*)> readEntry = nullptr;
};

// The processors this process may run on, up to kMaxReaderThreads; at least 1.
int DefaultReaderThreads();
inline constexpr int kMaxReaderThreads = 6;

ClassProviderPtr MakeProcessProvider(ProcessProviderSettings settings = {});

}  // namespace kestrow::wbem
