/*
 * Keeps providers under their schema's class name in lower case, so lookup ignores case; a later
 * provider of the same name replaces the earlier.
 */
#include "management/class_provider.h"

namespace kestrow::wbem {

void ProviderRegistry::Add(ClassProviderPtr provider) {
  const QString key = provider->schema()->name().toLower();
  providers_[key] = std::move(provider);
}

ClassProviderPtr ProviderRegistry::Find(const QString& className) const {
  auto it = providers_.find(className.toLower());
  return it == providers_.end() ? nullptr : it->second;
}

}  // namespace kestrow::wbem
