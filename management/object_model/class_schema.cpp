#include "management/object_model/class_schema.h"

namespace kestrow::wbem {

ClassSchema::ClassSchema(QString name, QString key, std::vector<PropertyDef> properties)
    : name_(std::move(name)), key_(std::move(key)), properties_(std::move(properties)) {}

int ClassSchema::indexOf(const QString& name) const {
  // Qt folds case one code unit at a time, so names of other lengths never match: the length
  // alone passes over most of them, and a lookup by name stays cheap in a class of many.
  for (std::size_t i = 0; i < properties_.size(); ++i) {
    const QString& candidate = properties_[i].name;
    if (candidate.size() == name.size() && candidate.compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace kestrow::wbem
