// The refresher: only differences since the last successful refresh, and a refresh that fails or
// is released leaves the last one to start from.
#include "management/object_model/cim_classes.h"
#include "management/object_model/result_codes.h"
#include "management/service/swbem_refresher.h"
#include "management/service/swbem_services.h"
#include "tests/support/error_of.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/scripted_provider.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace kestrow::wbem {
namespace {

using testing::ManualDispatcher;
using testing::Row;
using testing::ScriptedProvider;

// Handle is the key by which a row is matched from one refresh to the next. The start time has a
// default, so rows differ only in what a test changes on purpose.
Row Process(int pid, const QString& name, std::int32_t threads, const QString& start = QStringLiteral("100")) {
  return {{"Handle", QString::number(pid)}, {"Name", name}, {"ThreadCount", threads}, {"StartTime", start}};
}

// Tests change the provider's rows between refreshes and read the differences as a list of events.
// The events are posted to the dispatcher and run only when the test runs it, so a test decides
// when they arrive.
class RefresherTest : public ::testing::Test {
 protected:
  // One refresh, run to its completion: "+NAME" for each instance ready, "-NAME" for each removed,
  // then "completed CODE".
  QStringList Refresh(SWbemRefresher& refresher) {
    // Held until the completion has run, because releasing a sink drops the events still waiting
    // for it.
    auto sink = std::make_shared<SWbemSink>();
    QStringList events;
    bool completed = false;
    sink->OnObjectReady = [&](const SWbemObjectPtr& object, const Variant&) {
      events << "+" + object->Get(QStringLiteral("Name")).text();
    };
    sink->OnObjectRemoved = [&](const SWbemObjectPtr& object, const Variant&) {
      events << "-" + object->Get(QStringLiteral("Name")).text();
    };
    sink->OnCompleted = [&](std::int32_t code, const SWbemObjectPtr&, const Variant&) {
      events << QStringLiteral("completed %1").arg(code);
      completed = true;
    };
    refresher.RefreshAsync(sink);
    // Waits up to 20 ms for one more post and then runs whatever is there. If the post came before
    // the total was read, the wait merely times out and the event still runs, so none is missed.
    while (!completed) {
      dispatcher_->WaitForPosted(dispatcher_->PostedTotal() + 1, std::chrono::milliseconds(20));
      dispatcher_->RunPending();
    }
    return events;
  }

