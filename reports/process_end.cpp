// "End Process" and "Kill Process" on the process list: the selected row's process, asked for by
// its PID and the start time it was listed with, ended by the management service's worker
// (Win32_Process.Terminate); its row goes once the process has exited.
//
// A failure is shown in the window's failure box and changes nothing, except that a row whose
// process has ended, or whose PID another process has taken since, goes: it was stale. A zombie
// keeps its row (it is listed until its parent collects it). PID 1 and kernel threads, which no
// signal ends, are not offered to be ended.

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/controls/message_box.h"
#include "app/runtime/protection.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/process_descriptor.h"
#include "reports/process_exit_watch.h"
#include "reports/process_cells.h"
#include "reports/process_list.h"
#include "reports/process_method_call.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>

#include <tuple>

namespace kestrow {
namespace {

struct EndKind {
  std::int32_t signal;
  const char16_t* question;  // %1 the process's name, %2 its PID
};

constexpr EndKind kEnd{wbem::terminate_signal::End, u"End the process \"%1\" (PID %2)?"};
constexpr EndKind kKill{wbem::terminate_signal::Kill,
                        u"Kill the process \"%1\" (PID %2)? It ends at once, without a chance to save its work."};

}  // namespace

// A row's tag: the Handle, a space, the StartTime (digits, or nothing when it is not known).
QString ProcessList::ProcessRowTag(const QString& handle, const QString& startTime) {
  return kestrow::ProcessRowTag(handle, startTime);
}

ProcessList::TaggedProcess ProcessList::FromRowTag(const QString& tag) {
  const qsizetype space = tag.lastIndexOf(u' ');
  if (space < 0) return {tag, QString()};
  return {tag.left(space), tag.mid(space + 1)};
}

ProcessList::ProcessList(ReportWindow& window) : window_(window) {
  AddProcessActions();
  updates_ = std::make_unique<ProcessUpdates>(window_);
  updates_->SetRowAdded([this](const QString& tag, const wbem::SWbemObject& process) { NoteWhetherEndable(tag, process); });
}

ProcessList::~ProcessList() = default;

void ProcessList::StopUpdates() { updates_->Stop(); }

void ProcessList::AddProcessActions() {
  ListViewControl& view = window_.ProcessView();
  // Enabled while one row is selected. Clearing or removing rows forgets the selection without
  // a selection signal, so the model's changes are followed too.
  connect(view.selectionModel(), &QItemSelectionModel::selectionChanged, this, &ProcessList::FollowSelection);
  connect(view.model(), &QAbstractItemModel::modelReset, this, &ProcessList::FollowSelection);
  connect(view.model(), &QAbstractItemModel::rowsRemoved, this, &ProcessList::FollowSelection);

  auto* separator = new QAction(&view);
  separator->setSeparator(true);
  view.addAction(separator);
  for (const auto& [text, keys, tip, handler] :
       {std::tuple{QStringLiteral("&End Process"), QKeySequence(Qt::Key_Delete),
                   QStringLiteral("Asks the selected process to end"), &ProcessList::EndProcess},
        std::tuple{QStringLiteral("&Kill Process"), QKeySequence(Qt::SHIFT | Qt::Key_Delete),
                   QStringLiteral("Ends the selected process at once"), &ProcessList::KillProcess}}) {
    endActions_.push_back({AddRowAction(text, keys, tip, handler), tip});
  }
  AddSignalActions();

  auto* detailsSeparator = new QAction(&view);
  detailsSeparator->setSeparator(true);
  view.addAction(detailsSeparator);
  AddPriorityMenu();
  QAction* properties = AddRowAction(QStringLiteral("&Properties"), QKeySequence(Qt::ALT | Qt::Key_Return),
                                     QStringLiteral("Shows everything known of the selected process (Alt+Return)"),
                                     &ProcessList::ShowProperties);
  properties->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Return), QKeySequence(Qt::ALT | Qt::Key_Enter)});
  AddOpenFilesAction();
}

void ProcessList::NoteWhetherEndable(const QString& rowTag, const wbem::SWbemObject& process) {
  const TaggedProcess tagged = FromRowTag(rowTag);
  const QString kernelThread = QStringLiteral("KernelThread");
  const Variant kernel = process.Has(kernelThread) ? process.Get(kernelThread) : Variant::null();
  if (tagged.handle == QStringLiteral("1")) {
    unendable_.insert(rowTag, QStringLiteral("PID 1 is the system's first process: a signal does not end it"));
  } else if (kernel.kind() == VariantKind::Boolean && kernel.booleanValue()) {
    unendable_.insert(rowTag, QStringLiteral("A kernel thread: a signal does not end it"));
  }
}

std::optional<ListItem> ProcessList::SelectedRow() const {
  ListViewControl& view = window_.ProcessView();
  const QModelIndexList selected = view.selectionModel()->selectedRows();
  if (selected.size() != 1) return std::nullopt;
  return view.ListItems().Item(selected.front().row() + 1);
}

