#include "reports/process_updates.h"

#include "app/controls/message_box.h"
#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/runtime/protection.h"
#include "reports/process_cells.h"
#include "reports/process_list.h"

#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QPointer>

#include <utility>

namespace kestrow {
namespace {

const QString kTip = QStringLiteral("Updates the process list every 2 seconds while it is shown");

QString HandleOf(const wbem::SWbemObject& process) { return ToText(process.Get(QStringLiteral("Handle"))); }

}  // namespace

ProcessUpdates::ProcessUpdates(ReportWindow& window, std::chrono::milliseconds period) : window_(window) {
  ListViewControl& view = window_.ProcessView();
  auto* separator = new QAction(&view);
  separator->setSeparator(true);
  view.addAction(separator);
  action_ = new QAction(QStringLiteral("Keep &Up to Date"), &view);
  action_->setCheckable(true);
  action_->setChecked(false);
  action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
  action_->setShortcutContext(Qt::WidgetShortcut);
  action_->setToolTip(kTip);
  action_->setStatusTip(kTip);
  action_->setWhatsThis(kTip);
  view.addAction(action_);
  connect(action_, &QAction::toggled, this, &ProcessUpdates::Toggled);

  timer_.setInterval(period);
  connect(&timer_, &QTimer::timeout, this, &ProcessUpdates::UpdateNow);
  // A disk check hides the list: updates stop until the next listing.
  view.installEventFilter(this);
  // The rows of a new listing are not the ones the tags were learnt from.
  connect(view.model(), &QAbstractItemModel::modelReset, this, [this] {
    tagOfHandle_.clear();
    tagsKnown_ = false;
  });
}

ProcessUpdates::~ProcessUpdates() { EndUpdate(); }

void ProcessUpdates::Toggled(bool checked) {
  if (checked) {
    timer_.start();
  } else {
    timer_.stop();
    EndUpdate();
  }
}

void ProcessUpdates::ListingStarted() {
  EndUpdate();
  refresher_.reset();
  waiting_ = true;
}

void ProcessUpdates::ListingCompleted() {
  WholeBodyTrap(
      [this] {
        refresher_.reset();
        const wbem::SWbemServicesPtr& services = window_.State().m_objServicesAsync;
        if (services) refresher_ = services->CreateRefresher(QStringLiteral("Win32_process"));
        waiting_ = false;
      },
      [this] {
        // Without a refresher nothing can be updated; a checked item says so once.
        if (action_->isChecked()) Fail(ListingFailureText(Err().Number, Err().Description));
      });
}

void ProcessUpdates::Stop() {
  timer_.stop();
  EndUpdate();
  refresher_.reset();
  waiting_ = true;
}

bool ProcessUpdates::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide && watched == &window_.ProcessView() && window_.ProcessView().isHidden()) {
    EndUpdate();
    waiting_ = true;
  }
  return QObject::eventFilter(watched, event);
}

void ProcessUpdates::UpdateNow() {
  const ListViewControl& view = window_.ProcessView();
  if (!action_->isChecked()) return;
  // Only a list on screen follows the machine; the window busy with a listing has none to follow.
  if (waiting_ || !refresher_ || !view.isVisible() || !view.window()->isEnabled() || view.window()->isMinimized()) return;
  if (sink_) {
    due_ = true;
    return;
  }
  StartUpdate();
}

void ProcessUpdates::StartUpdate() {
  WholeBodyTrap(
      [this] {
        due_ = false;
        pendingFailure_.clear();
        sink_ = std::make_shared<wbem::SWbemSink>();
        // The events reach this object only while sink_ holds that very sink.
        wbem::SWbemSink* const sink = sink_.get();
        const QPointer<ProcessUpdates> self(this);
        auto connected = [self, sink]() -> ProcessUpdates* {
          ProcessUpdates* u = self.data();
          return u != nullptr && u->sink_.get() == sink ? u : nullptr;
        };
        sink->OnObjectReady = [connected](const wbem::SWbemObjectPtr& process, const Variant&) {
          if (ProcessUpdates* u = connected()) u->OnObjectReady(process);
        };
        sink->OnObjectRemoved = [connected](const wbem::SWbemObjectPtr& process, const Variant&) {
          if (ProcessUpdates* u = connected()) u->OnObjectRemoved(process);
        };
        sink->OnCompleted = [connected](std::int32_t iHResult, const wbem::SWbemObjectPtr& error, const Variant&) {
          if (ProcessUpdates* u = connected()) u->OnCompleted(iHResult, error);
        };
        refresher_->RefreshAsync(sink_);
      },
      [this] {
        sink_.reset();
        Fail(ListingFailureText(Err().Number, Err().Description));
      });
}

