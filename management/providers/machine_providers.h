#pragma once
// The providers that answer from this machine's real data.

#include "management/object_model/class_provider.h"

namespace kestrow::wbem {

// Win32_LogicalDisk over the mount table, Win32_Process over /proc.
ProviderRegistryPtr MachineProviders();

}  // namespace kestrow::wbem
