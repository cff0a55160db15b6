// "End Process" and "Kill Process" on the process list: the selected row's process, asked for by
// its PID and the start time it was listed with, ended by the management service
// (Win32_Process.Terminate); its row goes once the process has exited.
//
// A failure is shown in the window's failure box and changes nothing: the row stays.

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/controls/message_box.h"
#include "app/runtime/protection.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/object_path.h"
#include "management/object_model/process_descriptor.h"
#include "reports/process_exit_watch.h"
#include "reports/process_list.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QKeySequence>

namespace kestrow {
namespace {

struct EndKind {
  std::int32_t signal;
  const char16_t* question;  // %1 the process's name, %2 its PID
};

constexpr EndKind kEnd{wbem::terminate_signal::End, u"End the process \"%1\" (PID %2)?"};
constexpr EndKind kKill{wbem::terminate_signal::Kill,
                        u"Kill the process \"%1\" (PID %2)? It ends at once, without a chance to save its work."};

// A row's tag: the Handle, a space, the StartTime (digits, or nothing when it is not known).
struct TaggedProcess {
  QString handle;
  QString startTime;
};

TaggedProcess FromTag(const QString& tag) {
  const qsizetype space = tag.lastIndexOf(u' ');
  if (space < 0) return {tag, QString()};
  return {tag.left(space), tag.mid(space + 1)};
}

}  // namespace

QString ProcessList::ProcessRowTag(const QString& handle, const QString& startTime) {
  return handle + u' ' + startTime;
}

ProcessList::ProcessList(ReportWindow& window) : window_(window) { AddProcessActions(); }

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
  AddRowAction(QStringLiteral("&End Process"), QKeySequence(Qt::Key_Delete),
               QStringLiteral("Asks the selected process to end"), &ProcessList::EndProcess);
  AddRowAction(QStringLiteral("&Kill Process"), QKeySequence(Qt::SHIFT | Qt::Key_Delete),
               QStringLiteral("Ends the selected process at once"), &ProcessList::KillProcess);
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
  const QItemSelectionModel* selection = window_.ProcessView().selectionModel();
  const bool one = selection != nullptr && selection->selectedRows().size() == 1;
  for (QAction* action : rowActions_) action->setEnabled(one);
}

void ProcessList::EndProcess() { EndSelectedProcess(kEnd.signal); }

void ProcessList::KillProcess() { EndSelectedProcess(kKill.signal); }

void ProcessList::EndSelectedProcess(std::int32_t signal) {
  WholeBodyTrap(
      [this, signal] {
        // 1. The selected row, read before the question: rows may go while the box is up.
        ListViewControl& view = window_.ProcessView();
        const QModelIndexList selected = view.selectionModel()->selectedRows();
        if (selected.size() != 1) return;
        const ListItem row = view.ListItems().Item(selected.front().row() + 1);
        const QString name = row.Text();
        const QString tag = row.Tag();
        const TaggedProcess process = FromTag(tag);

        // 2. Ask; Cancel changes nothing.
        const EndKind& kind = signal == kKill.signal ? kKill : kEnd;
        if (!ConfirmBox(QString::fromUtf16(kind.question).arg(name, DigitStringToText(process.handle)))) return;

        // 3. The service ends exactly that process, or says why not.
        const wbem::SWbemServicesPtr services = window_.State().m_objServices;
        if (!services) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        const wbem::SWbemObjectPtr in = wbem::SWbemObject::Builder(wbem::ProcessTerminateInSchema())
                                            .Set(QStringLiteral("Signal"), Variant(signal))
                                            .Set(QStringLiteral("StartTime"), process.startTime.isEmpty()
                                                                                  ? Variant::null()
                                                                                  : Variant(process.startTime))
                                            .Build();
        const wbem::SWbemObjectPtr out = services->ExecMethod(
            wbem::FormatObjectPath(QStringLiteral("Win32_Process"), QStringLiteral("Handle"), process.handle),
            QStringLiteral("Terminate"), in);

        // 4. Its row goes once it has exited.
        auto descriptor =
            std::dynamic_pointer_cast<wbem::ProcessDescriptor>(out->Get(QStringLiteral("ProcessDescriptor")).object());
        if (!descriptor) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        new ProcessExitWatch(std::move(descriptor), [this, tag] { ProcessExited(tag); }, this);
      },
      [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
}

void ProcessList::ProcessExited(const QString& rowTag) {
  WholeBodyTrap(
      [this, &rowTag] {
        ListItems& rows = window_.ProcessView().ListItems();
        for (int i = 1; i <= rows.Count(); ++i) {
          if (rows.Item(i).Tag() == rowTag) {
            rows.Remove(i);
            return;
          }
        }
      },
      [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
}

}  // namespace kestrow
