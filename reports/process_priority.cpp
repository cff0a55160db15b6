// "Change P&riority" on the process list: a submenu of five nice values, the selected row's own
// checked as it opens, each given to the row's process by the service's worker
// (Win32_Process.SetPriority, which refuses a process that is no longer the row's). The row's
// Priority shows the new value once it is made; a change refused is shown in the failure box and
// changes nothing.

#include "app/controls/list_view.h"
#include "app/controls/message_box.h"
#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/runtime/protection.h"
#include "management/object_model/cim_classes.h"
#include "reports/process_list.h"
#include "reports/process_method_call.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

#include <array>
#include <cmath>

namespace kestrow {
namespace {

struct PriorityChoice {
  const char16_t* text;
  std::int32_t nice;
};

constexpr std::array<PriorityChoice, 5> kPriorityChoices{{
    {u"Very &High", -20},
    {u"&High", -5},
    {u"&Normal", 0},
    {u"&Low", 5},
    {u"Very L&ow", 19},
}};

// The Priority column (0-based) and the nice value of a Priority: top's PR is 20 plus the nice
// value for a process not scheduled in real time (PR 0 to 39); a real-time one has none of these.
constexpr int kPriorityColumn = 2;
constexpr std::int32_t kPriorityOfNiceZero = 20;

std::optional<std::int32_t> NiceOfPriority(double priority) {
  if (!std::isfinite(priority) || priority < 0 || priority > 39 || priority != std::floor(priority)) return std::nullopt;
  return static_cast<std::int32_t>(priority) - kPriorityOfNiceZero;
}

// Shows `value` as the Priority of the row tagged `rowTag`, if the row is still there.
void ShowPriority(ListViewControl& view, const QString& rowTag, std::int32_t value) {
  ListItems& rows = view.ListItems();
  for (int i = 1; i <= rows.Count(); ++i) {
    ListItem row = rows.Item(i);
    if (row.Tag() == rowTag) {
      row.SetSubItem(static_cast<std::int16_t>(kPriorityColumn), LongToText(value), value);
      return;
    }
  }
}

}  // namespace

void ProcessList::AddPriorityMenu() {
  ListViewControl& view = window_.ProcessView();
  priorityMenu_ = new QMenu(QStringLiteral("Change P&riority"), &view);
  auto* choices = new QActionGroup(priorityMenu_);
  choices->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (const PriorityChoice& choice : kPriorityChoices) {
    QAction* action = priorityMenu_->addAction(QString::fromUtf16(choice.text));
    action->setCheckable(true);
    action->setData(choice.nice);
    const QString tip = QStringLiteral("Gives the selected process the nice value %1").arg(choice.nice);
    action->setToolTip(tip);
    action->setStatusTip(tip);
    choices->addAction(action);
    const std::int32_t nice = choice.nice;
    connect(action, &QAction::triggered, this, [this, nice] { ChangePriority(nice); });
  }
  connect(priorityMenu_, &QMenu::aboutToShow, this, &ProcessList::CheckCurrentPriority);

  QAction* submenu = priorityMenu_->menuAction();
  const QString tip = QStringLiteral("Changes how much processor time the selected process gets");
  submenu->setToolTip(tip);
  submenu->setStatusTip(tip);
  submenu->setWhatsThis(tip);
  view.addAction(submenu);
  rowActions_.push_back(submenu);
  FollowSelection();
}

void ProcessList::CheckCurrentPriority() {
  std::optional<std::int32_t> nice;
  if (const std::optional<ListItem> row = SelectedRow()) {
    ListViewControl& view = window_.ProcessView();
    const QModelIndexList selected = view.selectionModel()->selectedRows(kPriorityColumn);
    if (selected.size() == 1) {
      const QVariant key = selected.front().data(ListViewControl::SortKeyRole);
      if (key.isValid()) nice = NiceOfPriority(key.toDouble());
    }
  }
  for (QAction* action : priorityMenu_->actions()) action->setChecked(nice && action->data().toInt() == *nice);
}

void ProcessList::ChangePriority(std::int32_t nice) {
  WholeBodyTrap(
      [this, nice] {
        const std::optional<ListItem> row = SelectedRow();
        if (!row) return;
        const QString tag = row->Tag();
        const TaggedProcess process = FromRowTag(tag);
        const wbem::SWbemObjectPtr in =
            wbem::SWbemObject::Builder(wbem::ProcessSetPriorityInSchema())
                .Set(QStringLiteral("Nice"), Variant(nice))
                .Set(QStringLiteral("StartTime"), process.startTime.isEmpty() ? Variant::null() : Variant(process.startTime))
                .Build();
        ProcessMethodCall::Handlers handlers;
        handlers.done = [this, tag](const wbem::SWbemObjectPtr& out) {
          const Variant priority = out->Get(QStringLiteral("Priority"));
          if (!priority.isNull()) ShowPriority(window_.ProcessView(), tag, ToLong(priority));
        };
        ProcessMethodCall::Start(window_.State().m_objServices, process.handle, QStringLiteral("SetPriority"), in,
                                 std::move(handlers), this);
      },
      [] { MsgBox(ListingFailureText(Err().Number, Err().Description)); });
}

}  // namespace kestrow
