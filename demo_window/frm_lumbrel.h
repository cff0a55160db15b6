#pragma once
// The demo window: nine controls, the window-level state the reports share, and the handlers.
// The report handlers are members too; they live in reports/.

#include "app/list_view.h"
#include "app/variant.h"
#include "management/service_locator.h"
#include "management/swbem_object.h"
#include "management/swbem_services.h"
#include "management/swbem_sink.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace kestrow {

class frmLumbrel final : public QWidget {
  Q_OBJECT

 public:
  // Creates the controls, then runs the load handler. The caller shows the window.
  explicit frmLumbrel(std::shared_ptr<wbem::ServiceLocator> locator, QWidget* parent = nullptr);
  ~frmLumbrel() override;

  // Controls, in tab order.
  QListWidget* List1 = nullptr;
  QLabel* Label1 = nullptr;
  QPushButton* cmdExit = nullptr;
  QPushButton* cmdCheckDiskQuery = nullptr;
  QPushButton* cmdCheckDiskEnum = nullptr;
  QLineEdit* txtMinSize = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* cmdGetProcesses = nullptr;
  ListViewControl* ListView = nullptr;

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

  // The busy state: hourglass on the window and the whole screen, window disabled.
  void EnterBusyState();
  void LeaveBusyState();

  // Shared by the disk checks.
  void ReadMinSize();
  void ShowDiskHeading();
  QString FormatDiskLine(const Variant& deviceId, const Variant& volumeName, double freeBytes) const;
  void ReportDiskCheckError();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void InitProcessColumns();
  void CreateControls();
  // Connects the sink held in m_evtServicesSink to this window's handlers.
  void ConnectSinkEvents();

  std::shared_ptr<wbem::ServiceLocator> locator_;
  QSize lastFrameSize_;
  // A failure inside a process-list handler that is reported once the listing completes.
  QString pendingListingFailure_;
};

}  // namespace kestrow
