#pragma once
// Receives the events of an asynchronous call on the user-interface thread.

#include "app/runtime/variant.h"
#include "management/object_model/swbem_object.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kestrow::wbem {

// Shared between a sink and the calls it serves; outlives the sink, so a worker can see it go.
struct SinkLink {
  std::atomic<bool> released{false};
};

class SWbemSink final : public Object {
 public:
  using ObjectReadyHandler = std::function<void(const SWbemObjectPtr& objWbemObject, const Variant& objWbemAsyncContext)>;
  using CompletedHandler = std::function<void(std::int32_t iHResult, const SWbemObjectPtr& objWbemErrorObject,
                                              const Variant& objWbemAsyncContext)>;

  SWbemSink() : link_(std::make_shared<SinkLink>()) {}
  // Releasing the sink cuts off its events, also those already queued, and stops its calls.
  ~SWbemSink() override { Cancel(); }

  // Whoever holds the sink connects its events here. A refresh raises OnObjectReady for an
  // instance that is new or has changed, and OnObjectRemoved for one that is gone.
  ObjectReadyHandler OnObjectReady;
  ObjectReadyHandler OnObjectRemoved;
  CompletedHandler OnCompleted;

  // Stops every call in flight for this sink; no further event is raised.
  void Cancel() { link_->released = true; }

  const std::shared_ptr<SinkLink>& link() const { return link_; }

 private:
  std::shared_ptr<SinkLink> link_;
};

using SWbemSinkPtr = std::shared_ptr<SWbemSink>;

}  // namespace kestrow::wbem
