#include "management/service/swbem_services.h"

#include "app/runtime/errors.h"
#include "management/object_model/result_codes.h"
#include "management/service/moniker.h"
#include "management/service/swbem_refresher.h"
#include "management/object_model/object_path.h"
#include "management/wql/wql.h"

#include <atomic>
#include <set>

namespace kestrow::wbem {

void SWbemSecurity::SetImpersonationLevel(int level) {
  if (level < Anonymous || level > Delegate) {
    Raise(E_INVALID_PARAMETER,
          QStringLiteral("Invalid parameter: impersonation level %1 is not between 1 and 4").arg(level));
  }
  impersonationLevel_ = level;
}

// Workers may outlive their connection (a read that blocks in the kernel holds one until it
// answers); the dispatcher may not outlive the window. So workers post through this channel, which
// the connection closes as it goes: from then on nothing a worker does reaches the dispatcher.
// Closing waits at most for a post under way, which the dispatcher holds back for a bounded time.
class SWbemServices::Channel {
 public:
  explicit Channel(std::shared_ptr<EventDispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}

  // May raise std::bad_alloc. Once closed, nothing is posted.
  void Post(std::function<void()> event) {
    std::lock_guard lock(mutex_);
    if (dispatcher_) dispatcher_->Post(std::move(event));
  }
  void PostPrepared(PreparedEvent& event) noexcept {
    std::lock_guard lock(mutex_);
    if (dispatcher_) dispatcher_->PostPrepared(event);
  }
  void WakeUp(PreparedEvent& event) noexcept {
    std::lock_guard lock(mutex_);
    if (dispatcher_) dispatcher_->WakeUp(event);
  }
  // The dispatcher is let go on the closing thread, never on a worker's.
  void Close() {
    std::shared_ptr<EventDispatcher> closed;
    std::lock_guard lock(mutex_);
    closed = std::move(dispatcher_);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<EventDispatcher> dispatcher_;
};

// One asynchronous call: its thread, and whether it has finished.
struct SWbemServices::Worker {
  std::jthread thread;
  std::atomic<bool> finished{false};
};

namespace {

// The error object that a failed asynchronous call hands to OnCompleted.
ClassSchemaPtr ExtendedStatusSchema() {
  static const ClassSchemaPtr& schema = *new ClassSchemaPtr(std::make_shared<const ClassSchema>(
      QStringLiteral("__ExtendedStatus"), QString(),
      std::vector<PropertyDef>{{QStringLiteral("Description"), CimType::Text},
                               {QStringLiteral("Operation"), CimType::Text},
                               {QStringLiteral("ParameterInfo"), CimType::Text},
                               {QStringLiteral("StatusCode"), CimType::Int32}}));
  return schema;
}

struct CallFailure {
  std::int32_t code;
  SWbemObjectPtr errorObject;
};

// A failure of an asynchronous call as its completion reports it: the code the provider raised,
// except that the runtime's out of memory is the service's, and a failure without a code of its
// own (a foreign exception) a generic one; the description goes into the error object. Without
// memory for the error object the code goes alone.
CallFailure AsCallFailure(const RuntimeError& error, const QString& operation, const QString& parameter) noexcept {
  std::int32_t code = error.number();
  if (code == errc::OutOfMemory) {
    code = E_OUT_OF_MEMORY;
  } else if (code == 0 || code == errc::InternalError) {
    code = E_FAILED;
  }
  try {
    SWbemObjectPtr object = SWbemObject::Builder(ExtendedStatusSchema())
                                .Set(QStringLiteral("Description"), error.description())
                                .Set(QStringLiteral("Operation"), operation)
                                .Set(QStringLiteral("ParameterInfo"), parameter)
                                .Set(QStringLiteral("StatusCode"), Variant(code))
                                .Build();
    return {code, std::move(object)};
  } catch (...) {
    return {code, nullptr};
  }
}

// The failure of a call whose thread could not start: the cause, said to be that. Without
// memory for the longer text, the cause alone.
RuntimeError NoThreadFor(const RuntimeError& cause, const QString& what) noexcept {
  try {
    return RuntimeError(cause.number(),
                        QStringLiteral("No thread could be started for the %1: ").arg(what) + cause.description());
  } catch (...) {
    return cause;
  }
}

// Why a thread could not be started: what its start raised, or the system's error.
RuntimeError StartFailure(const os::StartedThread& started) noexcept {
  try {
    if (started.failure) std::rethrow_exception(started.failure);
    return RuntimeError(errc::InternalError, QString::fromStdString(started.error.message()));
  } catch (...) {
    return CurrentFailure();
  }
}

}  // namespace

SWbemServices::SWbemServices(ProviderRegistryPtr providers, std::shared_ptr<EventDispatcher> dispatcher,
                             os::ThreadStarter startWorker)
    : providers_(std::move(providers)),
      dispatcher_(std::move(dispatcher)),
      startWorker_(std::move(startWorker)),
      channel_(std::make_shared<Channel>(dispatcher_)) {}

SWbemServices::~SWbemServices() {
  channel_->Close();
  std::list<std::shared_ptr<Worker>> workers;
  {
    std::lock_guard lock(workersMutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) {
    w->thread.request_stop();
    if (w->thread.joinable()) w->thread.detach();
  }
}

void SWbemServices::NotifyWhenRead(const SWbemObjectSetPtr& set, std::function<void()> ready) {
  std::vector<std::shared_ptr<PendingReads>> pending;
  if (set) {
    std::set<const PendingReads*> seen;
    for (const SWbemObjectPtr& object : *set) {
      if (!object) continue;
      for (const std::shared_ptr<PendingReads>& reads : object->pendingReads()) {
        if (seen.insert(reads.get()).second) pending.push_back(reads);
      }
    }
  }
  // One share for each set of reads, and one for this call, given up last: the wake-up goes once
  // every registration has been made and every set has settled, whichever comes last.
  auto wakeUp = std::make_shared<PreparedEvent>(std::move(ready));
  auto left = std::make_shared<std::atomic<std::size_t>>(pending.size() + 1);
  auto settledOne = [channel = channel_, wakeUp, left] {
    if (left->fetch_sub(1, std::memory_order_acq_rel) == 1) channel->WakeUp(*wakeUp);
  };
  for (const std::shared_ptr<PendingReads>& reads : pending) reads->OnSettled(settledOne);
  settledOne();
}

ClassProviderPtr SWbemServices::ProviderFor(const QString& className) const {
  ClassProviderPtr provider = providers_ ? providers_->Find(className) : nullptr;
  if (!provider) Raise(E_INVALID_CLASS, QStringLiteral("Invalid class: \"%1\"").arg(className));
  return provider;
}

SWbemObjectSetPtr SWbemServices::InstancesOf(const QString& className, std::int32_t /*flags*/,
                                             const Variant& /*namedValueSet*/) {
  const ClassProviderPtr provider = ProviderFor(className);
  std::vector<SWbemObjectPtr> objects;
  provider->Enumerate(
      [&](SWbemObjectPtr object) {
        objects.push_back(std::move(object));
        return true;
      },
      std::stop_token());
  return std::make_shared<SWbemObjectSet>(std::move(objects));
}

SWbemObjectSetPtr SWbemServices::ExecQuery(const QString& query, const QString& queryLanguage,
                                           std::int32_t /*flags*/, const Variant& /*namedValueSet*/) {
  if (queryLanguage.compare(QStringLiteral("WQL"), Qt::CaseInsensitive) != 0) {
    Raise(E_INVALID_QUERY_TYPE,
          QStringLiteral("Invalid query language \"%1\": only WQL is understood").arg(queryLanguage));
  }
  if (!providers_) Raise(E_INVALID_CLASS, QStringLiteral("Invalid class: the service has no classes"));
  const std::unique_ptr<CompiledQuery> compiled = CompileWql(query, *providers_);
  std::vector<SWbemObjectPtr> objects;
  compiled->provider()->Enumerate(
      [&](SWbemObjectPtr object) {
        if (compiled->Matches(*object)) objects.push_back(compiled->Project(object));
        return true;
      },
      std::stop_token());
  return std::make_shared<SWbemObjectSet>(std::move(objects));
}

SWbemObjectPtr SWbemServices::ExecMethod(const QString& objectPath, const QString& methodName,
                                         const SWbemObjectPtr& inParams, std::int32_t /*flags*/) {
  const ObjectPath path = ParseObjectPath(objectPath);
  const ClassProviderPtr provider = ProviderFor(path.className);
  CheckKey(path, *provider, objectPath);
  return provider->ExecMethod(path.keyValue, methodName, inParams);
}

void SWbemServices::CheckKey(const ObjectPath& path, const ClassProvider& provider, const QString& objectPath) {
  const QString& key = provider.schema()->key();
  if (path.keyName.compare(key, Qt::CaseInsensitive) != 0) {
    Raise(E_INVALID_OBJECT_PATH,
          QStringLiteral("Invalid object path \"%1\": the key of %2 is %3").arg(objectPath, provider.schema()->name(), key));
  }
}

void SWbemServices::ReapFinishedWorkers() {
  std::lock_guard lock(workersMutex_);
  workers_.remove_if([](const std::shared_ptr<Worker>& w) {
    if (!w->finished) return false;
    w->thread.join();
    return true;
  });
}

std::size_t SWbemServices::AsyncCallsInFlight() {
  ReapFinishedWorkers();
  std::lock_guard lock(workersMutex_);
  return workers_.size();
}

void SWbemServices::InstancesOfAsync(const SWbemSinkPtr& objWbemSink, const QString& className,
                                     std::int32_t /*flags*/, const Variant& /*namedValueSet*/,
                                     const Variant& objWbemAsyncContext) {
  if (!objWbemSink) Raise(E_INVALID_PARAMETER, QStringLiteral("Invalid parameter: no sink for the asynchronous call"));
  ClassProviderPtr provider = ProviderFor(className);
  StartCall(objWbemSink, objWbemAsyncContext, {QStringLiteral("InstancesOfAsync"), className, QStringLiteral("listing")},
            [provider = std::move(provider)](const EmitFn& deliver, std::stop_token stop) {
              provider->Enumerate(deliver, std::move(stop));
            });
}

void SWbemServices::GetAsync(const SWbemSinkPtr& objWbemSink, const QString& objectPath, std::int32_t /*flags*/,
                             const Variant& /*namedValueSet*/, const Variant& objWbemAsyncContext) {
  if (!objWbemSink) Raise(E_INVALID_PARAMETER, QStringLiteral("Invalid parameter: no sink for the asynchronous call"));
  const ObjectPath path = ParseObjectPath(objectPath);
  ClassProviderPtr provider = ProviderFor(path.className);
  CheckKey(path, *provider, objectPath);
  StartCall(objWbemSink, objWbemAsyncContext, {QStringLiteral("GetAsync"), objectPath, QStringLiteral("reading")},
            [provider = std::move(provider), key = path.keyValue](const EmitFn& deliver, std::stop_token stop) {
              SWbemObjectPtr object = provider->Get(key, stop);
              // Every value read here, so that the caller's thread reads none of the machine.
              for (int i = 0; i < static_cast<int>(object->schema().properties().size()); ++i) {
                if (stop.stop_requested()) return;
                if (object->HasAt(i)) (void)object->GetAt(i);
              }
              deliver(std::move(object));
            });
}

void SWbemServices::ExecMethodAsync(const SWbemSinkPtr& objWbemSink, const QString& objectPath,
                                    const QString& methodName, const SWbemObjectPtr& inParams, std::int32_t /*flags*/,
                                    const Variant& objWbemAsyncContext) {
  if (!objWbemSink) Raise(E_INVALID_PARAMETER, QStringLiteral("Invalid parameter: no sink for the asynchronous call"));
  const ObjectPath path = ParseObjectPath(objectPath);
  ClassProviderPtr provider = ProviderFor(path.className);
  CheckKey(path, *provider, objectPath);
  StartCall(objWbemSink, objWbemAsyncContext, {QStringLiteral("ExecMethodAsync"), methodName, QStringLiteral("method")},
            [provider = std::move(provider), key = path.keyValue, methodName, inParams](const EmitFn& deliver,
                                                                                        std::stop_token) {
              deliver(provider->ExecMethod(key, methodName, inParams));
            });
}

std::shared_ptr<SWbemRefresher> SWbemServices::CreateRefresher(const QString& className) {
  ClassProviderPtr provider = ProviderFor(className);
  std::shared_ptr<SWbemServices> self = weak_from_this().lock();
  if (!self) Raise(E_FAILED, QStringLiteral("Generic failure: the connection is not shared, so no refresher can hold it"));
  return std::make_shared<SWbemRefresher>(std::move(self), std::move(provider), className);
}

void SWbemServices::StartCall(const SWbemSinkPtr& objWbemSink, const Variant& objWbemAsyncContext,
                              const CallNames& names, std::function<void(const EmitFn&, std::stop_token)> produce) {
  StartAsyncCall(
      objWbemSink, objWbemAsyncContext, names,
      [produce = std::move(produce)](const AsyncEmitters& emit, std::stop_token stop) { produce(emit.ready, std::move(stop)); },
      nullptr);
}

void SWbemServices::StartAsyncCall(const SWbemSinkPtr& objWbemSink, const Variant& objWbemAsyncContext,
                                   const CallNames& names, AsyncWork work, std::function<void()> succeeded) {
  ReapFinishedWorkers();

  // The worker holds the sink only weakly: releasing the sink cuts off every event, also those
  // already queued, and stops the enumeration at its next instance.
  std::weak_ptr<SWbemSink> weakSink = objWbemSink;
  std::shared_ptr<SinkLink> link = objWbemSink->link();
  std::shared_ptr<Channel> channel = channel_;
  auto worker = std::make_shared<Worker>();
  std::weak_ptr<Worker> weakWorker = worker;
  // Shared rather than copied into every event: one value for the whole call.
  auto context = std::make_shared<const Variant>(objWbemAsyncContext);

  auto deliver = [weakSink, link](auto raise) {
    return [weakSink, link, raise = std::move(raise)] {
      if (link->released) return;
      if (SWbemSinkPtr sink = weakSink.lock()) raise(*sink);
    };
  };
  // The completion is made here, on the caller's thread, and goes through a node of its own, so
  // that however the call ends, out of memory included, OnCompleted is posted and the caller
  // learns that the call is over.
  struct Outcome {
    std::int32_t result = S_OK;
    SWbemObjectPtr errorObject;
  };
  auto outcome = std::make_shared<Outcome>();
  auto completion = std::make_shared<PreparedEvent>(
      deliver([outcome, context, succeeded = std::move(succeeded)](SWbemSink& sink) {
        if (outcome->result == S_OK && succeeded) succeeded();
        if (sink.OnCompleted) sink.OnCompleted(outcome->result, outcome->errorObject, *context);
      }));

  auto body = [work = std::move(work), channel, link, deliver, completion, outcome, context, names,
               weakWorker](std::stop_token stop) {
    // One emitter for each of the sink's instance events: posts it, or says that the call is to
    // stop.
    auto emitter = [&](SWbemSink::ObjectReadyHandler SWbemSink::*event) {
      return [&, event](SWbemObjectPtr object) {
        if (link->released || stop.stop_requested()) return false;
        channel->Post(deliver([object = std::move(object), context, event](SWbemSink& sink) {
          if (sink.*event) (sink.*event)(object, *context);
        }));
        return true;
      };
    };
    // Nothing leaves the worker: every failure, of any kind, ends the call with OnCompleted.
    try {
      const AsyncEmitters emit{emitter(&SWbemSink::OnObjectReady), emitter(&SWbemSink::OnObjectRemoved)};
      work(emit, stop);
    } catch (...) {
      CallFailure failure = AsCallFailure(CurrentFailure(), names.operation, names.parameter);
      outcome->result = failure.code;
      outcome->errorObject = std::move(failure.errorObject);
    }
    if (!link->released && !stop.stop_requested()) channel->PostPrepared(*completion);
    if (auto w = weakWorker.lock()) w->finished = true;
  };

  bool started = false;
  {
    std::lock_guard lock(workersMutex_);
    workers_.push_back(worker);
    os::StartedThread thread = startWorker_.Begin(std::move(body));
    if (thread) {
      worker->thread = std::move(thread.thread);
      started = true;
    } else {
      // No thread to be had: the call has no worker, and it completes at once with the failure.
      workers_.pop_back();
      CallFailure failure =
          AsCallFailure(NoThreadFor(StartFailure(thread), names.what), names.operation, names.parameter);
      outcome->result = failure.code;
      outcome->errorObject = std::move(failure.errorObject);
    }
  }
  if (!started) channel_->PostPrepared(*completion);
}

}  // namespace kestrow::wbem
