/*
 * Gives providers a default lookup, refresh and method call, and keeps the providers by class
 * name. Lookup and refresh both rest on the provider's own Enumerate: Get stops it at the first
 * match, while Refresh runs it to the end and compares what it reads with the state left by the
 * previous run. That state is built afresh each time and handed back only by a complete run, so
 * concurrent refreshes share nothing that changes.
 */
#include "management/object_model/class_provider.h"

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "management/object_model/result_codes.h"

#include <algorithm>
#include <map>
#include <vector>

namespace kestrow::wbem {

// The key is not looked at, so a call on an instance that does not exist also fails with
// E_INVALID_METHOD.
SWbemObjectPtr ClassProvider::ExecMethod(const QString& /*key*/, const QString& methodName,
                                         const SWbemObjectPtr& /*inParams*/) const {
  Raise(E_INVALID_METHOD, QStringLiteral("Invalid method: %1 has no method \"%2\"").arg(schema()->name(), methodName));
}

namespace {

// Every instance's values as the last refresh read them, by key.
class EnumeratedState final : public RefreshState {
 public:
  std::map<QString, std::vector<Variant>> values;
};

// Gives one entry for each schema property, so positions match schema indices; an absent property
// counts as Null. Lazy properties are read here, and an error from one ends the refresh.
std::vector<Variant> ValuesOf(const SWbemObject& object) {
  std::vector<Variant> values;
  const int count = static_cast<int>(object.schema().properties().size());
  values.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) values.push_back(object.HasAt(i) ? object.GetAt(i) : Variant::null());
  return values;
}

// Rebuilds an instance that can no longer be read, from plain values alone, so reading it later
// cannot fail on a lazy property.
SWbemObjectPtr ObjectOf(const ClassSchemaPtr& schema, const std::vector<Variant>& values) {
  SWbemObject::Builder builder(schema);
  const auto& properties = schema->properties();
  for (std::size_t i = 0; i < properties.size() && i < values.size(); ++i) builder.Set(properties[i].name, values[i]);
  return builder.Build();
}

}  // namespace

RefreshStatePtr ClassProvider::Refresh(const RefreshState* previous, const RefreshReceiver& deliver,
                                       std::stop_token stop) const {
  const ClassSchemaPtr classSchema = schema();
  const int keyIndex = classSchema->indexOf(classSchema->key());
  // With no previous state, or one of another type, this is null and every instance counts as new.
  const auto* last = dynamic_cast<const EnumeratedState*>(previous);
  auto next = std::make_shared<EnumeratedState>();
  bool stopped = false;
  Enumerate(
      [&](SWbemObjectPtr object) {
        std::vector<Variant> values = ValuesOf(*object);
        // The key is taken before the values are moved into the new state. Instances with a Null
        // key all share one entry.
        QString key = keyIndex >= 0 && !values[static_cast<std::size_t>(keyIndex)].isNull()
                          ? ToText(values[static_cast<std::size_t>(keyIndex)])
                          : QString();
        const std::vector<Variant>* seen = nullptr;
        if (last != nullptr) {
          const auto it = last->values.find(key);
          if (it != last->values.end()) seen = &it->second;
        }
        const bool changed = seen == nullptr || *seen != values;
        // Must follow the comparison, as it moves the values away. Of two instances with the same
        // key, the later one stays.
        next->values.insert_or_assign(std::move(key), std::move(values));
        if (changed && !deliver.changed(std::move(object))) stopped = true;
        return !stopped;
      },
      stop);
  // A partial state must not be returned: the next refresh would report the instances not reached
  // as removed.
  if (stopped || stop.stop_requested()) return nullptr;
  if (last != nullptr) {
    // If the last state held 1 and 2 and this run read 2 and 3, then 3 went out as changed and 1
    // goes out here as removed; 2 is silent if its values are equal.
    for (const auto& [key, values] : last->values) {
      if (next->values.contains(key)) continue;
      if (stop.stop_requested() || !deliver.removed(ObjectOf(classSchema, values))) return nullptr;
    }
  }
  return next;
}

SWbemObjectPtr ClassProvider::Get(const QString& key, std::stop_token stop) const {
  // The reference outlives the pointer that schema() returns, so the schema must be kept alive
  // elsewhere, as those in cim_classes.cpp are.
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
  // Read before the provider is moved from. A second provider of the same class name replaces the
  // first.
  const QString key = provider->schema()->name().toLower();
  providers_[key] = std::move(provider);
}

ClassProviderPtr ProviderRegistry::Find(const QString& className) const {
  auto it = providers_.find(className.toLower());
  return it == providers_.end() ? nullptr : it->second;
}

}  // namespace kestrow::wbem
