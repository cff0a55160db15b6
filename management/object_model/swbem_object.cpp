/*
 * Builds management objects and reads their properties, at once or on first use. The Builder fills
 * one slot per schema property and Build moves everything into the object, which then changes only
 * by filling in lazy values. A slot is in one of three states: it holds a value, it names a reader
 * of its own, or it has neither and is read from the shared source. One mutex guards slots and
 * readers, since const reads from several threads may fill them.
 */
#include "management/object_model/swbem_object.h"

#include "app/runtime/errors.h"
#include "management/object_model/result_codes.h"

#include <algorithm>
#include <cassert>

namespace kestrow::wbem {

SWbemObject::Builder::Builder(ClassSchemaPtr schema)
    : schema_(std::move(schema)), slots_(schema_->properties().size()) {
  // An empty slot means "read on first use", so a property never set needs an explicit Null.
  for (auto& slot : slots_) slot.value = Variant::null();
}

SWbemObject::Builder& SWbemObject::Builder::Set(const QString& name, Variant value) {
  const int i = schema_->indexOf(name);
  assert(i >= 0 && "property not in the class");
  if (i >= 0) {
    slots_[static_cast<std::size_t>(i)].value = std::move(value);
    // Drops the link to a reader set earlier, so the last setting of a property wins.
    slots_[static_cast<std::size_t>(i)].reader = -1;
  }
  return *this;
}

SWbemObject::Builder& SWbemObject::Builder::SetLazy(const QString& name, LazyValue read) {
  const int i = schema_->indexOf(name);
  assert(i >= 0 && "property not in the class");
  if (i >= 0) {
    Slot& slot = slots_[static_cast<std::size_t>(i)];
    slot.value.reset();
    // The index is taken before the push: the first reader gets 0, the next 1.
    slot.reader = static_cast<int>(readers_.size());
    readers_.push_back(std::move(read));
  }
  return *this;
}

SWbemObject::Builder& SWbemObject::Builder::SetSource(std::shared_ptr<const LazySource> source) {
  source_ = std::move(source);
  return *this;
}

SWbemObject::Builder& SWbemObject::Builder::SetFromSource(const QString& name) {
  const int i = schema_->indexOf(name);
  assert(i >= 0 && "property not in the class");
  if (i >= 0) {
    // No value together with reader -1 is what sends GetAt to the source.
    slots_[static_cast<std::size_t>(i)].value.reset();
    slots_[static_cast<std::size_t>(i)].reader = -1;
  }
  return *this;
}

SWbemObject::Builder& SWbemObject::Builder::KeepOnly(const std::vector<int>& indices) {
  // Clears any earlier selection first. An index outside the schema, such as -1, makes at() below
  // throw std::out_of_range.
  for (auto& slot : slots_) slot.present = false;
  for (int i : indices) slots_.at(static_cast<std::size_t>(i)).present = true;
  return *this;
}

SWbemObject::Builder& SWbemObject::Builder::WaitsFor(std::shared_ptr<PendingReads> reads) {
  if (reads && std::find(pending_.begin(), pending_.end(), reads) == pending_.end()) pending_.push_back(std::move(reads));
  return *this;
}

std::shared_ptr<SWbemObject> SWbemObject::Builder::Build() {
  // Moves the contents out, so a builder makes one object and is not used again.
  return std::make_shared<SWbemObject>(std::move(*this));
}

SWbemObject::SWbemObject(Builder&& builder)
    : schema_(std::move(builder.schema_)),
      source_(std::move(builder.source_)),
      slots_(std::move(builder.slots_)),
      readers_(std::move(builder.readers_)),
      pending_(std::move(builder.pending_)) {}

bool SWbemObject::HasAt(int index) const {
  // Accepts the -1 of a failed indexOf, so callers can pass its result straight on.
  return index >= 0 && static_cast<std::size_t>(index) < slots_.size() && slots_[static_cast<std::size_t>(index)].present;
}

bool SWbemObject::Has(const QString& name) const { return HasAt(schema_->indexOf(name)); }

Variant SWbemObject::GetAt(int index) const {
  if (!HasAt(index)) {
    Raise(E_NOT_FOUND, QStringLiteral("Not found: the object has no property number %1").arg(index));
  }
  // Held during the read itself, so two threads cannot run the same reader at once. A reader or
  // source must therefore not read a property of this same object, as the mutex is not recursive.
  std::lock_guard lock(mutex_);
  auto& slot = slots_[static_cast<std::size_t>(index)];
  if (!slot.value) {
    // A failed read is not kept: the next read tries again.
    if (slot.reader >= 0) {
      LazyValue& read = readers_[static_cast<std::size_t>(slot.reader)];
      slot.value = read();
      // Frees what the reader captured. It comes after the assignment so that a read that raises
      // leaves the reader in place.
      read = nullptr;
    } else {
      slot.value = source_ ? source_->Read(index) : Variant::null();
    }
  }
  return *slot.value;
}

Variant SWbemObject::Get(const QString& name) const {
  const int index = schema_->indexOf(name);
  // Checked here as well as in GetAt so that the error can give the class and the property name.
  if (!HasAt(index)) {
    Raise(E_NOT_FOUND, QStringLiteral("Not found: %1 has no property \"%2\"").arg(className(), name));
  }
  return GetAt(index);
}

std::shared_ptr<SWbemObject> SWbemObject::Projected(const std::vector<int>& indices) const {
  Builder builder(schema_);
  builder.source_ = source_;
  {
    // Slots and readers are copied under one lock: if a read finished between the two copies, the
    // new object could have a slot without a value whose reader is already cleared. The source and
    // the pending reads are fixed after construction and need no lock.
    std::lock_guard lock(mutex_);
    builder.slots_ = slots_;
    builder.readers_ = readers_;
  }
  builder.pending_ = pending_;
  builder.KeepOnly(indices);
  return builder.Build();
}

}  // namespace kestrow::wbem
