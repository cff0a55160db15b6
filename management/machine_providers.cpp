/*
 * Builds a fresh registry with the disk and process providers and hands it out as read-only
 * through ProviderRegistryPtr.
 */
#include "management/machine_providers.h"

#include "management/linux/disk_provider.h"
#include "management/linux/process_provider.h"

namespace kestrow::wbem {

ProviderRegistryPtr MachineProviders() {
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Add(MakeDiskProvider());
  registry->Add(MakeProcessProvider());
  return registry;
}

}  // namespace kestrow::wbem
