#include "reports/process_method_call.h"

#include "app/controls/message_box.h"
#include "app/runtime/errors.h"
#include "app/runtime/protection.h"
#include "management/object_model/object_path.h"
#include "management/object_model/result_codes.h"
#include "reports/process_list.h"

#include <QTimer>

#include <memory>
#include <utility>

namespace kestrow {

ProcessMethodCall::ProcessMethodCall(Handlers handlers, QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)) {}

void ProcessMethodCall::Start(const wbem::SWbemServicesPtr& services, const QString& handle, const QString& method,
                              const wbem::SWbemObjectPtr& in, Handlers handlers, QObject* parent) {
  if (!services) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
  auto call = std::unique_ptr<ProcessMethodCall>(new ProcessMethodCall(std::move(handlers), parent));
  call->sink_ = std::make_shared<wbem::SWbemSink>();
  // The events reach the call only while it holds the sink, so `self` is alive whenever they run.
  ProcessMethodCall* const self = call.get();
  call->sink_->OnObjectReady = [self](const wbem::SWbemObjectPtr& out, const Variant&) { self->Delivered(out); };
  call->sink_->OnCompleted = [self](std::int32_t result, const wbem::SWbemObjectPtr& error, const Variant&) {
    self->Completed(result, error);
  };
  services->ExecMethodAsync(call->sink_,
                            wbem::FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"), handle),
                            method, in);
  if (self->handlers_.deadline.count() > 0) {
    QTimer::singleShot(self->handlers_.deadline, self, [self] { self->TimedOut(); });
  }
  call.release();  // its parent's now, until it completes
}

void ProcessMethodCall::TimedOut() {
  if (!sink_) return;  // completed or released meanwhile
  Release();
  if (!handlers_.timedOut) return;
  WholeBodyTrap([this] { handlers_.timedOut(); }, [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
}

void ProcessMethodCall::ReleaseAll(QObject* parent) {
  for (ProcessMethodCall* call : parent->findChildren<ProcessMethodCall*>(Qt::FindDirectChildrenOnly)) call->Release();
}

void ProcessMethodCall::Delivered(const wbem::SWbemObjectPtr& out) {
  if (!handlers_.done) return;
  WholeBodyTrap(
      [this, &out] {
        if (!out) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        handlers_.done(out);
      },
      [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
}

void ProcessMethodCall::Completed(std::int32_t result, const wbem::SWbemObjectPtr& error) {
  // Released first: whatever the box lets run meanwhile finds the call over.
  Release();
  if (result == 0) return;
  const QString text = ListingFailureText(result, DescribeFailure(result, error));
  if (result == wbem::E_NOT_FOUND && handlers_.gone) {
    WholeBodyTrap([this] { handlers_.gone(); }, [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
  }
  MsgBox(text);
}

void ProcessMethodCall::Release() {
  // The sink is held by the event that is running, if one is: dropping it here is safe.
  if (sink_) sink_->Cancel();
  sink_.reset();
  deleteLater();
}

}  // namespace kestrow