void ProcessUpdates::EndUpdate() {
  sink_.reset();  // cuts off its events, queued ones too, and stops its worker
  due_ = false;
  pendingFailure_.clear();
}

QString ProcessUpdates::ListedTagOf(const QString& handle) {
  if (!tagsKnown_) {
    const ListItems& rows = window_.ProcessView().ListItems();
    tagOfHandle_.clear();
    tagOfHandle_.reserve(rows.Count());
    for (int i = 1; i <= rows.Count(); ++i) {
      const QString tag = rows.Item(i).Tag();
      tagOfHandle_.insert(tag.left(tag.lastIndexOf(u' ')), tag);
    }
    tagsKnown_ = true;
  }
  return tagOfHandle_.value(handle);
}

void ProcessUpdates::OnObjectReady(const wbem::SWbemObjectPtr& process) {
  WholeBodyTrap(
      [this, &process] {
        if (!process) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        ListItems& rows = window_.ProcessView().ListItems();
        const RowContent content = ProcessRow(*process);
        if (std::optional<ListItem> row = rows.FindByTag(content.tag)) {
          row->Update(content);
          return;
        }
        // A new process. One that had its PID before has gone, whether or not that was said.
        const QString handle = HandleOf(*process);
        if (const QString old = ListedTagOf(handle); !old.isEmpty()) {
          if (std::optional<ListItem> gone = rows.FindByTag(old)) rows.Remove(gone->Index());
        }
        rows.AddKeepingSort(content);
        tagOfHandle_.insert(handle, content.tag);
        if (rowAdded_) rowAdded_(content.tag, *process);
      },
      [this] {
        if (pendingFailure_.isEmpty()) pendingFailure_ = ListingFailureText(Err().Number, Err().Description);
      });
}

void ProcessUpdates::OnObjectRemoved(const wbem::SWbemObjectPtr& process) {
  WholeBodyTrap(
      [this, &process] {
        if (!process) Raise(errc::ObjectNotSet, QStringLiteral("Object variable not set"));
        ListItems& rows = window_.ProcessView().ListItems();
        const QString tag = ProcessRowTag(*process);
        if (std::optional<ListItem> row = rows.FindByTag(tag)) rows.Remove(row->Index());
        const QString handle = HandleOf(*process);
        if (tagOfHandle_.value(handle) == tag) tagOfHandle_.remove(handle);
      },
      [this] {
        if (pendingFailure_.isEmpty()) pendingFailure_ = ListingFailureText(Err().Number, Err().Description);
      });
}

void ProcessUpdates::OnCompleted(std::int32_t iHResult, const wbem::SWbemObjectPtr& objWbemErrorObject) {
  WholeBodyTrap(
      [this, iHResult, &objWbemErrorObject] {
        sink_.reset();
        ++completed_;
        QString failure = std::exchange(pendingFailure_, QString());
        if (iHResult != 0) failure = ListingFailureText(iHResult, DescribeFailure(iHResult, objWbemErrorObject));
        if (!failure.isEmpty()) {
          Fail(failure);
          return;
        }
        if (due_) StartUpdate();
      },
      [this] { Fail(ListingFailureText(Err().Number, Err().Description)); });
}

void ProcessUpdates::Fail(const QString& text) {
  // Unchecked first: the box may stay open for long, and no update is to start meanwhile.
  action_->setChecked(false);
  MsgBox(text);
}

}  // namespace kestrow
