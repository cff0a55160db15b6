#pragma once
// Keeps a caller's view of a class's instances current: each refresh hands on only what changed
// since the last one that completed successfully.

#include "app/runtime/variant.h"
#include "management/object_model/class_provider.h"
#include "management/object_model/swbem_sink.h"

#include <QString>

#include <memory>

namespace kestrow::wbem {

class SWbemServices;

class SWbemRefresher final : public Object {
 public:
  // Made by SWbemServices::CreateRefresher; holds its connection.
  SWbemRefresher(std::shared_ptr<SWbemServices> services, ClassProviderPtr provider, QString className);

  // Returns at once. A worker of the connection reads the instances again and raises, through
  // the dispatcher, OnObjectReady for each instance that is new or changed and OnObjectRemoved for
  // each that is gone (with the values it had), each since the last refresh that completed
  // successfully (before the first, every instance is new); then OnCompleted exactly once, as
  // InstancesOfAsync does. Only a successful completion, when it is delivered, makes this refresh
  // the one the next starts from: a failed refresh, or one whose sink was released first, leaves
  // the last one in place, so the next hands on its differences again. A caller that starts a
  // second refresh before the first completes gets the same differences twice.
  void RefreshAsync(const SWbemSinkPtr& objWbemSink, const Variant& objWbemAsyncContext = Variant());

  // Whether a refresh has completed successfully.
  bool HasRefreshed() const { return last_->state != nullptr; }

 private:
  // The state of the last successful refresh; shared with the completions in flight, which set it
  // on the user-interface thread.
  struct Last {
    RefreshStatePtr state;
  };

  std::shared_ptr<SWbemServices> services_;
  ClassProviderPtr provider_;
  QString className_;
  std::shared_ptr<Last> last_ = std::make_shared<Last>();
};

using SWbemRefresherPtr = std::shared_ptr<SWbemRefresher>;

}  // namespace kestrow::wbem
