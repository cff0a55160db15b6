/*
 * Hands test-written rows to an enumerating caller, and holds the blocking helpers a test uses to
 * pace it. Enumerate takes the rows and the planned failure under the lock, then works without it,
 * so a test can change either meanwhile. Each property is delivered as a closure, so counting and
 * blocking happen when it is read, perhaps after the enumeration has ended. The hook, held reads
 * and method provider are used without the lock: set them before enumerating.
 */
#include "tests/support/scripted_provider.h"

#include "app/runtime/errors.h"

namespace kestrow::testing {

ScriptedProvider::ScriptedProvider(wbem::ClassSchemaPtr schema) : schema_(std::move(schema)) {}

void ScriptedProvider::AddRow(Row row) {
  std::lock_guard lock(mutex_);
  // A count above one means an enumeration still holds these rows; appending to a copy keeps its
  // row count and references valid.
  if (rows_.use_count() > 1) rows_ = std::make_shared<std::vector<Row>>(*rows_);
  rows_->push_back(std::move(row));
}

void ScriptedProvider::ReplaceRows(std::vector<Row> rows) {
  std::lock_guard lock(mutex_);
  rows_ = std::make_shared<std::vector<Row>>(std::move(rows));
}

void ScriptedProvider::FailAfter(int afterRows, std::int32_t code, QString description) {
  std::lock_guard lock(mutex_);
  failure_ = {afterRows, {code, std::move(description)}};
}

void ScriptedProvider::StopFailing() {
  std::lock_guard lock(mutex_);
  failure_.reset();
}

void ScriptedProvider::Enumerate(const wbem::EmitFn& deliver, std::stop_token stop) const {
  ++enumerations_;
  // Runs on return, stop and raise alike, so failed enumerations count as ended too. Declared
  // before the snapshot, it is destroyed after it, so the rows are already released when a waiter
  // wakes.
  struct Ending {
    const ScriptedProvider& provider;
    ~Ending() {
      std::lock_guard lock(provider.mutex_);
      ++provider.ended_;
      provider.endedChanged_.notify_all();
    }
  } ending{*this};
  std::shared_ptr<const std::vector<Row>> rows;
  std::optional<std::pair<int, std::pair<std::int32_t, QString>>> failure;
  {
    std::lock_guard lock(mutex_);
    rows = rows_;
    failure = failure_;
  }
  // Goes one step past the last row so that a failure can follow it: with 3 rows, a failure after
  // 3 raises at i = 3, and one after 4 never does.
  for (int i = 0; i <= static_cast<int>(rows->size()); ++i) {
    if (failure && failure->first == i) Raise(failure->second.first, failure->second.second);
    if (i == static_cast<int>(rows->size()) || stop.stop_requested()) return;
    if (beforeEach_) beforeEach_(i);
    // The hook may have blocked while a stop was requested; this row is then not delivered.
    if (stop.stop_requested()) return;
    wbem::SWbemObject::Builder builder(schema_);
    builder.WaitsFor(held_);
    for (const auto& [name, value] : (*rows)[static_cast<std::size_t>(i)]) {
      const bool waits = held_ && (heldProperties_.isEmpty() || heldProperties_.contains(name, Qt::CaseInsensitive));
      builder.SetLazy(name, [this, i, name = name, value = value, held = waits ? held_ : nullptr] {
        // Waits before locking, since a blocked read holding mutex_ would stall ReadCount and new
        // enumerations.
        if (held) held->Wait();
        std::lock_guard lock(mutex_);
        ++reads_[{i, name.toLower()}];
        return value;
      });
    }
    ++delivered_;
    if (!deliver(builder.Build())) return;
  }
}

bool ScriptedProvider::WaitForEnumerationsEnded(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return endedChanged_.wait_for(lock, timeout, [&] { return ended_ >= count; });
}

wbem::SWbemObjectPtr ScriptedProvider::ExecMethod(const QString& key, const QString& methodName,
                                                 const wbem::SWbemObjectPtr& inParams) const {
  if (methods_) return methods_->ExecMethod(key, methodName, inParams);
  return ClassProvider::ExecMethod(key, methodName, inParams);
}

wbem::SWbemObjectPtr ScriptedProvider::Get(const QString& key, std::stop_token stop) const {
  if (methods_) return methods_->Get(key, stop);
  return ClassProvider::Get(key, stop);
}

int ScriptedProvider::ReadCount(int row, const QString& property) const {
  std::lock_guard lock(mutex_);
  auto it = reads_.find({row, property.toLower()});
  return it == reads_.end() ? 0 : it->second;
}

wbem::ProviderRegistryPtr RegistryOf(std::vector<std::shared_ptr<ScriptedProvider>> providers) {
  auto registry = std::make_shared<wbem::ProviderRegistry>();
  for (auto& p : providers) registry->Add(p);
  return registry;
}

void HeldReads::OnSettled(std::function<void()> settled) {
  {
    std::lock_guard lock(mutex_);
    ++registrations_;
    if (!settled_) {
      callbacks_.push_back(std::move(settled));
      return;
    }
  }
  settled();
}

void HeldReads::Settle() {
  // Callbacks run after unlocking, so one may call back into this object; the swap leaves none for
  // a second Settle to repeat.
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    settled_ = true;
    callbacks.swap(callbacks_);
    cv_.notify_all();
  }
  for (auto& callback : callbacks) callback();
}

void HeldReads::Wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return settled_; });
}

bool HeldReads::settled() const {
  std::lock_guard lock(mutex_);
  return settled_;
}

int HeldReads::Registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

void Gate::Open() {
  std::lock_guard lock(mutex_);
  open_ = true;
  cv_.notify_all();
}

void Gate::Wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return open_; });
}

}  // namespace kestrow::testing
