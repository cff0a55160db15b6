#pragma once
// "Keep &Up to Date": while it is checked and the process list is on screen, the list follows the
// machine by itself every two seconds. A refresh read off the window's thread hands on only what
// changed since the last one; a process that started gets its row (in the chosen sort), the row of
// one that ended goes, and a changed figure changes its cell alone. What the user has (selection,
// current row, focus, the top row shown, the sort) stays. Updates never pile up: one that is due
// while another runs waits for it. A failed update is reported once, unchecks the item and keeps
// every row.

#include "app/runtime/variant.h"
#include "management/object_model/swbem_object.h"
#include "management/object_model/swbem_sink.h"
#include "management/service/swbem_refresher.h"
#include "reports/report_window.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <cstdint>

class QAction;

namespace kestrow {

class ProcessUpdates final : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kPeriod{2000};

  // Adds the item to the process list's menu (the window's list view, which must exist by now).
  explicit ProcessUpdates(ReportWindow& window, std::chrono::milliseconds period = kPeriod);
  ~ProcessUpdates() override;

  QAction* Action() const { return action_; }

  // A listing begins: a running update ends, and none starts until the listing has completed.
  void ListingStarted();
  // The listing has completed (also with a failure): updates go on from its rows, over its
  // connection, while the item is checked.
  void ListingCompleted();
  // The window closes: a running update ends at once, and none starts again.
  void Stop();
  // What the timer does when an update is due: starts one, if the list is on screen and the item
  // checked, or has it wait for the one running.
  void UpdateNow();

  // Told of each row an update adds, with the process it shows (the list notes what it needs to
  // know of the row's process, as for the rows of a listing).
  void SetRowAdded(std::function<void(const QString& tag, const wbem::SWbemObject& process)> added) {
    rowAdded_ = std::move(added);
  }

  // Whether an update is under way, and how many have completed (for tests and the benchmark).
  bool Updating() const { return sink_ != nullptr; }
  int UpdatesCompleted() const { return completed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void(const QString& tag, const wbem::SWbemObject& process)> rowAdded_;
  void Toggled(bool checked);
  void StartUpdate();
  // Ends the running update, dropping what it has not yet handed on.
  void EndUpdate();
  void OnObjectReady(const wbem::SWbemObjectPtr& process);
  void OnObjectRemoved(const wbem::SWbemObjectPtr& process);
  void OnCompleted(std::int32_t iHResult, const wbem::SWbemObjectPtr& objWbemErrorObject);
  // Unchecks the item and shows the failure.
  void Fail(const QString& text);
  // The tag of the row listed for `handle`, as far as this object knows.
  QString ListedTagOf(const QString& handle);

  ReportWindow& window_;
  QAction* action_ = nullptr;  // a child of the list view
  QTimer timer_;
  wbem::SWbemRefresherPtr refresher_;  // of the latest completed listing
  wbem::SWbemSinkPtr sink_;            // of the running update
  bool waiting_ = true;  // for a listing: none yet, one running, or the list hidden since
  bool due_ = false;     // the next update is due while this one runs
  int completed_ = 0;
  QString pendingFailure_;  // the first failure of a row's handler during this update
  // Which process each handle's row is, so that a process that took over another's PID replaces
  // its row: built from the rows when first needed after a listing, then kept by the updates.
  // Rows ended by other means leave a stale entry, which only names a row that is not there.
  QHash<QString, QString> tagOfHandle_;
  bool tagsKnown_ = false;
};

}  // namespace kestrow
