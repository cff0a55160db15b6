/*
 * Tests listings and read notifications of SWbemServices against scripted providers and a
 * dispatcher whose queue the test runs by hand. In most asynchronous tests a worker posts one
 * event for a row and one for the completion, the test waits until the expected number has been
 * posted, and RunPending then raises the handlers on the test's own thread. The wait has to come
 * first, because RunPending delivers only what is already queued. Handlers write into a recorder
 * local to the test, which they hold by reference. One table of thrown failures drives two suites:
 * failures while rows are read, and failures to start the thread.
 */
#include "app/runtime/errors.h"
#include "app/runtime/handler_gate.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/result_codes.h"
#include "management/service/swbem_services.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/scripted_provider.h"

#include "tests/support/error_of.h"
#include "tests/support/thrown_kinds.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

namespace kestrow::wbem {
namespace {

using testing::ManualDispatcher;
using testing::ScriptedProvider;

using testing::ErrorOf;

// Rows are numbered from 1, so Processes(3) delivers proc1, proc2 and proc3 with handles "1" to
// "3". The tests' expected names and counts rest on this numbering, and on Priority being left
// unset.
std::shared_ptr<ScriptedProvider> Processes(int count) {
  auto p = std::make_shared<ScriptedProvider>(ProcessSchema());
  for (int i = 1; i <= count; ++i) {
    // Handle is text, while ThreadCount is explicitly a 32-bit integer, the type the property test
    // compares it with.
    p->AddRow({{"Handle", QString::number(i)}, {"Name", QStringLiteral("proc%1").arg(i)}, {"ThreadCount", std::int32_t{i}}});
  }
  return p;
}

class ServicesTest : public ::testing::Test {
 protected:
  // The fixture keeps its own reference, so a test can destroy its services and still run the
  // queue or read the dispatcher's counts.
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
  // The object is copied out of the set, because the set is a temporary that this statement may be
  // the last to hold.
  const SWbemObjectPtr object = *services.InstancesOf(QStringLiteral("WIN32_PROCESS"))->begin();
  EXPECT_EQ(object->Get(QStringLiteral("THREADCOUNT")), Variant(std::int32_t{1}));
  EXPECT_TRUE(object->Get(QStringLiteral("Priority")).isNull());  // a property without a value
  // A name the schema lacks is an error, unlike a known property that merely has no value, which
  // reads as null.
  EXPECT_EQ(ErrorOf([&] { object->Get(QStringLiteral("Colour")); }), E_NOT_FOUND);
}

TEST_F(ServicesTest, UnknownClassFails) {
  SWbemServices services(testing::RegistryOf({Processes(1)}), dispatcher_);
  EXPECT_EQ(ErrorOf([&] { services.InstancesOf(QStringLiteral("Win32_Nothing")); }), E_INVALID_CLASS);
  auto sink = std::make_shared<SWbemSink>();
  // The asynchronous form also throws from the call itself for an unknown class, so a caller must
  // not expect this error through OnCompleted.
  EXPECT_EQ(ErrorOf([&] { services.InstancesOfAsync(sink, QStringLiteral("Win32_Nothing")); }), E_INVALID_CLASS);
}

TEST_F(ServicesTest, AProviderFailureReachesTheCaller) {
  auto provider = Processes(2);
  // The provider fails after one of its two rows. The synchronous caller gets the exception and no
  // partial set.
  provider->FailAfter(1, E_ACCESS_DENIED, QStringLiteral("Access denied"));
  SWbemServices services(testing::RegistryOf({provider}), dispatcher_);
  EXPECT_EQ(ErrorOf([&] { services.InstancesOf(QStringLiteral("Win32_Process")); }), E_ACCESS_DENIED);
}

struct Recorded {
  QStringList events;
  // Written only when an object arrives, so after a listing without rows it is still the default
  // ID, which equals no running thread.
  std::thread::id thread;
};

// Both handlers hold the recorder by reference, so it must outlive any delivery to the sink. They
// append without a lock, which works because they run on the thread that calls RunPending.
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
  // Three rows and the completion make four posts.
  ASSERT_TRUE(dispatcher_->WaitForPosted(4));
  dispatcher_->RunPending();
  EXPECT_EQ(recorded.events, QStringList({"proc1", "proc2", "proc3", "completed 0"}));
  // The rows were read on a worker, yet the handler ran on the thread that called RunPending.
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
  // Two rows get through before the failure, and the completion is the third post; the third row
  // is never announced.
  ASSERT_TRUE(dispatcher_->WaitForPosted(3));
  dispatcher_->RunPending();
  EXPECT_EQ(recorded.events, QStringList({"proc1", "proc2", QStringLiteral("completed %1").arg(E_ACCESS_DENIED)}));
}

// Whatever the provider throws, the call completes with a code and an error object that says why;
// nothing unwinds out of the worker.
struct WorkerFailureCase {
  testing::ThrownKind kind;
  // The code the sink should be given, which is not always the number of the thrown failure.
  std::int32_t code;
};

// GoogleTest finds this function by argument-dependent lookup and prints the name where it would
// otherwise dump the bytes of the parameter.
void PrintTo(const WorkerFailureCase& c, std::ostream* out) { *out << c.kind.name; }

std::vector<WorkerFailureCase> WorkerFailureCases() {
  std::vector<WorkerFailureCase> cases;
  for (const testing::ThrownKind& kind : testing::ThrownKinds()) {
    // Failures become E_FAILED unless they have a code of their own: running out of memory maps to
    // E_OUT_OF_MEMORY, and a type mismatch keeps its number.
    std::int32_t code = E_FAILED;
    if (kind.number == errc::OutOfMemory) code = E_OUT_OF_MEMORY;
    if (kind.number == errc::TypeMismatch) code = errc::TypeMismatch;
    cases.push_back({kind, code});
  }
  // A provider's own failure keeps its code and description.
  cases.push_back({{"provider failure",
                    [] {
                      // This text appears again as the description of the case. The two must stay
                      // equal, since the tests compare the error object's Description with that
                      // field.
                      Raise(E_PROVIDER_FAILURE,
                            QStringLiteral("Provider failure: cannot read \"/proc/1/stat\": Too many open files"));
                    },
                    E_PROVIDER_FAILURE, "Provider failure: cannot read \"/proc/1/stat\": Too many open files"},
                   E_PROVIDER_FAILURE});
  return cases;
}

struct Completion {
  QStringList events;
  // Zero is also the code of success, so a check of the code alone cannot show that a completion
  // came; the tests check the event list as well.
  std::int32_t code = 0;
  SWbemObjectPtr errorObject;
};

// Records the bare word "completed" and keeps the code apart, so one expected event list serves
// all failure kinds.
void ListenForCompletion(SWbemSink& sink, Completion& completion) {
  sink.OnObjectReady = [&](const SWbemObjectPtr& object, const Variant&) {
    completion.events << object->Get(QStringLiteral("Name")).text();
  };
  sink.OnCompleted = [&](std::int32_t code, const SWbemObjectPtr& errorObject, const Variant&) {
    completion.events << QStringLiteral("completed");
    completion.code = code;
    completion.errorObject = errorObject;
  };
}

// ServicesTest brings the dispatcher, and WithParamInterface brings GetParam.
class WorkerFailureTest : public ServicesTest, public ::testing::WithParamInterface<WorkerFailureCase> {};

TEST_P(WorkerFailureTest, CompletesWithTheCodeAndTheDescription) {
  auto provider = Processes(3);
  // The hook counts rows from zero, so row 2 is the third: proc1 and proc2 are out before the
  // failure is raised. GetParam is static, which lets the hook read the case without capturing the
  // test.
  provider->SetBeforeEachRow([](int row) {
    if (row == 2) GetParam().kind.raise();
  });
  SWbemServices services(testing::RegistryOf({provider}), dispatcher_);
  auto sink = std::make_shared<SWbemSink>();
  Completion completion;
  ListenForCompletion(*sink, completion);
  services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  // Two rows and the completion.
  ASSERT_TRUE(dispatcher_->WaitForPosted(3));
  dispatcher_->RunPending();

  EXPECT_EQ(completion.events, QStringList({"proc1", "proc2", "completed"}));
  EXPECT_EQ(completion.code, GetParam().code);
  // An assertion rather than an expectation, because the lines below dereference the error object.
  ASSERT_NE(completion.errorObject, nullptr);
  EXPECT_EQ(completion.errorObject->Get(QStringLiteral("Description")),
            Variant(QString::fromUtf8(GetParam().kind.description)));
  // The error object repeats the code given to OnCompleted, so a handler that keeps only the
  // object can still tell the failures apart.
  EXPECT_EQ(completion.errorObject->Get(QStringLiteral("StatusCode")), Variant(GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WorkerFailureTest, ::testing::ValuesIn(WorkerFailureCases()),
                         [](const auto& kind) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "provider failure" becomes "provider_failure". The names
                           // must also be unique within the suite.
                           std::string name = kind.param.kind.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_F(ServicesTest, ASuccessfulListingCompletesWithoutAnErrorObject) {
  SWbemServices services(testing::RegistryOf({Processes(1)}), dispatcher_);
  auto sink = std::make_shared<SWbemSink>();
  Completion completion;
  ListenForCompletion(*sink, completion);
  services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  ASSERT_TRUE(dispatcher_->WaitForPosted(2));
  dispatcher_->RunPending();
  EXPECT_EQ(completion.events, QStringList({"proc1", "completed"}));
  EXPECT_EQ(completion.code, S_OK);
  // A null error object goes with success; the failing cases above all bring one.
  EXPECT_EQ(completion.errorObject, nullptr);
}

// A call whose thread cannot start (std::system_error, or any other failure there) leaves no
// worker behind and completes with the failure; the next call, with a thread, lists as usual.
class ThreadStartFailureTest : public ServicesTest, public ::testing::WithParamInterface<WorkerFailureCase> {};

TEST_P(ThreadStartFailureTest, CompletesTheCallWithTheFailure) {
  // The starter reads this flag by reference, so the same connection can first be refused a thread
  // and later be given one.
  bool refuse = true;
  SWbemServices services(testing::RegistryOf({Processes(2)}), dispatcher_,
                         os::ThreadStarter([&refuse](os::ThreadBody body) {
                           if (refuse) GetParam().kind.raise();
                           return std::jthread(std::move(body));
                         }));
  auto sink = std::make_shared<SWbemSink>();
  Completion completion;
  ListenForCompletion(*sink, completion);
  // The starter throws inside this call, but the failure does not leave it; it comes back through
  // the sink like a failure on a worker.
  services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  // Checked before any event is run: the failed call must not be counted as in flight even while
  // its completion is still queued.
  EXPECT_EQ(services.AsyncCallsInFlight(), 0u);
  ASSERT_TRUE(dispatcher_->WaitForPosted(1));
  dispatcher_->RunPending();
  EXPECT_EQ(completion.events, QStringList({"completed"}));
  EXPECT_EQ(completion.code, GetParam().code);
  ASSERT_NE(completion.errorObject, nullptr);
  // The description puts the failed step first and then the original reason, so the text differs
  // from that of a failure during the listing.
  EXPECT_EQ(completion.errorObject->Get(QStringLiteral("Description")),
            Variant(QStringLiteral("No thread could be started for the listing: ") +
                    QString::fromUtf8(GetParam().kind.description)));

  refuse = false;
  auto next = std::make_shared<SWbemSink>();
  Completion again;
  ListenForCompletion(*next, again);
  services.InstancesOfAsync(next, QStringLiteral("Win32_Process"));
  // The dispatcher counts posts over its whole life: one completion from the refused call, then
  // two rows and a completion from this one, which makes four.
  ASSERT_TRUE(dispatcher_->WaitForPosted(4));
  dispatcher_->RunPending();
  EXPECT_EQ(again.events, QStringList({"proc1", "proc2", "completed"}));
  EXPECT_EQ(again.code, S_OK);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ThreadStartFailureTest, ::testing::ValuesIn(WorkerFailureCases()),
                         [](const auto& kind) {
                           std::string name = kind.param.kind.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// With no memory left to post an event, the listing ends there, out of memory, after the rows
// posted before it; its completion, made before the listing started, still arrives.
struct RefusedPostCase {
  const char* name;
  int accepted;  // events the dispatcher takes before it has no memory for another
  // What the sink should hear, completion included; its length is also the number of posts the
  // test waits for.
  QStringList events;
  std::int32_t code;
};

void PrintTo(const RefusedPostCase& c, std::ostream* out) { *out << c.name; }

class RefusedPostTest : public ServicesTest, public ::testing::WithParamInterface<RefusedPostCase> {};

TEST_P(RefusedPostTest, TheListingStillCompletes) {
  SWbemServices services(testing::RegistryOf({Processes(3)}), dispatcher_);
  // Set before the call, since the worker may post its first row at once.
  dispatcher_->RefusePostsAfter(GetParam().accepted);
  auto sink = std::make_shared<SWbemSink>();
  Completion completion;
  ListenForCompletion(*sink, completion);
  services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  // The completion counts as posted even when rows are refused. With one event accepted, proc1 and
  // the completion make two.
  ASSERT_TRUE(dispatcher_->WaitForPosted(static_cast<int>(GetParam().events.size())));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the worker has finished, so that the queue is final before it is run. The deadline
  // turns a worker that never ends into a failed expectation instead of a hang.
  while (services.AsyncCallsInFlight() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  dispatcher_->RunPending();
  EXPECT_EQ(completion.events, GetParam().events);
  EXPECT_EQ(completion.code, GetParam().code);
}

// The limits step through the three rows: 0, 1 and 2 refuse the first, second and third row. With
// 3 every row fits and only the completion is beyond the limit, so the listing still ends with
// S_OK.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedPostTest,
    ::testing::Values(RefusedPostCase{"the_first_row", 0, {"completed"}, E_OUT_OF_MEMORY},
                      RefusedPostCase{"the_second_row", 1, {"proc1", "completed"}, E_OUT_OF_MEMORY},
                      RefusedPostCase{"the_last_row", 2, {"proc1", "proc2", "completed"}, E_OUT_OF_MEMORY},
                      RefusedPostCase{"only_the_completion", 3, {"proc1", "proc2", "proc3", "completed"}, S_OK}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ServicesTest, ACallWhoseThreadCannotStartCompletesWithNoMemoryToPost) {
  SWbemServices services(testing::RegistryOf({Processes(2)}), dispatcher_,
                         os::ThreadStarter([](os::ThreadBody) -> std::jthread {
                           // The failure to start decides the code. A std::system_error gives
                           // E_FAILED, although the dispatcher has no memory for posts either.
                           throw std::system_error(EAGAIN, std::generic_category());
                         }));
  dispatcher_->RefusePostsAfter(0);
  auto sink = std::make_shared<SWbemSink>();
  Completion completion;
  ListenForCompletion(*sink, completion);
  services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  // No wait is needed here: without a worker, the completion is already queued when
  // InstancesOfAsync returns.
  dispatcher_->RunPending();
  EXPECT_EQ(completion.events, QStringList({"completed"}));
  EXPECT_EQ(completion.code, E_FAILED);
}

TEST_F(ServicesTest, EventsWaitWhileAHandlerRuns) {
  SWbemServices services(testing::RegistryOf({Processes(2)}), dispatcher_);
  auto sink = std::make_shared<SWbemSink>();
  Recorded recorded;
  Listen(*sink, recorded);
  services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  ASSERT_TRUE(dispatcher_->WaitForPosted(3));
  {
    // While this scope lives, the thread counts as being inside a handler. RunPending then runs
    // nothing and returns 0; the events stay queued, and the same three run once the scope has
    // ended.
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
    // Rows 0 to 4 pass and are posted, then the worker stops here before the sixth. The sink is
    // therefore released at a known point, with five events queued.
    if (row == 5) released.Wait();
  });
  auto services = std::make_unique<SWbemServices>(testing::RegistryOf({provider}), dispatcher_);
  auto sink = std::make_shared<SWbemSink>();
  Recorded recorded;
  Listen(*sink, recorded);
  services->InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  ASSERT_TRUE(dispatcher_->WaitForPosted(5));
  sink.reset();  // released: what is queued is cut off, the worker stops at its next row
  released.Open();
  // The release alone ends the enumeration, long before its 100,000 rows.
  ASSERT_TRUE(provider->WaitForEnumerationsEnded(1));
  // Five rows came before the gate; the limit of 7 leaves room for the row held there and one more
  // before the worker notices the release.
  EXPECT_LE(provider->RowsDelivered(), 7);
  services.reset();  // closed: nothing more can be posted
  EXPECT_LE(dispatcher_->PostedTotal(), 7);
  dispatcher_->RunPending();
  // The dispatcher was run after the release, so an empty list shows that even the events queued
  // earlier no longer reach the handlers.
  EXPECT_TRUE(recorded.events.isEmpty());
}

TEST_F(ServicesTest, ClosingTheConnectionStopsItsListingPromptly) {
  auto provider = Processes(1000000);
  // At 50 microseconds a row, a million rows take at least 50 seconds. Both the 5-second limit on
  // closing and the 20-second wait below are shorter, so a listing that ran to its end would fail
  // the test.
  provider->SetBeforeEachRow([](int) { std::this_thread::sleep_for(std::chrono::microseconds(50)); });
  auto sink = std::make_shared<SWbemSink>();
  Recorded recorded;
  Listen(*sink, recorded);
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner scope destroys the connection while the sink lives on, so it is the closing and
    // not a released sink that stops the listing.
    SWbemServices services(testing::RegistryOf({provider}), dispatcher_);
    services.InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
    ASSERT_TRUE(dispatcher_->WaitForPosted(10));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Closed, the connection has let its worker go; what it posted is all there will be, and the
  // worker ends its enumeration soon, far short of its million rows.
  const int posted = dispatcher_->PostedTotal();
  ASSERT_TRUE(provider->WaitForEnumerationsEnded(1, std::chrono::seconds(20)));
  EXPECT_LT(provider->RowsDelivered(), 1000000);
  EXPECT_EQ(dispatcher_->PostedTotal(), posted);
  // A stopped listing raises no completion, not even a "cancelled" one.
  dispatcher_->RunPending();
  // Rows posted before the close are still delivered, because their sink is alive.
  EXPECT_FALSE(recorded.events.isEmpty());
  for (const QString& event : recorded.events) {
    EXPECT_FALSE(event.startsWith(QStringLiteral("completed"))) << event.toStdString();
  }
}

// Runs the thread's Qt events until `done` holds; false when it does not within `timeout`.
template <class Done>
bool RunEventsUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of zero.
    if (std::chrono::steady_clock::now() >= until) return false;
    // Each pass is limited to 10 milliseconds, so a steady stream of events cannot keep the loop
    // from looking at the deadline.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST_F(ServicesTest, NotifyWhenReadWakesOnceEveryReadHasSettledAlsoWhileAHandlerRuns) {
  auto provider = Processes(3);
  auto held = std::make_shared<testing::HeldReads>();
  provider->WaitFor(held);
  SWbemServices services(testing::RegistryOf({provider}), dispatcher_);
  const SWbemObjectSetPtr set = services.InstancesOf(QStringLiteral("Win32_Process"));
  int woken = 0;
  HandlerScope running;  // the handler that waits for the figures
  services.NotifyWhenRead(set, [&] { ++woken; });
  EXPECT_EQ(held->Registrations(), 1);  // the three objects wait for the same reads
  // Gives a premature wake-up the chance to show itself; with the reads still held, both counts
  // must stay at zero.
  QCoreApplication::processEvents();
  EXPECT_EQ(dispatcher_->WakeUpsTotal(), 0);
  EXPECT_EQ(woken, 0);

  std::thread settler([&] { held->Settle(); });  // the reads settle on a thread of their own
  settler.join();
  ASSERT_TRUE(RunEventsUntil([&] { return woken > 0; }));
  // One more pass after the first wake-up, so that a second one still pending would break the
  // count of exactly one.
  QCoreApplication::processEvents();
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(dispatcher_->WakeUpsTotal(), 1);
  EXPECT_EQ(dispatcher_->Queued(), 0);  // a wake-up, not an event held back by the handler
  // Now the figures answer at once.
  EXPECT_EQ((*set->begin())->Get(QStringLiteral("Name")).text(), QStringLiteral("proc1"));
}

TEST_F(ServicesTest, NotifyWhenReadWakesAlsoWhenNothingWaits) {
  SWbemServices services(testing::RegistryOf({Processes(2)}), dispatcher_);
  // Two sets with nothing to wait for: one whose objects are already read, and one without
  // objects. Each must still wake its caller exactly once, or a caller waiting for the figures
  // would wait forever.
  for (const SWbemObjectSetPtr& set :
       {services.InstancesOf(QStringLiteral("Win32_Process")), std::make_shared<SWbemObjectSet>(std::vector<SWbemObjectPtr>{})}) {
    int woken = 0;
    services.NotifyWhenRead(set, [&] { ++woken; });
    ASSERT_TRUE(RunEventsUntil([&] { return woken > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(woken, 1);
  }
}

TEST_F(ServicesTest, NotifyWhenReadWakesNothingOnceTheConnectionIsGone) {
  auto provider = Processes(1);
  auto held = std::make_shared<testing::HeldReads>();
  provider->WaitFor(held);
  auto services = std::make_unique<SWbemServices>(testing::RegistryOf({provider}), dispatcher_);
  const SWbemObjectSetPtr set = services->InstancesOf(QStringLiteral("Win32_Process"));
  bool woken = false;
  services->NotifyWhenRead(set, [&] { woken = true; });
  // The connection goes before the reads settle, so the settlement comes while the request is
  // still registered but has nobody left to wake.
  services.reset();
  held->Settle();
  QCoreApplication::processEvents();
  EXPECT_EQ(dispatcher_->WakeUpsTotal(), 0);
  EXPECT_FALSE(woken);
}

// A worker held by the outside world (here a row that never comes until the test lets it) does
// not hold the thread that closes its connection; once let go it ends, posting nothing more.
TEST_F(ServicesTest, ClosingWhileTheProviderIsHeldReturnsAtOnce) {
  auto provider = Processes(3);
  testing::Gate held;
  provider->SetBeforeEachRow([&](int row) {
    // Row 0 is delivered and posted; the worker then stays here before row 1 until the gate opens.
    if (row == 1) held.Wait();
  });
  auto services = std::make_unique<SWbemServices>(testing::RegistryOf({provider}), dispatcher_);
  auto sink = std::make_shared<SWbemSink>();
  Recorded recorded;
  Listen(*sink, recorded);
  services->InstancesOfAsync(sink, QStringLiteral("Win32_Process"));
  ASSERT_TRUE(dispatcher_->WaitForPosted(1));
  // Should the close wait for the worker after all, the row comes after a while, so that the test
  // fails rather than hangs.
  std::promise<void> closed;
  std::thread fallback([&held, done = closed.get_future()] {
    // Returns as soon as the promise is set, or after 3 seconds. A close that waited for the
    // worker would thus take about 3 seconds and miss the 500-millisecond limit clearly.
    done.wait_for(std::chrono::seconds(3));
    held.Open();
  });
  const auto start = std::chrono::steady_clock::now();
  services.reset();
  // Expectations, not assertions, until the fallback thread is joined: an early return would
  // destroy a joinable std::thread, which terminates the program.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(provider->EnumerationsEnded(), 0);  // still held

  closed.set_value();
  fallback.join();
  ASSERT_TRUE(provider->WaitForEnumerationsEnded(1, std::chrono::seconds(20)));
  // Only row 0, from before the close, was ever posted. It still reaches the sink below, which has
  // not been released.
  EXPECT_EQ(dispatcher_->PostedTotal(), 1);
  dispatcher_->RunPending();
  EXPECT_EQ(recorded.events, QStringList({"proc1"}));
}

}  // namespace
}  // namespace kestrow::wbem
