#pragma once
// A process name as ps shows it. ps shows the kernel's name, which the kernel cuts to 15 bytes
// for most processes; the process list shows the full name it was cut from. Cut where the kernel
// cuts, a full name reads as ps reads it, a character cut in two included.

#include "management/providers/processes/proc_name.h"
#include "management/providers/processes/proc_stat.h"
#include "tests/support/printed_as.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string_view>

namespace kestrow::testing {

// Whether the bytes ps printed name the process the list shows as `shown`: printed as ps prints
// them (printed_as.h), the list's full name cut to the kernel's 15 bytes. (A name shown with an
// escape is compared whole: its bytes are not its text.)
inline bool ShownAsPsPrinted(const QString& shown, const QByteArray& printed) {
  if (ShownAsPrinted(shown, printed)) return true;
  if (shown.contains(u'\\')) return false;
  const QByteArray cut = shown.toUtf8().left(static_cast<qsizetype>(wbem::proc::kKernelNameBytes));
  return ShownAsPrinted(wbem::proc::DisplayName(std::string_view(cut.constData(), static_cast<std::size_t>(cut.size()))),
                        printed);
}

}  // namespace kestrow::testing
