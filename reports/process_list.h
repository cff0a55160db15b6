#pragma once
// "Get &Processes": the process list in the window's list view, filled by an asynchronous
// listing, and the list's menu entries for the selected row (End Process, Kill Process, Change
// Priority, Properties, Stop Process, Continue Process, Send Signal, Open Files).

#include "app/runtime/variant.h"
#include "management/object_model/swbem_object.h"
#include "reports/process_updates.h"
#include "reports/report_window.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QKeySequence;
class QMenu;

namespace kestrow {

struct SignalEntry;

// The text of the window's failure box: "Error: DESCRIPTION [0xCODE]".
QString ListingFailureText(std::int32_t code, const QString& description);
// What a call's completion says went wrong: the error object's description when it has one, a
// text for the code otherwise.
QString DescribeFailure(std::int32_t code, const wbem::SWbemObjectPtr& objWbemErrorObject);

class ProcessList final : public QObject {
  Q_OBJECT

 public:
  // Adds the list's menu entries to the window's list view, which must exist by now.
  explicit ProcessList(ReportWindow& window);
  ~ProcessList() override;

  // The button's handler: starts the listing and returns; the rows arrive through the sink.
  void GetProcesses();
  // The sink's events, on the window's thread.
  void OnObjectReady(const wbem::SWbemObjectPtr& Process, const Variant& objWbemAsyncContext);
  void OnCompleted(std::int32_t iHResult, const wbem::SWbemObjectPtr& objWbemErrorObject,
                   const Variant& objWbemAsyncContext);
  // The menu entries' handlers.
  void EndProcess();
  void KillProcess();
  // "Keep Up to Date", its menu item and its updates.
  ProcessUpdates& Updates() { return *updates_; }
  // The window closes: updates end at once.
  void StopUpdates();
  // Opens a window of every property of the selected row's process, read off the window's thread.
  void ShowProperties();
  // Gives the selected row's process the nice value `nice` (Win32_Process.SetPriority); its row's
  // Priority shows the new value once the change is made.
  void ChangePriority(std::int32_t nice);
  void StopProcess();
  void ContinueProcess();
  void OpenFiles();
  // Releases every method call of the list's entries still running (the window closes, or the
  // list is listed again): nothing more of them arrives.
  void ReleaseCalls();

  // What a process row keeps unseen (its tag): the process's Handle and StartTime.
  static QString ProcessRowTag(const QString& handle, const QString& startTime);
  // A tag read back: the Handle, and the StartTime ("" when it is not known).
  struct TaggedProcess {
    QString handle;
    QString startTime;
  };
  static TaggedProcess FromRowTag(const QString& tag);

 private:
  void InitProcessColumns();
  void AddProcessActions();
  // A menu entry for the selected row: Qt::WidgetShortcut keys, the tip as tooltip, status tip and
  // What's This, and enabled while exactly one row is selected. `handler` runs on triggering.
  QAction* AddRowAction(const QString& text, const QKeySequence& keys, const QString& tip, void (ProcessList::*handler)());
  void FollowSelection();
  // The "Change P&riority" submenu, its choice checked for the selected row as it opens.
  void AddPriorityMenu();
  void CheckCurrentPriority();
  // The selected row when exactly one is selected.
  std::optional<ListItem> SelectedRow() const;
  // Stop Process, Continue Process and the Send Signal submenu.
  void AddSignalActions();
  // Asks the user where the entry says so, then sends the selected row's process the entry's
  // signal (Win32_Process.SendSignal); where the signal may end it, its row goes once it has exited.
  void SignalSelectedProcess(const SignalEntry& entry);
  // Open Files.
  void AddOpenFilesAction();
  // Asks the user, then ends the selected row's process with `signal` (Win32_Process.Terminate);
  // its row goes once the process has exited.
  void EndSelectedProcess(std::int32_t signal);
  // Calls `method` with `in` on the process of the row tagged `rowTag` and returns at once; the
  // row goes when the service finds no such process, and, where `mayEnd`, once it has exited.
  void CallOnProcess(const QString& rowTag, const QString& method, const wbem::SWbemObjectPtr& in, bool mayEnd);
  // Removes the row of the process that has exited, if it is still listed.
  void ProcessExited(const QString& rowTag);
  // Watches the process that a signalling method's out-parameters hold (its ProcessDescriptor),
  // and removes its row, tagged `rowTag`, once it has exited. Raises "Object variable not set"
  // when they hold none.
  void RemoveRowOnExit(const wbem::SWbemObject& out, const QString& rowTag);
  // Removes the row whose tag is `rowTag`, if there is one.
  void RemoveRowOf(const QString& rowTag);
  // Notes whether a signal can end the process of the row tagged `rowTag`.
  void NoteWhetherEndable(const QString& rowTag, const wbem::SWbemObject& process);
  // Connects the sink held in the window-level state to this list's handlers.
  void ConnectSinkEvents();

  ReportWindow& window_;
  // A failure inside a row's handler that is reported once the listing completes.
  QString pendingListingFailure_;
  std::vector<QAction*> rowActions_;  // children of the list view
  std::unique_ptr<ProcessUpdates> updates_;  // its menu item after the row entries
  QMenu* priorityMenu_ = nullptr;     // a child of the list view
  // End Process and Kill Process, with their own tips. They are off for a row whose process no
  // signal ends, and their tips then say why.
  struct EndAction {
    QAction* action;
    QString tip;
  };
  std::vector<EndAction> endActions_;
  // Why no signal ends the process of a row, by the row's tag: PID 1 and kernel threads.
  QHash<QString, QString> unendable_;
};

}  // namespace kestrow
