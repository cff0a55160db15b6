#pragma once
// A value as a control or the management service hands it over.

#include <QString>

#include <cstdint>
#include <memory>
#include <variant>

namespace kestrow {

// Base of every object a Variant can hold (service objects, sinks, ...).
class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;
};
using ObjectRef = std::shared_ptr<Object>;

// Kind codes as the runtime reports them.
enum class VariantKind : int {
  Empty = 0,
  Null = 1,
  Integer = 2,  // 16-bit
  Long = 3,     // 32-bit
  Double = 5,
  Text = 8,
  Object = 9,
  Boolean = 11,
};

class Variant {
 public:
  Variant() = default;  // Empty: never assigned
  Variant(std::int16_t v) : value_(v) {}
  Variant(std::int32_t v) : value_(v) {}
  Variant(double v) : value_(v) {}
  Variant(QString v) : value_(std::move(v)) {}
  Variant(const char* v) : value_(QString::fromUtf8(v)) {}
  Variant(ObjectRef v) : value_(std::move(v)) {}
  Variant(bool) = delete;  // use Variant::boolean, so a stray pointer or flag never becomes a value

  static Variant null() {
    Variant v;
    v.value_ = NullTag{};
    return v;
  }
  static Variant boolean(bool b) {
    Variant v;
    v.value_ = b;
    return v;
  }

  VariantKind kind() const;
  int kindCode() const { return static_cast<int>(kind()); }
  bool isNull() const { return kind() == VariantKind::Null; }
  bool isEmpty() const { return kind() == VariantKind::Empty; }
  bool isNumeric() const;

  // Exact accessors: valid only for the matching kind.
  std::int16_t integer() const { return std::get<std::int16_t>(value_); }
  std::int32_t longValue() const { return std::get<std::int32_t>(value_); }
  double doubleValue() const { return std::get<double>(value_); }
  const QString& text() const { return std::get<QString>(value_); }
  const ObjectRef& object() const { return std::get<ObjectRef>(value_); }
  bool booleanValue() const { return std::get<bool>(value_); }

  // Same kind and same value (objects: same object).
  bool operator==(const Variant& other) const { return value_ == other.value_; }

 private:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  std::variant<std::monostate, NullTag, std::int16_t, std::int32_t, double, QString, ObjectRef, bool> value_;
};

}  // namespace kestrow
