#pragma once
// A process name as ps shows it. ps shows the kernel's name, which the kernel cuts to 15 bytes
// for most processes; the process list shows the full name it was cut from. Cut where the kernel
// cuts, a full name reads as ps reads it, a character cut in two included.

#include "management/linux/proc_name.h"
#include "management/linux/proc_stat.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string_view>

namespace kestrow::testing {

// Whether ps's `psName` names the process the list calls `listedName`.
inline bool SameNameAsPs(const QString& listedName, const QString& psName) {
  if (listedName == psName) return true;
  const QByteArray cut = listedName.toUtf8().left(static_cast<qsizetype>(wbem::proc::kKernelNameBytes));
  return wbem::proc::DisplayName(std::string_view(cut.constData(), static_cast<std::size_t>(cut.size()))) == psName;
}

}  // namespace kestrow::testing
