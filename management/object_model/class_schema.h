#pragma once
// What a management class offers: its name, its key and its properties.

#include <QString>

#include <memory>
#include <vector>

namespace kestrow::wbem {

enum class CimType {
  Text,
  Int32,
  Counter64,  // a 64-bit counter, delivered as its decimal text
  Boolean,
  Real64,  // a floating-point number, delivered as a double
  Object,  // an object the caller holds (a method's out-parameter), delivered as an object reference
};

struct PropertyDef {
  QString name;
  CimType type;
};

class ClassSchema {
 public:
  ClassSchema(QString name, QString key, std::vector<PropertyDef> properties);

  const QString& name() const { return name_; }
  const QString& key() const { return key_; }
  const std::vector<PropertyDef>& properties() const { return properties_; }

  // Index of the property named `name`, without regard to case; -1 if the class has none.
  int indexOf(const QString& name) const;

 private:
  QString name_;
  QString key_;
  std::vector<PropertyDef> properties_;
};

using ClassSchemaPtr = std::shared_ptr<const ClassSchema>;

}  // namespace kestrow::wbem
