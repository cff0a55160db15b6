/*
 * Builds the input of a process's OpenFiles method and hands it, with one handler for the answer
 * and one for the deadline, to ProcessMethodCall. The answer's Files set becomes rows of text in a
 * new DetailWindow; a passed deadline becomes a message box. The handlers can run after
 * RequestOpenFiles has returned, so they hold copies of the name and handle and no references to
 * its parameters.
 */
#include "reports/open_files_request.h"

#include "app/controls/detail_window.h"
#include "app/controls/message_box.h"
#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/result_codes.h"
#include "management/object_model/swbem_object_set.h"
#include "reports/process_list.h"
#include "reports/process_method_call.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace kestrow {

QString OpenFilesTitle(const QString& name, const QString& handle) {
  return QStringLiteral("Open files of \"%1\" (PID %2)").arg(name, DigitStringToText(handle));
}

void RequestOpenFiles(const wbem::SWbemServicesPtr& services, const QString& name, const QString& handle,
                      const QString& startTime, QWidget* owner, QObject* parent) {
  // An empty start time means it is not known and goes to the service as Null, not as an empty
  // text.
  const wbem::SWbemObjectPtr in =
      wbem::SWbemObject::Builder(wbem::ProcessOpenFilesInSchema())
          .Set(QStringLiteral("StartTime"), startTime.isEmpty() ? Variant::null() : Variant(startTime))
          .Build();
  ProcessMethodCall::Handlers handlers;
  // The QPointer turns null if the owner is destroyed before the answer comes, so the new window
  // then gets a null owner and not a dangling pointer.
  handlers.done = [name, handle, owner = QPointer<QWidget>(owner)](const wbem::SWbemObjectPtr& out) {
    // The cast gives null for an object of another class as well as for no object; either raises
    // before a window is made.
    const auto files = std::dynamic_pointer_cast<wbem::SWbemObjectSet>(out->Get(QStringLiteral("Files")).object());
    if (!files) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
    std::vector<QStringList> rows;
    rows.reserve(static_cast<std::size_t>(files->Count()));
    for (const wbem::SWbemObjectPtr& file : *files) {
      // The three texts must stay in the order of the headings given to DetailWindow below. A
      // value that fails to convert raises here, before the window exists.
      rows.push_back({LongToText(ToLong(file->Get(QStringLiteral("Descriptor")))),
                      ToText(file->Get(QStringLiteral("Type"))), ToText(file->Get(QStringLiteral("Target")))});
    }
    auto* window = new DetailWindow(OpenFilesTitle(name, handle),
                                    {QStringLiteral("Descriptor"), QStringLiteral("Type"), QStringLiteral("Target")},
                                    owner.data());
    window->SetRows(rows);
    window->show();
  };
  handlers.deadline = kOpenFilesDeadline;
  handlers.timedOut = [handle] {
    // The seconds come from the deadline by whole-number division: 10000 ms reads as 10, and 1500
    // ms would read as 1.
    MsgBox(ListingFailureText(wbem::E_CALL_CANCELLED,
                              QStringLiteral("Call cancelled: the open files of process %1 were not read within %2 "
                                             "seconds")
                                  .arg(DigitStringToText(handle),
                                       LongToText(static_cast<std::int32_t>(kOpenFilesDeadline.count() / 1000)))));
  };
  ProcessMethodCall::Start(services, handle, QStringLiteral("OpenFiles"), in, std::move(handlers), parent);
}

}  // namespace kestrow
