#pragma once
// Win32_Process over /proc: one instance per process, read when the enumeration reaches it.

#include "management/class_provider.h"

#include <QString>

namespace kestrow::wbem {

struct ProcessProviderSettings {
  QString procRoot = QStringLiteral("/proc");
};

ClassProviderPtr MakeProcessProvider(ProcessProviderSettings settings = {});

}  // namespace kestrow::wbem
