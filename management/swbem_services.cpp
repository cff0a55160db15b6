/*
 * Answers class listings and WQL queries from the registered providers. InstancesOf() and
 * ExecQuery() run on the caller's thread and collect the objects handed to their callback into a
 * set. InstancesOfAsync() starts a worker thread that posts each object through the dispatcher,
 * followed by a completion. The list workers_ is guarded by workersMutex_; a worker only marks
 * itself finished, and joining it is left to a later asynchronous call or to the destructor.
 */
#include "management/swbem_services.h"

#include "app/errors.h"
#include "management/result_codes.h"
#include "management/moniker.h"
#include "management/wql.h"

#include <atomic>

namespace kestrow::wbem {

void SWbemSecurity::SetImpersonationLevel(int level) {
  if (level < Anonymous || level > Delegate) {
    Raise(E_INVALID_PARAMETER,
          QStringLiteral("Invalid parameter: impersonation level %1 is not between 1 and 4").arg(level));
  }
  impersonationLevel_ = level;
}

// One asynchronous call: its thread, and whether it has finished.
struct SWbemServices::Worker {
  std::jthread thread;
  // Atomic because the worker sets it without taking workersMutex_, while ReapFinishedWorkers()
  // reads it from another thread.
  std::atomic<bool> finished{false};
};

SWbemServices::SWbemServices(ProviderRegistryPtr providers, std::shared_ptr<EventDispatcher> dispatcher)
    : providers_(std::move(providers)), dispatcher_(std::move(dispatcher)) {}

SWbemServices::~SWbemServices() {
  std::list<std::shared_ptr<Worker>> workers;
  {
    std::lock_guard lock(workersMutex_);
    // Taken out under the lock so that the joins below, which may be long, run without holding it.
    workers.swap(workers_);
  }
  // All are asked to stop before the first join, so they wind down together rather than one after
  // another.
  for (auto& w : workers) w->thread.request_stop();
  for (auto& w : workers) {
    if (w->thread.joinable()) w->thread.join();
  }
}

ClassProviderPtr SWbemServices::ProviderFor(const QString& className) const {
  // Without a registry every class counts as unknown.
  ClassProviderPtr provider = providers_ ? providers_->Find(className) : nullptr;
  if (!provider) Raise(E_INVALID_CLASS, QStringLiteral("Invalid class: \"%1\"").arg(className));
  return provider;
}

SWbemObjectSetPtr SWbemServices::InstancesOf(const QString& className, std::int32_t /*flags*/,
                                             const Variant& /*namedValueSet*/) {
  const ClassProviderPtr provider = ProviderFor(className);
  std::vector<SWbemObjectPtr> objects;
  // A default stop_token can never signal a stop and the callback always returns true, so nothing
  // here cuts the listing short.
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
        // The test sees the whole object and Project() comes after it, so filtering does not
        // depend on which properties the query keeps.
        if (compiled->Matches(*object)) objects.push_back(compiled->Project(object));
        return true;
      },
      std::stop_token());
  return std::make_shared<SWbemObjectSet>(std::move(objects));
}

void SWbemServices::ReapFinishedWorkers() {
  std::lock_guard lock(workersMutex_);
  workers_.remove_if([](const std::shared_ptr<Worker>& w) {
    if (!w->finished) return false;
    // The flag is set as the body's last step, so this join waits only for the thread to wind up.
    w->thread.join();
    return true;
  });
}

void SWbemServices::InstancesOfAsync(const SWbemSinkPtr& objWbemSink, const QString& className,
                                     std::int32_t /*flags*/, const Variant& /*namedValueSet*/,
                                     const Variant& objWbemAsyncContext) {
  if (!objWbemSink) Raise(E_INVALID_PARAMETER, QStringLiteral("Invalid parameter: no sink for the asynchronous call"));
  const ClassProviderPtr provider = ProviderFor(className);
  // Without this, finished workers would pile up until the connection is destroyed.
  ReapFinishedWorkers();

  // The worker holds the sink only weakly: releasing the sink cuts off every event, also those
  // already queued, and stops the enumeration at its next instance.
  std::weak_ptr<SWbemSink> weakSink = objWbemSink;
  std::shared_ptr<SinkLink> link = objWbemSink->link();
  std::shared_ptr<EventDispatcher> dispatcher = dispatcher_;
  auto worker = std::make_shared<Worker>();
  // Weak, because the Worker owns the thread that runs the body: a strong reference could make the
  // thread drop the last one and join itself.
  std::weak_ptr<Worker> weakWorker = worker;
  // Shared rather than copied into every event: one value for the whole call.
  auto context = std::make_shared<const Variant>(objWbemAsyncContext);

  // Wraps a handler call so that its checks run when the event is delivered, not when it is
  // posted; the locked pointer keeps the sink alive during the handler.
  auto deliver = [weakSink, link](auto raise) {
    return [weakSink, link, raise = std::move(raise)] {
      if (link->released) return;
      if (SWbemSinkPtr sink = weakSink.lock()) raise(*sink);
    };
  };

  auto body = [provider, dispatcher, link, deliver, context, weakWorker](std::stop_token stop) {
    std::int32_t result = S_OK;
    try {
      provider->Enumerate(
          [&](SWbemObjectPtr object) {
            if (link->released || stop.stop_requested()) return false;
            dispatcher->Post(deliver([object = std::move(object), context](SWbemSink& sink) {
              if (sink.OnObjectReady) sink.OnObjectReady(object, *context);
            }));
            return true;
          },
          stop);
    } catch (const RuntimeError& e) {
      // A failure numbered 0 would reach the sink as S_OK, so it becomes E_FAILED.
      result = e.number() != 0 ? e.number() : E_FAILED;
    } catch (const std::exception&) {
      result = E_FAILED;
    }
    // A released sink or a stopping connection gets no completion.
    if (!link->released && !stop.stop_requested()) {
      dispatcher->Post(deliver([result, context](SWbemSink& sink) {
        if (sink.OnCompleted) sink.OnCompleted(result, nullptr, *context);
      }));
    }
    if (auto w = weakWorker.lock()) w->finished = true;
  };

  {
    std::lock_guard lock(workersMutex_);
    workers_.push_back(worker);
    // Assigned under the lock: the body may finish at once, and a concurrent reap must not find
    // the flag set before the thread is in place.
    worker->thread = std::jthread(std::move(body));
  }
}

}  // namespace kestrow::wbem
