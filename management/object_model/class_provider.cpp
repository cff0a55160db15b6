#include "management/object_model/class_provider.h"

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "management/object_model/result_codes.h"

namespace kestrow::wbem {

SWbemObjectPtr ClassProvider::ExecMethod(const QString& /*key*/, const QString& methodName,
                                         const SWbemObjectPtr& /*inParams*/) const {
  Raise(E_INVALID_METHOD, QStringLiteral("Invalid method: %1 has no method \"%2\"").arg(schema()->name(), methodName));
}

SWbemObjectPtr ClassProvider::Get(const QString& key, std::stop_token stop) const {
  const QString& keyName = schema()->key();
  SWbemObjectPtr found;
  Enumerate(
      [&](SWbemObjectPtr object) {
        const Variant value = object->Get(keyName);
        if (value.isNull() || ToText(value) != key) return true;
        found = std::move(object);
        return false;
      },
      stop);
  if (!found) {
    Raise(E_NOT_FOUND, QStringLiteral("Not found: no %1 has the %2 \"%3\"").arg(schema()->name(), keyName, key));
  }
  return found;
}

void ProviderRegistry::Add(ClassProviderPtr provider) {
  const QString key = provider->schema()->name().toLower();
  providers_[key] = std::move(provider);
}

ClassProviderPtr ProviderRegistry::Find(const QString& className) const {
  auto it = providers_.find(className.toLower());
  return it == providers_.end() ? nullptr : it->second;
}

}  // namespace kestrow::wbem
