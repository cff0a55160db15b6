#include "app/errors.h"
#include "app/handler_gate.h"
#include "management/cim_classes.h"
#include "management/result_codes.h"
#include "management/swbem_services.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/scripted_provider.h"

#include "tests/support/error_of.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <chrono>
#include <thread>

namespace kestrow::wbem {
namespace {

using testing::ManualDispatcher;
using testing::ScriptedProvider;

using testing::ErrorOf;

std::shared_ptr<ScriptedProvider> Processes(int count) {
  auto p = std::make_shared<ScriptedProvider>(ProcessSchema());
  for (int i = 1; i <= count; ++i) {
    p->AddRow({{"Handle", QString::number(i)}, {"Name", QStringLiteral("proc%1").arg(i)}, {"ThreadCount", std::int32_t{i}}});
  }
  return p;
}

class ServicesTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualDispatcher> dispatcher_ = std::make_shared<ManualDispatcher>();
};

TEST_F(ServicesTest, InstancesOfWalksTheObjectsInDeliveryOrder) {
  SWbemServices services(testing::RegistryOf({Processes(3)}), dispatcher_);
  const SWbemObjectSetPtr set = services.InstancesOf(QStringLiteral("Win32_process"));
  QStringList names;
  for (const SWbemObjectPtr& object : *set) names << object->Get(QStringLiteral("name")).text();
  EXPECT_EQ(names, QStringList({"proc1", "proc2", "proc3"}));
}

TEST_F(ServicesTest, PropertiesReadByNameWithoutRegardToCase) {
  SWbemServices services(testing::RegistryOf({Processes(1)}), dispatcher_);
  const SWbemObjectPtr object = *services.InstancesOf(QStringLiteral("WIN32_PROCESS"))->begin();
  EXPECT_EQ(object->Get(QStringLiteral("THREADCOUNT")), Variant(std::int32_t{1}));
  EXPECT_TRUE(object->Get(QStringLiteral("Priority")).isNull());  // a property without a value
  EXPECT_EQ(ErrorOf([&] { object->Get(QStringLiteral("Colour")); }), E_NOT_FOUND);
}

TEST_F(ServicesTest, UnknownClassFails) {
  SWbemServices services(testing::RegistryOf({Processes(1)}), dispatcher_);
  EXPECT_EQ(ErrorOf([&] { services.InstancesOf(QStringLiteral("Win32_Nothing")); }), E_INVALID_CLASS);
  auto sink = std::make_shared<SWbemSink>();
  EXPECT_EQ(ErrorOf([&] { services.InstancesOfAsync(sink, QStringLiteral("Win32_Nothing")); }), E_INVALID_CLASS);
}

TEST_F(ServicesTest, AProviderFailureReachesTheCaller) {
  auto provider = Processes(2);
  provider->FailAfter(1, E_ACCESS_DENIED, QStringLiteral("Access denied"));
  SWbemServices services(testing::RegistryOf({provider}), dispatcher_);
  EXPECT_EQ(ErrorOf([&] { services.InstancesOf(QStringLiteral("Win32_Process")); }), E_ACCESS_DENIED);
}

struct Recorded {
  QStringList events;
  std::thread::id thread;
};

void Listen(SWbemSink& sink, Recorded& recorded) {
  sink.OnObjectReady = [&](const SWbemObjectPtr& object, const Variant&) {
    recorded.thread = std::this_thread::get_id();
    recorded.events << object->Get(QStringLiteral("Name")).text();
  };
  sink.OnCompleted = [&](std::int32_t code, const SWbemObjectPtr&, const Variant&) {
    recorded.events << QStringLiteral("completed %1").arg(code);
  };
}

TEST_F(ServicesTest, AsyncEventsArriveInOrderOnTheDispatchingThread) {
  SWbemServices services(testing::RegistryOf({Processes(3)}), dispatcher_);
  auto sink = std::make_shared<SWbemSink>();
  Recorded recorded;
  Listen(*sink, recorded);
  services.InstancesOfAsync(sink, QStringLiteral("Win32_process"));
  ASSERT_TRUE(dispatcher_->WaitForPosted(4));
  dispatcher_->RunPending();
  EXPECT_EQ(recorded.events, QStringList({"proc1", "proc2", "proc3", "completed 0"}));
  EXPECT_EQ(recorded.thread, std::this_thread::get_id());
}

TEST_F(ServicesTest, AFailurePartWayEndsWithItsCodeAfterTheRowsSoFar) {
  auto provider = Processes(3);
  provider->FailAfter(2, E_ACCESS_DENIED, QStringLiteral("Access denied"));
  SWbemServices services(testing::RegistryOf({provider}), dispatcher_);
  auto sink = std::make_shared<SWbemSink>();
  Recorded recorded;
  Listen(*sink, recorded);
  services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  ASSERT_TRUE(dispatcher_->WaitForPosted(3));
  dispatcher_->RunPending();
  EXPECT_EQ(recorded.events, QStringList({"proc1", "proc2", QStringLiteral("completed %1").arg(E_ACCESS_DENIED)}));
}

TEST_F(ServicesTest, EventsWaitWhileAHandlerRuns) {
  SWbemServices services(testing::RegistryOf({Processes(2)}), dispatcher_);
  auto sink = std::make_shared<SWbemSink>();
  Recorded recorded;
  Listen(*sink, recorded);
  services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  ASSERT_TRUE(dispatcher_->WaitForPosted(3));
  {
    HandlerScope running;  // a handler with, say, its message box open
    EXPECT_EQ(dispatcher_->RunPending(), 0);
  }
  EXPECT_EQ(dispatcher_->RunPending(), 3);
  EXPECT_EQ(recorded.events.size(), 3);
}

TEST_F(ServicesTest, ReleasingTheSinkDropsQueuedEventsAndStopsTheWorker) {
  auto provider = Processes(100000);
  testing::Gate released;
  provider->SetBeforeEachRow([&](int row) {
    if (row == 5) released.Wait();
  });
  SWbemServices services(testing::RegistryOf({provider}), dispatcher_);
  auto sink = std::make_shared<SWbemSink>();
  Recorded recorded;
  Listen(*sink, recorded);
  services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  ASSERT_TRUE(dispatcher_->WaitForPosted(5));
  sink.reset();  // released: what is queued is cut off, the worker stops at its next row
  released.Open();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int posted = dispatcher_->PostedTotal();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (dispatcher_->PostedTotal() == posted) break;
    posted = dispatcher_->PostedTotal();
  }
  EXPECT_LE(dispatcher_->PostedTotal(), 7);
  dispatcher_->RunPending();
  EXPECT_TRUE(recorded.events.isEmpty());
}

TEST_F(ServicesTest, ClosingTheConnectionStopsItsListingPromptly) {
  auto provider = Processes(1000000);
  provider->SetBeforeEachRow([](int) { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
  auto sink = std::make_shared<SWbemSink>();
  Recorded recorded;
  Listen(*sink, recorded);
  const auto start = std::chrono::steady_clock::now();
  {
    SWbemServices services(testing::RegistryOf({provider}), dispatcher_);
    services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
    ASSERT_TRUE(dispatcher_->WaitForPosted(10));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  const int posted = dispatcher_->PostedTotal();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(dispatcher_->PostedTotal(), posted);
  // A stopped listing raises no completion, not even a "cancelled" one.
  dispatcher_->RunPending();
  EXPECT_FALSE(recorded.events.isEmpty());
  for (const QString& event : recorded.events) {
    EXPECT_FALSE(event.startsWith(QStringLiteral("completed"))) << event.toStdString();
  }
}

}  // namespace
}  // namespace kestrow::wbem
