#pragma once
// One method of Win32_Process called on a listed row's process by the service's worker, so that
// the window's thread never waits on the machine: the call returns at once, and its outcome comes
// back through the dispatcher like every event from outside. A failure is shown in the window's
// failure box. The call holds its sink until it has completed, or until it is released (the list
// is relisted, or the window closes): nothing of a released call arrives, and nothing waits for it.

#include "management/object_model/swbem_object.h"
#include "management/service/swbem_services.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace kestrow {

class ProcessMethodCall final : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    // The method's out-parameters, once it has been made. May raise: shown in the failure box.
    std::function<void(const wbem::SWbemObjectPtr& out)> done;
    // The service found no such process (it has ended, or its PID is another's now), before the
    // failure box says so. May be empty.
    std::function<void()> gone;
    // When set, an answer that has not come by then is given up: the call is released and
    // `timedOut` runs. Zero: the call waits for its answer for as long as it takes.
    std::chrono::milliseconds deadline{0};
    std::function<void()> timedOut;
  };

  // Starts `method` with `in` on the process whose Handle is `handle`, a child of `parent`, and
  // returns at once. Raises what the service raises before the call starts (no call is left
  // then).
  static void Start(const wbem::SWbemServicesPtr& services, const QString& handle, const QString& method,
                    const wbem::SWbemObjectPtr& in, Handlers handlers, QObject* parent);

  // Releases every call of `parent` still running: their sinks go now, the objects soon after.
  static void ReleaseAll(QObject* parent);

 private:
  ProcessMethodCall(Handlers handlers, QObject* parent);
  void Delivered(const wbem::SWbemObjectPtr& out);
  void Completed(std::int32_t result, const wbem::SWbemObjectPtr& error);
  void TimedOut();
  void Release();

  Handlers handlers_;
  wbem::SWbemSinkPtr sink_;
};

}  // namespace kestrow