  std::shared_ptr<ManualDispatcher> dispatcher_ = std::make_shared<ManualDispatcher>();
  std::shared_ptr<ScriptedProvider> provider_ = std::make_shared<ScriptedProvider>(ProcessSchema());
  // Declared last, since it is built from the two members above. It is held by a shared pointer
  // because CreateRefresher raises on a connection that is not.
  SWbemServicesPtr services_ = std::make_shared<SWbemServices>(testing::RegistryOf({provider_}), dispatcher_);
};

// The first refresh has nothing to compare with, so it reports every row.
TEST_F(RefresherTest, HandsOnOnlyWhatStartedChangedOrEnded) {
  provider_->ReplaceRows({Process(1, "init", 1), Process(2, "editor", 3), Process(3, "build", 8)});
  const SWbemRefresherPtr refresher = services_->CreateRefresher(QStringLiteral("Win32_process"));
  EXPECT_FALSE(refresher->HasRefreshed());
  EXPECT_EQ(Refresh(*refresher), QStringList({"+init", "+editor", "+build", "completed 0"}));
  EXPECT_TRUE(refresher->HasRefreshed());
  EXPECT_EQ(Refresh(*refresher), QStringList({"completed 0"}));  // nothing changed

  // Process 1 is the same and stays silent, 2 goes from 3 threads to 4, 3 is gone and 4 is new;
  // removals come after the ready rows.
  provider_->ReplaceRows({Process(1, "init", 1), Process(2, "editor", 4), Process(4, "linker", 1)});
  EXPECT_EQ(Refresh(*refresher), QStringList({"+editor", "+linker", "-build", "completed 0"}));
  EXPECT_EQ(Refresh(*refresher), QStringList({"completed 0"}));
}

TEST_F(RefresherTest, AFailedRefreshLeavesTheLastOneToStartFrom) {
  provider_->ReplaceRows({Process(1, "init", 1), Process(2, "editor", 3)});
  const SWbemRefresherPtr refresher = services_->CreateRefresher(QStringLiteral("Win32_Process"));
  Refresh(*refresher);
  provider_->ReplaceRows({Process(1, "init", 2)});
  // The provider hands over one row and then fails, so the change to init is already reported when
  // the error arrives.
  provider_->FailAfter(1, E_ACCESS_DENIED, QStringLiteral("Access denied"));
  EXPECT_EQ(Refresh(*refresher), QStringList({"+init", QStringLiteral("completed %1").arg(E_ACCESS_DENIED)}));
  provider_->StopFailing();
  // The comparison still starts from the first refresh: init went from 1 thread to 2 and is
  // reported a second time, and only now, with a full listing, can editor be called gone.
  EXPECT_EQ(Refresh(*refresher), QStringList({"+init", "-editor", "completed 0"}));
}

TEST_F(RefresherTest, AReleasedRefreshLeavesTheLastOneToStartFrom) {
  provider_->ReplaceRows({Process(1, "init", 1)});
  const SWbemRefresherPtr refresher = services_->CreateRefresher(QStringLiteral("Win32_Process"));
  Refresh(*refresher);
  provider_->ReplaceRows({Process(1, "init", 2), Process(5, "new", 1)});
  {
    auto sink = std::make_shared<SWbemSink>();
    int events = 0;
    sink->OnObjectReady = [&](const SWbemObjectPtr&, const Variant&) { ++events; };
    sink->OnCompleted = [&](std::int32_t, const SWbemObjectPtr&, const Variant&) { ++events; };
    const int before = dispatcher_->PostedTotal();  // counted before the worker may post
    refresher->RefreshAsync(sink);
    // Two rows and the completion make three posts. Waiting for all of them means the refresh has
    // done its work, and only the delivery is outstanding when the sink is released.
    ASSERT_TRUE(dispatcher_->WaitForPosted(before + 3));
    sink.reset();  // released before its events ran: none of them runs, the completion neither
    dispatcher_->RunPending();
    EXPECT_EQ(events, 0);
  }
  // Both rows come again, as the refresh that nobody received did not become the one to compare
  // with.
  EXPECT_EQ(Refresh(*refresher), QStringList({"+init", "+new", "completed 0"}));
}

// Rows are matched by key alone, so PID 7 with a new name and start time is one changed row, with
// no removal of the old process.
TEST_F(RefresherTest, AReusedKeyWithOtherValuesIsAChange) {
  provider_->ReplaceRows({Process(7, "old", 1, "100")});
  const SWbemRefresherPtr refresher = services_->CreateRefresher(QStringLiteral("Win32_Process"));
  Refresh(*refresher);
  provider_->ReplaceRows({Process(7, "new", 1, "200")});
  EXPECT_EQ(Refresh(*refresher), QStringList({"+new", "completed 0"}));
}

TEST_F(RefresherTest, AnUnknownClassOrAnUnsharedConnectionRaises) {
  EXPECT_EQ(testing::ErrorOf([&] { services_->CreateRefresher(QStringLiteral("Win32_Nothing")); }), E_INVALID_CLASS);
  // An object on the stack has no shared owner, and this is what makes CreateRefresher fail here.
  SWbemServices unshared(testing::RegistryOf({provider_}), dispatcher_);
  EXPECT_EQ(testing::ErrorOf([&] { unshared.CreateRefresher(QStringLiteral("Win32_Process")); }), E_FAILED);
  const SWbemRefresherPtr refresher = services_->CreateRefresher(QStringLiteral("Win32_Process"));
  // A missing sink is raised to the caller at once, as there is nowhere to deliver a completion.
  EXPECT_EQ(testing::ErrorOf([&] { refresher->RefreshAsync(nullptr); }), E_INVALID_PARAMETER);
}

}  // namespace
}  // namespace kestrow::wbem
