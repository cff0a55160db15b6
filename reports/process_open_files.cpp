// "Open &Files" on the process list: the selected row's process, asked for by its PID and the
// start time it was listed with; its descriptors come in a window of their own (RequestOpenFiles).

#include "app/controls/message_box.h"
#include "app/runtime/errors.h"
#include "app/runtime/protection.h"
#include "reports/open_files_request.h"
#include "reports/process_list.h"

#include <QKeySequence>
#include <QWidget>

namespace kestrow {

void ProcessList::AddOpenFilesAction() {
  AddRowAction(QStringLiteral("Open &Files"), QKeySequence(),
               QStringLiteral("Lists the files, pipes and sockets the selected process holds open"),
               &ProcessList::OpenFiles);
}

void ProcessList::OpenFiles() {
  WholeBodyTrap(
      [this] {
        const std::optional<ListItem> row = SelectedRow();
        if (!row) return;
        const TaggedProcess process = FromRowTag(row->Tag());
        const wbem::SWbemServicesPtr services = window_.State().m_objServices;
        if (!services) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        // A child of the list view, not of the list: a relisting lets the list's method calls go,
        // while an Open Files window asked for stays asked for until the main window goes.
        RequestOpenFiles(services, row->Text(), process.handle, process.startTime, window_.ProcessView().window(),
                         &window_.ProcessView());
      },
      [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
}

}  // namespace kestrow
