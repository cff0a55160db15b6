#pragma once
// A connection to the management service on this machine's default namespace.

#include "app/runtime/event_dispatcher.h"
#include "app/runtime/variant.h"
#include "management/linux/thread_starter.h"
#include "management/object_model/class_provider.h"
#include "management/object_model/object_path.h"
#include "management/object_model/swbem_object_set.h"
#include "management/object_model/swbem_sink.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kestrow::wbem {

class SWbemSecurity {
 public:
  int ImpersonationLevel() const { return impersonationLevel_; }
  // 1 (anonymous) to 4 (delegate); other values raise E_INVALID_PARAMETER.
  void SetImpersonationLevel(int level);
  const QStringList& Privileges() const { return privileges_; }
  void SetPrivileges(QStringList privileges) { privileges_ = std::move(privileges); }

 private:
  int impersonationLevel_ = 3;
  QStringList privileges_;
};

class SWbemRefresher;

class SWbemServices final : public Object, public std::enable_shared_from_this<SWbemServices> {
 public:
  // `startWorker` starts the thread of each asynchronous call (tests put their own in place of
  // the machine's).
  SWbemServices(ProviderRegistryPtr providers, std::shared_ptr<EventDispatcher> dispatcher,
                os::ThreadStarter startWorker = {});
  // Asks every asynchronous call of this connection to stop and lets its worker go, without
  // waiting for it: a worker held by the outside world (a /proc read that blocks) ends on its own
  // once it is let go, and from now on nothing it does reaches the dispatcher.
  ~SWbemServices() override;

  // Every instance of the class. An unknown class raises E_INVALID_CLASS.
  SWbemObjectSetPtr InstancesOf(const QString& className, std::int32_t flags = 16,
                                const Variant& namedValueSet = Variant());

  // The instances that a query selects, each holding the selected properties and the key.
  // A language other than "WQL" raises E_INVALID_QUERY_TYPE; a bad query E_INVALID_QUERY or
  // E_INVALID_CLASS.
  SWbemObjectSetPtr ExecQuery(const QString& query, const QString& queryLanguage = QStringLiteral("WQL"),
                              std::int32_t flags = 16, const Variant& namedValueSet = Variant());

  // Returns at once. A worker enumerates the class and raises the sink's OnObjectReady for each
  // instance as it is read, then OnCompleted exactly once, through the dispatcher. An unknown class
  // raises E_INVALID_CLASS here, before anything starts. A call that fails after that (the
  // provider fails, its thread cannot start, or an event cannot be posted for want of memory)
  // completes with a non-zero code and an error object (__ExtendedStatus) whose Description says
  // why; the completion itself is made before the call starts, so it is posted whatever fails.
  void InstancesOfAsync(const SWbemSinkPtr& objWbemSink, const QString& className, std::int32_t flags = 0,
                        const Variant& namedValueSet = Variant(), const Variant& objWbemAsyncContext = Variant());

  // Runs a method on the instance that `objectPath` names (see object_path.h) and returns its
  // out-parameters; on this thread, so only for methods that return at once. A malformed path, or
  // one whose key is not the class's, raises E_INVALID_OBJECT_PATH; an unknown class
  // E_INVALID_CLASS; a method the class lacks E_INVALID_METHOD; a failing method what it raised.
  SWbemObjectPtr ExecMethod(const QString& objectPath, const QString& methodName,
                            const SWbemObjectPtr& inParams = nullptr, std::int32_t flags = 0);

  // Calls `ready` once on the user-interface thread, as a wake-up of the dispatcher (it runs also
  // while a handler runs), as soon as reading any property of the set's objects no longer waits for
  // reads in flight (see PendingReads): each has ended or been given up at its deadline. For a set
  // whose objects wait for nothing it is woken all the same. So a handler can run the window's
  // events meanwhile and then walk the set without being held. May raise (no memory, reads that
  // cannot start); `ready` is then never called. Not called either once this connection is gone.
  void NotifyWhenRead(const SWbemObjectSetPtr& set, std::function<void()> ready);

  // Returns at once. A worker reads the instance that `objectPath` names, all its properties
  // included, and raises the sink's OnObjectReady with it, then OnCompleted exactly once, as
  // InstancesOfAsync does. A malformed path raises here, as for ExecMethod; an instance that is
  // not there completes with E_NOT_FOUND.
  void GetAsync(const SWbemSinkPtr& objWbemSink, const QString& objectPath, std::int32_t flags = 0,
                const Variant& namedValueSet = Variant(), const Variant& objWbemAsyncContext = Variant());

  // Returns at once. A worker runs the method as ExecMethod does and raises the sink's
  // OnObjectReady with its out-parameters, then OnCompleted exactly once; a failing method
  // completes with what it raised. For methods that read the machine, which the caller's thread
  // must not wait on.
  void ExecMethodAsync(const SWbemSinkPtr& objWbemSink, const QString& objectPath, const QString& methodName,
                       const SWbemObjectPtr& inParams = nullptr, std::int32_t flags = 0,
                       const Variant& objWbemAsyncContext = Variant());

  // A refresher of the class's instances over this connection (swbem_refresher.h). An unknown
  // class raises E_INVALID_CLASS; a connection that no shared pointer holds (one not opened by
  // moniker) cannot lend itself to one and raises E_FAILED.
  std::shared_ptr<SWbemRefresher> CreateRefresher(const QString& className);

  SWbemSecurity& Security_() { return security_; }

  // Asynchronous calls whose worker has not finished (or not been reaped since).
  std::size_t AsyncCallsInFlight();

 private:
  ClassProviderPtr ProviderFor(const QString& className) const;
  // Raises E_INVALID_OBJECT_PATH unless the path names the class's key.
  static void CheckKey(const ObjectPath& path, const ClassProvider& provider, const QString& objectPath);
  // What a call's failures say: its operation and parameter in the error object, and what a
  // thread that would not start was for ("listing").
  struct CallNames {
    QString operation;
    QString parameter;
    QString what;
  };
  // Starts a worker that runs `produce`, which hands each object to the sink as OnObjectReady;
  // then OnCompleted, with what `produce` raised.
  void StartCall(const SWbemSinkPtr& objWbemSink, const Variant& objWbemAsyncContext, const CallNames& names,
                 std::function<void(const EmitFn&, std::stop_token)> produce);

  friend class SWbemRefresher;
  // What a call's worker does in general: hands each instance to `ready` (raising OnObjectReady)
  // or `removed` (OnObjectRemoved), each false once the call is to stop.
  struct AsyncEmitters {
    EmitFn ready;
    EmitFn removed;
  };
  using AsyncWork = std::function<void(const AsyncEmitters& emit, std::stop_token stop)>;
  // As StartCall, with both emitters; `succeeded`, when set, runs on the user-interface thread
  // just before a successful OnCompleted, and only if that completion is delivered.
  void StartAsyncCall(const SWbemSinkPtr& objWbemSink, const Variant& objWbemAsyncContext, const CallNames& names,
                      AsyncWork work, std::function<void()> succeeded);
  void ReapFinishedWorkers();

  ProviderRegistryPtr providers_;
  std::shared_ptr<EventDispatcher> dispatcher_;
  SWbemSecurity security_;
  os::ThreadStarter startWorker_;

  // What workers and reads post through: the dispatcher, while this connection lives.
  class Channel;
  std::shared_ptr<Channel> channel_;

  struct Worker;
  std::mutex workersMutex_;
  std::list<std::shared_ptr<Worker>> workers_;
};

using SWbemServicesPtr = std::shared_ptr<SWbemServices>;

}  // namespace kestrow::wbem
