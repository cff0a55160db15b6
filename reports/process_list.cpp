// "Get &Processes": an asynchronous listing of Win32_process, one list-view row per delivered
// object, and the completion that shows the rows in the sort the user chose and gives the window
// back.
//
// A failure in these handlers does not end the program. A failure in the click handler is shown at
// once and gives the window back; a failing row keeps what it had filled, the listing goes on,
// and the first such failure is shown once, when the listing completes.

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/controls/message_box.h"
#include "app/runtime/protection.h"
#include "management/object_model/result_codes.h"
#include "reports/process_cells.h"
#include "reports/process_list.h"

#include <QPointer>

#include <array>
#include <optional>
#include <utility>

namespace kestrow {
namespace {

struct ProcessColumn {
  const char16_t* header;
  float widthTwips;
};

// The name sorts as text; the other cells are set with the number they show, which they sort by
// ("9 K" before "10 K").
constexpr std::array<ProcessColumn, 7> kProcessColumns{{
    {u"Name", 2300},
    {u"PID", 900},
    {u"Priority", 700},
    {u"Working Set", 1100},
    {u"Page Faults", 1100},
    {u"# Threads", 1100},
    {u"# Handles", 1100},
}};

// The text for a code whose completion brings no description of its own. A listing the program
// stops (a new listing, Exit, closing) ends with no completion at all, so there is no "cancelled"
// here.
QString DescribeResult(std::int32_t code) {
  switch (code) {
    case wbem::E_FAILED: return QStringLiteral("Generic failure");
    case wbem::E_NOT_FOUND: return QStringLiteral("Not found");
    case wbem::E_ACCESS_DENIED: return QStringLiteral("Access denied");
    case wbem::E_PROVIDER_FAILURE: return QStringLiteral("Provider failure");
    case wbem::E_TYPE_MISMATCH: return QStringLiteral("Type mismatch");
    case wbem::E_OUT_OF_MEMORY: return QStringLiteral("Out of memory");
    case wbem::E_INVALID_PARAMETER: return QStringLiteral("Invalid parameter");
    case wbem::E_NOT_SUPPORTED: return QStringLiteral("Not supported");
    case wbem::E_INVALID_CLASS: return QStringLiteral("Invalid class");
    default: return QStringLiteral("The listing failed");
  }
}

}  // namespace

QString ListingFailureText(std::int32_t code, const QString& description) {
  return QStringLiteral("Error: ") + description + QStringLiteral(" [0x") + Hex(code) + QStringLiteral("]");
}

// What the service says went wrong: the error object's description when it has one, the text
// for the code otherwise.
QString DescribeFailure(std::int32_t code, const wbem::SWbemObjectPtr& errorObject) {
  if (errorObject && errorObject->Has(QStringLiteral("Description"))) {
    const Variant description = errorObject->Get(QStringLiteral("Description"));
    if (!description.isNull()) {
      QString text = ToText(description);
      if (!text.isEmpty()) return text;
    }
  }
  return DescribeResult(code);
}

namespace {

void SetNumberCell(ListItem& row, std::int16_t index, const NumberCell& cell) {
  row.SetSubItem(index, cell.text, cell.key);
}

}  // namespace

void ProcessList::GetProcesses() {
  WholeBodyTrap(
      [this] {
        ReportState& state = window_.State();
        ListViewControl& rows = window_.ProcessView();
        window_.SetHeading(QStringLiteral("Win32 Processes currently running:"));
        window_.EnterBusyState();
        window_.ReportLines().setVisible(false);
        rows.setVisible(true);
        rows.ColumnHeaders().Clear();
        rows.ListItems().Clear();
        unendable_.clear();
        ReleaseCalls();  // their rows are gone
        InitProcessColumns();

        updates_->ListingStarted();
        pendingListingFailure_.clear();
        state.m_evtServicesSink = std::make_shared<wbem::SWbemSink>();
        ConnectSinkEvents();

        wbem::ServiceLocator* const locator = window_.Locator();
        if (!locator) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        state.m_objServicesAsync = locator->Connect(QStringLiteral("winmgmts:{impersonationLevel=impersonate,(Debug)}"));
        state.m_objServicesAsync->InstancesOfAsync(state.m_evtServicesSink, QStringLiteral("Win32_process"), 0);
      },
      [this] {
        window_.LeaveBusyState();
        MsgBox(ListingFailureText(Err().Number, Err().Description));
      });
}

void ProcessList::InitProcessColumns() {
  for (const ProcessColumn& column : kProcessColumns) {
    ColumnHeader* header = window_.ProcessView().ColumnHeaders().Add();
    header->SetText(QString::fromUtf16(column.header));
    header->SetWidth(column.widthTwips);
  }
}

void ProcessList::OnObjectReady(const wbem::SWbemObjectPtr& Process,
                                [[maybe_unused]] const Variant& objWbemAsyncContext) {
  WholeBodyTrap(
      [this, &Process] {
        if (!Process) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        const Variant name = Process->Get(QStringLiteral("Name"));
        ListItem row = window_.ProcessView().ListItems().Add(QString(), name);

        SetNumberCell(row, 1, PidCell(Process->Get(QStringLiteral("Handle"))));
        SetNumberCell(row, 2, OrZero(Process->Get(QStringLiteral("Priority")), PriorityCell));
        SetNumberCell(row, 3, OrZero(Process->Get(QStringLiteral("WorkingSetSize")), KilobytesCell));
        SetNumberCell(row, 4, OrZero(Process->Get(QStringLiteral("PageFaults")), CountCell));
        SetNumberCell(row, 5, OrZero(Process->Get(QStringLiteral("ThreadCount")), CountCell));
        SetNumberCell(row, 6, OrZero(Process->Get(QStringLiteral("HandleCount")), CountCell));
        // Which process the row is, for ending it: its PID, and its start, in case the PID is reused.
        const QString tag = kestrow::ProcessRowTag(*Process);
        row.SetTag(tag);
        NoteWhetherEndable(tag, *Process);
      },
      [this] {
        if (pendingListingFailure_.isEmpty()) {
          pendingListingFailure_ = ListingFailureText(Err().Number, Err().Description);
        }
      });
}

void ProcessList::OnCompleted(std::int32_t iHResult, const wbem::SWbemObjectPtr& objWbemErrorObject,
                              [[maybe_unused]] const Variant& objWbemAsyncContext) {
  WholeBodyTrap(
      [this, iHResult, &objWbemErrorObject] {
        window_.ProcessView().SortAsChosen();  // the rows came in the service's order
        window_.LeaveBusyState();
        updates_->ListingCompleted();
        if (iHResult != 0) MsgBox(ListingFailureText(iHResult, DescribeFailure(iHResult, objWbemErrorObject)));
        if (!pendingListingFailure_.isEmpty()) MsgBox(std::exchange(pendingListingFailure_, QString()));
      },
      [this] {
        window_.LeaveBusyState();
        updates_->ListingCompleted();
      });
}

void ProcessList::ConnectSinkEvents() {
  const wbem::SWbemSinkPtr& current = window_.State().m_evtServicesSink;
  if (!current) return;
  wbem::SWbemSink* const sink = current.get();
  const QPointer<ProcessList> list(this);
  // The list, while the window-level state still holds `sink`; the caller keeps the sink alive
  // for the handler.
  auto connected = [list, sink](wbem::SWbemSinkPtr& keep) -> ProcessList* {
    ProcessList* l = list.data();
    if (l == nullptr || l->window_.State().m_evtServicesSink.get() != sink) return nullptr;
    keep = l->window_.State().m_evtServicesSink;
    return l;
  };
  sink->OnObjectReady = [connected](const wbem::SWbemObjectPtr& objWbemObject, const Variant& objWbemAsyncContext) {
    wbem::SWbemSinkPtr keep;
    if (ProcessList* l = connected(keep)) l->OnObjectReady(objWbemObject, objWbemAsyncContext);
  };
  sink->OnCompleted = [connected](std::int32_t iHResult, const wbem::SWbemObjectPtr& objWbemErrorObject,
                                  const Variant& objWbemAsyncContext) {
    wbem::SWbemSinkPtr keep;
    if (ProcessList* l = connected(keep)) l->OnCompleted(iHResult, objWbemErrorObject, objWbemAsyncContext);
  };
}

}  // namespace kestrow
