#pragma once
// One management object: a class instance whose properties are read by name.

#include "app/runtime/variant.h"
#include "management/object_model/class_schema.h"
#include "management/object_model/pending_reads.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestrow::wbem {

class SWbemObject final : public Object {
 public:
  // Reads a property's value on first use; may raise a RuntimeError, which reaches the caller.
  using LazyValue = std::function<Variant()>;

  // Reads, on first use, the properties an object takes from it (SetFromSource): one source for
  // all of them, where each would otherwise hold a reader of its own. May raise, as LazyValue.
  class LazySource {
   public:
    virtual ~LazySource() = default;
    // The value of the property at `index` in the schema.
    virtual Variant Read(int index) const = 0;
  };

  class Builder {
   public:
    explicit Builder(ClassSchemaPtr schema);
    // Unknown names are a programming error (asserted); a property not set reads as Null.
    Builder& Set(const QString& name, Variant value);
    Builder& SetLazy(const QString& name, LazyValue read);
    // The source of the properties set by SetFromSource.
    Builder& SetSource(std::shared_ptr<const LazySource> source);
    // The property is read from the source on first use (the source must be set before Build).
    Builder& SetFromSource(const QString& name);
    // Keeps only the listed properties (indices into the schema); the rest are absent, and
    // reading them fails as not found.
    Builder& KeepOnly(const std::vector<int>& indices);
    // Some lazy properties wait for these reads (see PendingReads); added once however often.
    Builder& WaitsFor(std::shared_ptr<PendingReads> reads);
    std::shared_ptr<SWbemObject> Build();

   private:
    friend class SWbemObject;
    ClassSchemaPtr schema_;
    // Kept small: an object has a slot for every property of its class, and a listing may hold
    // many objects at once.
    struct Slot {
      std::optional<Variant> value;  // none: read on first use, by its reader or else the source
      int reader = -1;               // its own reader in readers_, if it has one
      bool present = true;
    };
    std::vector<Slot> slots_;
    std::vector<LazyValue> readers_;
    std::shared_ptr<const LazySource> source_;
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
  std::shared_ptr<const LazySource> source_;
  mutable std::mutex mutex_;
  mutable std::vector<Builder::Slot> slots_;
  mutable std::vector<LazyValue> readers_;
  const std::vector<std::shared_ptr<PendingReads>> pending_;
};

using SWbemObjectPtr = std::shared_ptr<SWbemObject>;

}  // namespace kestrow::wbem
