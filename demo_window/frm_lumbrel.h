#pragma once
// The demo window: nine controls, the window-level state the reports share, and the handlers.
// It owns the reports (reports/) and is the ReportWindow they report in; the report handlers here
// hand the event on to them.

#include "app/controls/auto_size_label.h"
#include "app/controls/list_view.h"
#include "app/runtime/variant.h"
#include "management/service/service_locator.h"
#include "management/object_model/swbem_object.h"
#include "reports/disk_report.h"
#include "reports/process_list.h"
#include "reports/report_state.h"
#include "reports/report_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMargins>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QEventLoop;

namespace kestrow {

// The window-level state (m_objServices, m_dblMinBytes, m_evtServicesSink, ...) is ReportState's.
class frmLumbrel final : public QWidget, public ReportWindow, public ReportState {
  Q_OBJECT

 public:
  // Creates the controls, then runs the load handler. The caller shows the window.
  explicit frmLumbrel(std::shared_ptr<wbem::ServiceLocator> locator, QWidget* parent = nullptr);
  ~frmLumbrel() override;

  // Controls, in tab order.
  QListWidget* List1 = nullptr;
  AutoSizeLabel* Label1 = nullptr;
  QPushButton* cmdExit = nullptr;
  QPushButton* cmdCheckDiskQuery = nullptr;
  QPushButton* cmdCheckDiskEnum = nullptr;
  QLineEdit* txtMinSize = nullptr;
  AutoSizeLabel* Label2 = nullptr;
  QPushButton* cmdGetProcesses = nullptr;
  ListViewControl* ListView = nullptr;

  // Handlers.
  void cmdExit_Click();
  void Form_Load();
  void cmdGetProcesses_Click();
  void cmdCheckDiskEnum_Click();
  void cmdCheckDiskQuery_Click();
  void Form_Resize();
  void m_evtServicesSink_OnCompleted(std::int32_t iHResult, const wbem::SWbemObjectPtr& objWbemErrorObject,
                                     const Variant& objWbemAsyncContext);
  void m_evtServicesSink_OnObjectReady(const wbem::SWbemObjectPtr& Process, const Variant& objWbemAsyncContext);
  // The process list's entries for the selected row: Delete and Shift+Delete.
  void mnuEndProcess_Click();
  void mnuKillProcess_Click();

  // The busy state: hourglass on the window and the whole screen, window disabled.
  void EnterBusyState() override;
  void LeaveBusyState() override;

  // Shared by the disk checks: the threshold read from txtMinSize, and the heading for it.
  void ReadMinSize();
  void ShowDiskHeading();

  // The process list's report, with its menu entries and updates.
  ProcessList& Processes() { return *processes_; }

  // What the reports use of this window.
  QListWidget& ReportLines() override;
  ListViewControl& ProcessView() override;
  void SetHeading(const QString& text) override;
  QString MinSizeText() const override;
  wbem::ServiceLocator* Locator() const override;
  ReportState& State() override;
  void WaitForFigures(wbem::SWbemServices& services, const wbem::SWbemObjectSetPtr& set) override;
  void RunWhileWaiting(const std::function<void()>& call) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Watches the native window: a frame that a window manager adds later changes the outer size
  // without a resize or move event for the widget.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  // A report button's click: remembers the button (for F5) and where the focus was, then runs
  // the report's handler.
  void RunReport(QPushButton* button, void (frmLumbrel::*handler)());
  // The window's outer size (frame and title bar included), in twips.
  float OuterWidth() const;
  float OuterHeight() const;
  // Runs the window's events until `ready` holds, which a wake-up of the dispatcher sets; `loop`
  // is the nested loop that the wake-up ends.
  void RunEventsUntil(const bool& ready, QEventLoop& loop);
  // Carries out the close asked for while a handler waited.
  void CloseAsAsked();
  // Runs the resize handler and remembers the frame size it ran for.
  void RunResizeHandler();
  // Follows a change of the frame's size: the resize handler runs again, and the first time a
  // window manager's frame is known the start position is fitted onto the screen again.
  void FollowFrame();
  // The frame's widths around the client area (none before a window manager adds one).
  QMargins FrameMargins() const;

  std::shared_ptr<wbem::ServiceLocator> locator_;
  DiskReport disks_{*this};
  // Made with the list view, whose menu it fills.
  std::unique_ptr<ProcessList> processes_;
  QSize lastFrameSize_;
  QPointer<QWindow> watchedHandle_;
  // Where the keyboard focus was when the busy state began; it goes back there afterwards.
  QPointer<QWidget> focusBeforeBusy_;
  // The report button clicked last: F5 clicks it again.
  QPointer<QPushButton> lastReportButton_;
  // Where the focus was when a report button was clicked, while its handler runs.
  QPointer<QWidget> focusAtRequest_;
  // Whether the first showing has fitted the window onto its screen, and the frame it saw then:
  // a window manager adds its frame (a title bar) only after the window is mapped, and the
  // start position is fitted again once, with the frame, the first time that frame is known.
  bool placedOnScreen_ = false;
  QMargins placedWithMargins_;
  bool placedWithFrame_ = false;
  // How many handlers wait for figures, running the window's events meanwhile.
  int waitingForFigures_ = 0;
  // A close asked for while a handler waited: carried out once the handlers have returned
  // (the handler gate's idle listener, 0 for none).
  int deferredClose_ = 0;
};

}  // namespace kestrow
