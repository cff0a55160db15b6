#pragma once
// The demo window over this machine's real providers and the Qt dispatcher, with message boxes
// recorded instead of shown.

#include "app/controls/message_box.h"
#include "app/runtime/qt_event_dispatcher.h"
#include "demo_window/frm_lumbrel.h"
#include "management/providers/machine_providers.h"
#include "management/service/service_locator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <memory>

namespace kestrow::testing {

class MachineWindow {
 public:
  MachineWindow()
      : dispatcher_(std::make_shared<QtEventDispatcher>()),
        locator_(std::make_shared<wbem::ServiceLocator>(wbem::MachineProviders(), dispatcher_)) {
    previous_ = SetMessageBoxPresenter([this](const QString& text) { messages.push_back(text); });
    window = std::make_unique<frmLumbrel>(locator_);
    window->show();
  }
  ~MachineWindow() {
    window.reset();
    SetMessageBoxPresenter(std::move(previous_));
  }
  MachineWindow(const MachineWindow&) = delete;
  MachineWindow& operator=(const MachineWindow&) = delete;

  QStringList Lines() const {
    QStringList lines;
    for (int i = 0; i < window->List1->count(); ++i) lines << window->List1->item(i)->text();
    return lines;
  }

  // Clicks "Get Processes" and runs the event loop until the window is given back.
  bool ListProcesses() {
    window->cmdGetProcesses_Click();
    QElapsedTimer timer;
    timer.start();
    while (!window->isEnabled() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return window->isEnabled();
  }

  std::unique_ptr<frmLumbrel> window;
  QStringList messages;

 private:
  std::shared_ptr<QtEventDispatcher> dispatcher_;
  std::shared_ptr<wbem::ServiceLocator> locator_;
  MessageBoxPresenter previous_;
};

// Whether `lines` hold a line of a disk check for the drive at `mountPoint`.
inline bool HasLineFor(const QStringList& lines, const QString& mountPoint) {
  const QString start = QStringLiteral("Vol ") + mountPoint + QStringLiteral(" [");
  for (const QString& line : lines) {
    if (line.startsWith(start)) return true;
  }
  return false;
}

}  // namespace kestrow::testing
