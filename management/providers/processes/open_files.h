#pragma once
// A process's open descriptors, read from its /proc directory: what each is and what it names.

#include "management/linux/system_calls.h"
#include "management/object_model/swbem_object.h"

#include <QString>

#include <string_view>

namespace kestrow::wbem::proc {

// Win32_Process.OpenFiles on the process whose Handle is `handle`, under `procRoot` (see
// ProcessOpenFilesInSchema in cim_classes.h for parameters, results, failures). The process's
// directory is held open while its descriptors are read, so a later process that takes the PID
// is never read in its place.
SWbemObjectPtr ReadOpenFiles(const QString& procRoot, const QString& handle, const SWbemObjectPtr& inParams,
                             const os::SystemCalls& calls = os::RealSystemCalls());

// The Type of a descriptor (one of open_file_type in cim_classes.h) from its link's text and, for
// a path, the file type of what it names (S_IFMT bits; 0 when it cannot be had).
const char16_t* OpenFileType(std::string_view target, unsigned fileType);

}  // namespace kestrow::wbem::proc
