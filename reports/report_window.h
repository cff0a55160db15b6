#pragma once
// What a report may use of the window it reports in: the two lists, the heading, the threshold
// the user typed, the busy state, the connection point and the window-level state. The window
// implements it and owns the reports; a report holds it for as long as it lives.
//
// Failures are shown with MsgBox (app/controls/message_box.h), which needs no window.

#include "app/controls/list_view.h"
#include "management/service/service_locator.h"
#include "reports/report_state.h"

#include <QListWidget>
#include <QString>

#include <functional>

namespace kestrow {

class ReportWindow {
 public:
  ReportWindow(const ReportWindow&) = delete;
  ReportWindow& operator=(const ReportWindow&) = delete;

  // The disk checks' list: one line per disk low on space.
  virtual QListWidget& ReportLines() = 0;
  // The process list: one row per process. Its context menu holds the process list's entries.
  virtual ListViewControl& ProcessView() = 0;
  // The heading above both lists; it fits its new text.
  virtual void SetHeading(const QString& text) = 0;
  // The free-space threshold as the user typed it, in megabytes.
  virtual QString MinSizeText() const = 0;
  // Hourglass on the window and the whole screen, window disabled; and back, with the keyboard
  // focus where it was.
  virtual void EnterBusyState() = 0;
  virtual void LeaveBusyState() = 0;
  // Where a report connects to the management service; null when the window was given none.
  virtual wbem::ServiceLocator* Locator() const = 0;
  virtual ReportState& State() = 0;
  // Runs the window's events (painting, timers, a screen reader's questions) until reading the
  // figures of `set` no longer waits (SWbemServices::NotifyWhenRead), so that a handler then walks
  // the set without holding the window's thread. Called in the busy state: input made meanwhile is
  // dropped, no report starts, and a close of the window asked for meanwhile is carried out once
  // the running handler has returned. Raises what NotifyWhenRead raises.
  virtual void WaitForFigures(wbem::SWbemServices& services, const wbem::SWbemObjectSetPtr& set) = 0;
  // Runs `call` (a synchronous call of the service, which may wait for drives up to its deadline)
  // on a thread of its own and the window's events meanwhile, as WaitForFigures does; returns once
  // it has returned, raising what it raised. Where no thread can be had it runs here.
  virtual void RunWhileWaiting(const std::function<void()>& call) = 0;

 protected:
  ReportWindow() = default;
  ~ReportWindow() = default;
};

}  // namespace kestrow
