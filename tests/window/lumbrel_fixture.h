#pragma once
// A demo window over scripted providers and a hand-driven dispatcher, with message boxes and
// default reports recorded, so nothing waits for a user and nothing ends the test binary.

#include "app/runtime/errors.h"
#include "demo_window/frm_lumbrel.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/result_codes.h"
#include "management/service/service_locator.h"
#include "tests/support/default_report_recorder.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/message_recorder.h"
#include "tests/support/scripted_provider.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kestrow::testing {

// A service that refuses every connection.
class RefusingLocator final : public wbem::ServiceLocator {
 public:
  RefusingLocator(wbem::ProviderRegistryPtr providers, std::shared_ptr<EventDispatcher> dispatcher)
      : ServiceLocator(std::move(providers), std::move(dispatcher)) {}
  wbem::SWbemServicesPtr Connect(const QString&) override {
    ++attempts;
    Raise(wbem::E_ACCESS_DENIED, QStringLiteral("Access denied"));
  }
  int attempts = 0;
};

class LumbrelTest : public ::testing::Test {
 protected:
  LumbrelTest()
      : dispatcher_(std::make_shared<ManualDispatcher>()),
        disks_(std::make_shared<ScriptedProvider>(wbem::LogicalDiskSchema())),
        processes_(std::make_shared<ScriptedProvider>(wbem::ProcessSchema())),
        registry_(RegistryOf({disks_, processes_})),
        locator_(std::make_shared<wbem::ServiceLocator>(registry_, dispatcher_)) {}

  ~LumbrelTest() override {
    window_.reset();
    while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
  }

  // Creates the window (its load handler runs), shows it and waits until it is active.
  frmLumbrel& Open(std::shared_ptr<wbem::ServiceLocator> locator = nullptr) {
    window_ = std::make_unique<frmLumbrel>(locator ? std::move(locator) : locator_);
    window_->show();
    window_->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    return *window_;
  }

  std::shared_ptr<ManualDispatcher> dispatcher_;
  std::shared_ptr<ScriptedProvider> disks_;
  std::shared_ptr<ScriptedProvider> processes_;
  wbem::ProviderRegistryPtr registry_;
  std::shared_ptr<wbem::ServiceLocator> locator_;
  MessageRecorder boxes_;
  DefaultReportRecorder defaultReports_;
  std::unique_ptr<frmLumbrel> window_;
};

}  // namespace kestrow::testing
