/*
 * Supplies the default for classes without methods, which refuses the call, and the registry that
 * finds a provider by class name. Add and Find both lower-case the name, so lookups ignore case.
 */
#include "management/object_model/class_provider.h"

#include "app/runtime/errors.h"
#include "management/object_model/result_codes.h"

namespace kestrow::wbem {

SWbemObjectPtr ClassProvider::ExecMethod(const QString& /*key*/, const QString& methodName,
                                         const SWbemObjectPtr& /*inParams*/) const {
  Raise(E_INVALID_METHOD, QStringLiteral("Invalid method: %1 has no method \"%2\"").arg(schema()->name(), methodName));
}

void ProviderRegistry::Add(ClassProviderPtr provider) {
  // Read before the move below empties provider. A second provider for the same class name
  // replaces the first.
  const QString key = provider->schema()->name().toLower();
  providers_[key] = std::move(provider);
}

ClassProviderPtr ProviderRegistry::Find(const QString& className) const {
  auto it = providers_.find(className.toLower());
  return it == providers_.end() ? nullptr : it->second;
}

}  // namespace kestrow::wbem