QAction* ProcessList::AddRowAction(const QString& text, const QKeySequence& keys, const QString& tip,
                                   void (ProcessList::*handler)()) {
  ListViewControl& view = window_.ProcessView();
  auto* action = new QAction(text, &view);
  action->setShortcut(keys);
  action->setShortcutContext(Qt::WidgetShortcut);
  action->setToolTip(tip);
  action->setStatusTip(tip);
  action->setWhatsThis(tip);
  view.addAction(action);
  connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
  rowActions_.push_back(action);
  FollowSelection();
  return action;
}

void ProcessList::FollowSelection() {
  ListViewControl& view = window_.ProcessView();
  const QItemSelectionModel* selection = view.selectionModel();
  const QModelIndexList rows = selection != nullptr ? selection->selectedRows() : QModelIndexList();
  const bool one = rows.size() == 1;
  for (QAction* action : rowActions_) {
    // A submenu's entry follows its menu, which would enable it again with the window.
    if (QMenu* menu = action->menu()) menu->setEnabled(one);
    action->setEnabled(one);
  }
  // What no signal ends is not offered to be ended; the entries' tips, which a screen reader
  // also reads, say why.
  const QString why = one ? unendable_.value(view.ListItems().Item(rows.front().row() + 1).Tag()) : QString();
  for (const EndAction& end : endActions_) {
    const QString& tip = why.isEmpty() ? end.tip : why;
    end.action->setEnabled(one && why.isEmpty());
    end.action->setToolTip(tip);
    end.action->setStatusTip(tip);
    end.action->setWhatsThis(tip);
  }
}

void ProcessList::EndProcess() { EndSelectedProcess(kEnd.signal); }

void ProcessList::KillProcess() { EndSelectedProcess(kKill.signal); }

void ProcessList::EndSelectedProcess(std::int32_t signal) {
  WholeBodyTrap(
      [this, signal] {
        // 1. The selected row, read before the question: rows may go while the box is up.
        const std::optional<ListItem> row = SelectedRow();
        if (!row) return;
        const QString name = row->Text();
        const QString tag = row->Tag();
        const TaggedProcess process = FromRowTag(tag);

        // 2. Ask; Cancel changes nothing.
        const EndKind& kind = signal == kKill.signal ? kKill : kEnd;
        if (!ConfirmBox(QString::fromUtf16(kind.question).arg(name, DigitStringToText(process.handle)))) return;

        // 3. The service ends exactly that process, or says why not.
        const wbem::SWbemObjectPtr in = wbem::SWbemObject::Builder(wbem::ProcessTerminateInSchema())
                                            .Set(QStringLiteral("Signal"), Variant(signal))
                                            .Set(QStringLiteral("StartTime"), process.startTime.isEmpty()
                                                                                  ? Variant::null()
                                                                                  : Variant(process.startTime))
                                            .Build();
        CallOnProcess(tag, QStringLiteral("Terminate"), in, true);
      },
      [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
}

void ProcessList::CallOnProcess(const QString& rowTag, const QString& method, const wbem::SWbemObjectPtr& in,
                                bool mayEnd) {
  ProcessMethodCall::Handlers handlers;
  // 4. A process the call may end: its row goes once it has exited.
  if (mayEnd) handlers.done = [this, rowTag](const wbem::SWbemObjectPtr& out) { RemoveRowOnExit(*out, rowTag); };
  // The service says that process has ended, or its PID is another's now: the row is stale.
  handlers.gone = [this, rowTag] { RemoveRowOf(rowTag); };
  ProcessMethodCall::Start(window_.State().m_objServices, FromRowTag(rowTag).handle, method, in, std::move(handlers),
                           this);
}

void ProcessList::ReleaseCalls() { ProcessMethodCall::ReleaseAll(this); }

void ProcessList::ProcessExited(const QString& rowTag) {
  WholeBodyTrap([this, &rowTag] { RemoveRowOf(rowTag); },
                [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
}

void ProcessList::RemoveRowOf(const QString& rowTag) {
  ListItems& rows = window_.ProcessView().ListItems();
  for (int i = 1; i <= rows.Count(); ++i) {
    if (rows.Item(i).Tag() == rowTag) {
      rows.Remove(i);
      return;
    }
  }
}

void ProcessList::RemoveRowOnExit(const wbem::SWbemObject& out, const QString& rowTag) {
  auto descriptor =
      std::dynamic_pointer_cast<wbem::ProcessDescriptor>(out.Get(QStringLiteral("ProcessDescriptor")).object());
  if (!descriptor || window_.Locator() == nullptr) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
  const QPointer<ProcessList> list(this);
  new ProcessExitWatch(std::move(descriptor), window_.Locator()->dispatcher(),
                       [list, rowTag] {
                         if (ProcessList* const alive = list.data()) alive->ProcessExited(rowTag);
                       },
                       &window_.ProcessView());
}

}  // namespace kestrow
