#pragma once
// A provider that delivers rows written by the test, counts which properties were read, and can
// fail part way or hold each row until the test lets it go.

#include "management/object_model/class_provider.h"
#include "management/object_model/pending_reads.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestrow::testing {

// Reads in flight that the test settles: until it does, a property read that waits for them (see
// ScriptedProvider::WaitFor) blocks, as a drive's figures do while its filesystem does not answer.
class HeldReads final : public wbem::PendingReads {
 public:
  void OnSettled(std::function<void()> settled) override;
  // Lets every waiting read go and calls the registered callbacks, on this thread.
  void Settle();
  // Blocks until Settle.
  void Wait();
  bool settled() const;
  int Registrations() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool settled_ = false;
  int registrations_ = 0;
  std::vector<std::function<void()>> callbacks_;
};

using Row = std::vector<std::pair<QString, Variant>>;

class ScriptedProvider final : public wbem::ClassProvider {
 public:
  explicit ScriptedProvider(wbem::ClassSchemaPtr schema);

  wbem::ClassSchemaPtr schema() const override { return schema_; }
  void Enumerate(const wbem::EmitFn& deliver, std::stop_token stop) const override;
  // Methods, and reading one instance by its key, go to the provider given by SetMethods; without
  // one the class has no methods, and one instance is looked for among the rows.
  wbem::SWbemObjectPtr ExecMethod(const QString& key, const QString& methodName,
                                  const wbem::SWbemObjectPtr& inParams) const override;
  wbem::SWbemObjectPtr Get(const QString& key, std::stop_token stop) const override;
  void SetMethods(wbem::ClassProviderPtr provider) { methods_ = std::move(provider); }

  // A row; properties it does not name read as Null. Every property is read lazily, so the test
  // can see which ones a caller asked for (ReadCount).
  void AddRow(Row row);
  // Every row replaced, for the enumerations that start from now on (a machine whose processes
  // started, changed and ended meanwhile).
  void ReplaceRows(std::vector<Row> rows);
  // The enumeration raises this failure after delivering `afterRows` rows.
  void FailAfter(int afterRows, std::int32_t code, QString description);
  // The `properties` of every row wait for `reads` when read (all of them when none are named),
  // and its objects say so (pendingReads).
  void WaitFor(std::shared_ptr<HeldReads> reads, QStringList properties = {}) {
    held_ = std::move(reads);
    heldProperties_ = std::move(properties);
  }
  // The enumerations from now on fail no more.
  void StopFailing();
  // Called on the enumerating thread before each row; lets a test hold or pace the enumeration.
  void SetBeforeEachRow(std::function<void(int row)> hook) { beforeEach_ = std::move(hook); }

  // How often `property` of row `row` was read.
  int ReadCount(int row, const QString& property) const;
  int EnumerationCount() const { return enumerations_; }
  // How many enumerations have returned or raised, and how many rows were handed on in all.
  int EnumerationsEnded() const { return ended_; }
  int RowsDelivered() const { return delivered_; }
  // Waits until `count` enumerations have ended; false when they have not within `timeout`.
  bool WaitForEnumerationsEnded(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  wbem::ClassSchemaPtr schema_;
  // Guarded by mutex_; an enumeration holds the rows as they were when it began, so a change
  // meanwhile copies them first.
  std::shared_ptr<std::vector<Row>> rows_ = std::make_shared<std::vector<Row>>();
  std::optional<std::pair<int, std::pair<std::int32_t, QString>>> failure_;  // guarded by mutex_
  std::function<void(int)> beforeEach_;
  wbem::ClassProviderPtr methods_;
  std::shared_ptr<HeldReads> held_;
  QStringList heldProperties_;
  mutable std::mutex mutex_;
  mutable std::map<std::pair<int, QString>, int> reads_;
  mutable std::atomic<int> enumerations_{0};
  mutable std::atomic<int> delivered_{0};
  mutable int ended_ = 0;  // guarded by mutex_
  mutable std::condition_variable endedChanged_;
};

// A registry holding the given providers.
wbem::ProviderRegistryPtr RegistryOf(std::vector<std::shared_ptr<ScriptedProvider>> providers);

// A latch that a worker waits on until the test opens it.
class Gate {
 public:
  void Open();
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace kestrow::testing
