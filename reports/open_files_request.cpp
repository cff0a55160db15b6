#include "reports/open_files_request.h"

#include "app/controls/detail_window.h"
#include "app/controls/message_box.h"
#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/runtime/protection.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/object_path.h"
#include "management/object_model/result_codes.h"
#include "management/object_model/swbem_object_set.h"
#include "reports/process_list.h"

#include <QWidget>

#include <vector>

namespace kestrow {

QString OpenFilesTitle(const QString& name, const QString& handle) {
  return QStringLiteral("Open files of \"%1\" (PID %2)").arg(name, DigitStringToText(handle));
}

OpenFilesRequest::OpenFilesRequest(const wbem::SWbemServicesPtr& services, QString name, QString handle,
                                   QString startTime, QWidget* owner, QObject* parent)
    : QObject(parent),
      name_(std::move(name)),
      handle_(std::move(handle)),
      startTime_(std::move(startTime)),
      owner_(owner),
      sink_(std::make_shared<wbem::SWbemSink>()) {
  // The sink's events reach this request while it lives; it releases the sink as it goes.
  const QPointer<OpenFilesRequest> self(this);
  sink_->OnObjectReady = [self](const wbem::SWbemObjectPtr& objWbemObject, const Variant&) {
    if (self) self->OnObjectReady(objWbemObject);
  };
  sink_->OnCompleted = [self](std::int32_t iHResult, const wbem::SWbemObjectPtr& objWbemErrorObject, const Variant&) {
    if (self) self->OnCompleted(iHResult, objWbemErrorObject);
  };
  deadline_.setSingleShot(true);
  deadline_.setInterval(kDeadline);
  connect(&deadline_, &QTimer::timeout, this, &OpenFilesRequest::OnDeadline);

  const wbem::SWbemObjectPtr in =
      wbem::SWbemObject::Builder(wbem::ProcessOpenFilesInSchema())
          .Set(QStringLiteral("StartTime"), startTime_.isEmpty() ? Variant::null() : Variant(startTime_))
          .Build();
  services->ExecMethodAsync(
      sink_, wbem::FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"), handle_),
      QStringLiteral("OpenFiles"), in);
  deadline_.start();
}

OpenFilesRequest::~OpenFilesRequest() {
  if (sink_) sink_->Cancel();
}

void OpenFilesRequest::OnObjectReady(const wbem::SWbemObjectPtr& outParams) { outParams_ = outParams; }

void OpenFilesRequest::OnCompleted(std::int32_t iHResult, const wbem::SWbemObjectPtr& objWbemErrorObject) {
  WholeBodyTrap(
      [this, iHResult, &objWbemErrorObject] {
        Finish();
        if (iHResult != 0) {
          MsgBox(ListingFailureText(iHResult, DescribeFailure(iHResult, objWbemErrorObject)));
          return;
        }
        if (!outParams_) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        const auto files =
            std::dynamic_pointer_cast<wbem::SWbemObjectSet>(outParams_->Get(QStringLiteral("Files")).object());
        if (!files) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        std::vector<QStringList> rows;
        rows.reserve(static_cast<std::size_t>(files->Count()));
        for (const wbem::SWbemObjectPtr& file : *files) {
          rows.push_back({LongToText(ToLong(file->Get(QStringLiteral("Descriptor")))),
                          ToText(file->Get(QStringLiteral("Type"))), ToText(file->Get(QStringLiteral("Target")))});
        }
        auto* window = new DetailWindow(OpenFilesTitle(name_, handle_),
                                        {QStringLiteral("Descriptor"), QStringLiteral("Type"), QStringLiteral("Target")},
                                        owner_.data());
        window->SetRows(rows);
        window->show();
      },
      [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
}

void OpenFilesRequest::OnDeadline() {
  WholeBodyTrap(
      [this] {
        Finish();
        MsgBox(ListingFailureText(wbem::E_CALL_CANCELLED,
                                  QStringLiteral("Call cancelled: the open files of process %1 were not read within %2 "
                                                 "seconds")
                                      .arg(DigitStringToText(handle_),
                                           LongToText(static_cast<std::int32_t>(kDeadline.count() / 1000)))));
      },
      [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
}

// Once: the sink is released (an answer after the deadline reaches nobody) and the request goes.
void OpenFilesRequest::Finish() {
  deadline_.stop();
  if (sink_) sink_->Cancel();
  sink_.reset();
  deleteLater();
}

}  // namespace kestrow
