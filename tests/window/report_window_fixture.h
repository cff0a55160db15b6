#pragma once
// A demo window over scripted providers, with every message box recorded instead of shown.

#include "app/runtime/errors.h"
#include "app/controls/message_box.h"
#include "demo_window/frm_lumbrel.h"
#include "management/object_model/cim_classes.h"
#include "management/service/service_locator.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/scripted_provider.h"

#include <QApplication>
#include <QCursor>
#include <QSet>
#include <QStringList>

#include <memory>
#include <vector>

namespace kestrow::testing::reports {

// Whether the window is in the busy state (hourglass on the window and the screen, disabled) or
// fully out of it (default pointers, enabled). A half-way state is neither.
inline bool IsBusy(const QWidget& window) {
  const QCursor* screen = QApplication::overrideCursor();
  return !window.isEnabled() && screen != nullptr && screen->shape() == Qt::WaitCursor &&
         window.cursor().shape() == Qt::WaitCursor;
}
inline bool IsIdle(const QWidget& window) {
  return window.isEnabled() && QApplication::overrideCursor() == nullptr && window.cursor().shape() == Qt::ArrowCursor;
}

// A locator that can refuse chosen monikers, as a service that cannot be reached does.
class RefusingLocator final : public wbem::ServiceLocator {
 public:
  using ServiceLocator::ServiceLocator;
  wbem::SWbemServicesPtr Connect(const QString& moniker) override {
    if (refused.contains(moniker)) Raise(refusalCode, refusalDescription);
    return ServiceLocator::Connect(moniker);
  }
  // Connections opened from now on serve these providers instead.
  void UseProviders(wbem::ProviderRegistryPtr providers) { providers_ = std::move(providers); }
  QSet<QString> refused;
  std::int32_t refusalCode = static_cast<std::int32_t>(0x80041003u);
  QString refusalDescription = QStringLiteral("Access denied");
};

struct ShownMessage {
  QString text;
  bool windowBusy = false;  // the busy state was still on while the box was up
  bool windowIdle = false;  // the window had been given back before the box went up
};

// Records message boxes for its lifetime; `window` (set once it exists) is inspected at each one.
class MessageRecorder {
 public:
  MessageRecorder() {
    previous_ = SetMessageBoxPresenter([this](const QString& text) {
      messages.push_back({text, window != nullptr && IsBusy(*window), window != nullptr && IsIdle(*window)});
    });
  }
  ~MessageRecorder() { SetMessageBoxPresenter(std::move(previous_)); }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  QStringList Texts() const {
    QStringList texts;
    for (const auto& m : messages) texts << m.text;
    return texts;
  }

  const QWidget* window = nullptr;
  std::vector<ShownMessage> messages;

 private:
  MessageBoxPresenter previous_;
};

// Everything a report test needs: providers for both classes, a locator over them, a dispatcher
// the test drives, and the window (created by MakeWindow, so a test can first refuse monikers).
class ReportWindowTest {
 public:
  ReportWindowTest()
      : disks(std::make_shared<ScriptedProvider>(wbem::LogicalDiskSchema())),
        processes(std::make_shared<ScriptedProvider>(wbem::ProcessSchema())),
        dispatcher(std::make_shared<ManualDispatcher>()),
        locator(std::make_shared<RefusingLocator>(RegistryOf({disks, processes}), dispatcher)) {}

  frmLumbrel& MakeWindow() {
    window = std::make_unique<frmLumbrel>(locator);
    recorder.window = window.get();
    window->show();
    return *window;
  }

  static QStringList Lines(const QListWidget& list) {
    QStringList lines;
    for (int i = 0; i < list.count(); ++i) lines << list.item(i)->text();
    return lines;
  }

  std::shared_ptr<ScriptedProvider> disks;
  std::shared_ptr<ScriptedProvider> processes;
  std::shared_ptr<ManualDispatcher> dispatcher;
  std::shared_ptr<RefusingLocator> locator;
  MessageRecorder recorder;
  std::unique_ptr<frmLumbrel> window;
};

}  // namespace kestrow::testing::reports

// Readable failure output for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
