/*
 * Stores a class's name, key and property list, and finds a property's position by a linear search
 * that ignores case.
 */
#include "management/object_model/class_schema.h"

namespace kestrow::wbem {

ClassSchema::ClassSchema(QString name, QString key, std::vector<PropertyDef> properties)
    : name_(std::move(name)), key_(std::move(key)), properties_(std::move(properties)) {}

int ClassSchema::indexOf(const QString& name) const {
  for (std::size_t i = 0; i < properties_.size(); ++i) {
    if (properties_[i].name.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace kestrow::wbem
