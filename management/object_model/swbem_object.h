#pragma once
// One management object: a class instance whose properties are read by name.

#include "app/runtime/variant.h"
#include "management/object_model/class_schema.h"
#include "management/object_model/pending_reads.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrow::wbem {

class SWbemObject final : public Object {
 public:
  // Reads a property's value on first use; may raise a RuntimeError, which reaches the caller.
  using LazyValue = std::function<Variant()>;

  class Builder {
   public:
    explicit Builder(ClassSchemaPtr schema);
    // Unknown names are a programming error (asserted); a property not set reads as Null.
    Builder& Set(const QString& name, Variant value);
    Builder& SetLazy(const QString& name, LazyValue read);
    // Keeps only the listed properties (indices into the schema); the rest are absent, and
    // reading them fails as not found.
    Builder& KeepOnly(const std::vector<int>& indices);
    // Some lazy properties wait for these reads (see PendingReads); added once however often.
    Builder& WaitsFor(std::shared_ptr<PendingReads> reads);
    std::shared_ptr<SWbemObject> Build();

   private:
    friend class SWbemObject;
    ClassSchemaPtr schema_;
    struct Slot {
      bool present = true;
      std::optional<Variant> value;
      LazyValue read;
    };
    std::vector<Slot> slots_;
    std::vector<std::shared_ptr<PendingReads>> pending_;
  };

  const QString& className() const { return schema_->name(); }
  const ClassSchema& schema() const { return *schema_; }

  // Property get by name, without regard to case. A property the object lacks fails with
  // E_NOT_FOUND; a property without a value is Null.
  Variant Get(const QString& name) const;
  bool Has(const QString& name) const;

  // The same, by schema index (for the query evaluator).
  Variant GetAt(int index) const;
  bool HasAt(int index) const;

  // The reads in flight that its lazy properties may wait for; none for an object whose every
  // read answers at once.
  const std::vector<std::shared_ptr<PendingReads>>& pendingReads() const { return pending_; }

  // A copy holding only the listed properties. Values already read are copied; lazy ones stay
  // lazy, waiting for the same reads.
  std::shared_ptr<SWbemObject> Projected(const std::vector<int>& indices) const;

  explicit SWbemObject(Builder&& builder);

 private:
  ClassSchemaPtr schema_;
  mutable std::mutex mutex_;
  mutable std::vector<Builder::Slot> slots_;
  const std::vector<std::shared_ptr<PendingReads>> pending_;
};

using SWbemObjectPtr = std::shared_ptr<SWbemObject>;

}  // namespace kestrow::wbem
