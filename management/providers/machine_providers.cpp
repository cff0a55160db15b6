/*
 * Fills a registry with the disk provider, then the process provider, and hands it out.
 */
#include "management/providers/machine_providers.h"

#include "management/providers/disks/disk_provider.h"
#include "management/providers/processes/process_provider.h"

namespace kestrow::wbem {

// Each call builds a separate registry; keep the pointer to reuse one.
ProviderRegistryPtr MachineProviders() {
  auto registry = std::make_shared<ProviderRegistry>();
  registry->Add(MakeDiskProvider());
  registry->Add(MakeProcessProvider());
  return registry;
}

}  // namespace kestrow::wbem
