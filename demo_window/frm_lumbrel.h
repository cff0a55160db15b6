#pragma once
// The demo window: nine controls, the window-level state the reports share, and the handlers.
// The report handlers are members too; they live in reports/.

#include "app/controls/auto_size_label.h"
#include "app/controls/list_view.h"
#include "app/runtime/variant.h"
#include "management/service/service_locator.h"
#include "management/object_model/swbem_object.h"
#include "management/service/swbem_services.h"
#include "management/object_model/swbem_sink.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <QWidget>

#include <cstdint>
#include <memory>

class QAction;

namespace kestrow {

// The text of the window's failure box: "Error: DESCRIPTION [0xCODE]".
QString ListingFailureText(std::int32_t code, const QString& description);

class frmLumbrel final : public QWidget {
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
  // The process list's entries for the selected row: Delete and Shift+Delete.
  QAction* mnuEndProcess = nullptr;
  QAction* mnuKillProcess = nullptr;

  // Window-level state.
  wbem::SWbemServicesPtr m_objServices;
  wbem::SWbemServicesPtr m_objServicesAsync;
  double m_dblMinBytes = 0;
  double m_dblMinMeg = 0;
  wbem::SWbemSinkPtr m_evtServicesSink;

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
  void mnuEndProcess_Click();
  void mnuKillProcess_Click();

  // What a process row keeps unseen (its tag): the process's Handle and StartTime.
  static QString ProcessRowTag(const QString& handle, const QString& startTime);

  // The busy state: hourglass on the window and the whole screen, window disabled.
  void EnterBusyState();
  void LeaveBusyState();

  // Shared by the disk checks.
  void ReadMinSize();
  void ShowDiskHeading();
  QString FormatDiskLine(const Variant& deviceId, const Variant& volumeName, double freeBytes) const;
  void ReportDiskCheckError();
  // The selection rule: a disk whose free space is known and below the threshold gets its line.
  void AddLineIfLowOnSpace(const wbem::SWbemObject& disk);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Watches the native window: a frame that a window manager adds later changes the outer size
  // without a resize or move event for the widget.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InitProcessColumns();
  void AddProcessActions();
  // Asks the user, then ends the selected row's process with `signal` (Win32_Process.Terminate);
  // its row goes once the process has exited.
  void EndSelectedProcess(std::int32_t signal);
  // Removes the row of the process that has exited, if it is still listed.
  void ProcessExited(const QString& rowTag);
  void CreateControls();
  // A report button's click: remembers the button (for F5) and where the focus was, then runs
  // the report's handler.
  void RunReport(QPushButton* button, void (frmLumbrel::*handler)());
  // Connects the sink held in m_evtServicesSink to this window's handlers.
  void ConnectSinkEvents();
  // The window's outer size (frame and title bar included), in twips.
  float OuterWidth() const;
  float OuterHeight() const;
  // Runs the resize handler and remembers the frame size it ran for.
  void RunResizeHandler();

  std::shared_ptr<wbem::ServiceLocator> locator_;
  QSize lastFrameSize_;
  QPointer<QWindow> watchedHandle_;
  // A failure inside a process-list handler that is reported once the listing completes.
  QString pendingListingFailure_;
  // Where the keyboard focus was when the busy state began; it goes back there afterwards.
  QPointer<QWidget> focusBeforeBusy_;
  // The report button clicked last: F5 clicks it again.
  QPointer<QPushButton> lastReportButton_;
  // Where the focus was when a report button was clicked, while its handler runs.
  QPointer<QWidget> focusAtRequest_;
  // Whether the first showing has fitted the window onto its screen.
  bool placedOnScreen_ = false;
};

}  // namespace kestrow
