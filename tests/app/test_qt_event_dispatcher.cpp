#include "app/runtime/errors.h"
#include "app/runtime/handler_gate.h"
#include "app/runtime/protection.h"
#include "app/runtime/qt_event_dispatcher.h"
#include "tests/support/thrown_kinds.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <thread>
#include <vector>

namespace kestrow {
namespace {

// Returns when `done` holds or once about `ms` milliseconds have passed, without saying which, so
// callers check the result themselves. `done` is tested on this thread between rounds of events
// and can read what they write without a lock.
void SpinUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(QtEventDispatcher, RunsEventsFromAnotherThreadInOrderOnThisOne) {
  QtEventDispatcher dispatcher;
  std::vector<int> seen;
  std::vector<std::thread::id> threads;
  std::thread poster([&] {
    for (int i = 0; i < 1000; ++i) {
      // `i` is captured by value because the loop moves on before the event runs; the vectors are
      // captured by reference and outlive the events.
      dispatcher.Post([&, i] {
        seen.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
  });
  poster.join();
  SpinUntil([&] { return seen.size() == 1000; });
  // Stops the test if the wait timed out, since the loop below would index past the end of a
  // shorter vector.
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(QtEventDispatcher, APreparedEventRunsInItsPlaceAmongTheOthersAndOnlyOnce) {
  QtEventDispatcher dispatcher;
  std::vector<int> seen;
  PreparedEvent prepared([&] { seen.push_back(2); });
  std::thread poster([&] {
    dispatcher.Post([&] { seen.push_back(1); });
    dispatcher.PostPrepared(prepared);
    // Posting the same prepared event again must add nothing; a duplicate would give 1, 2, 2, 3.
    dispatcher.PostPrepared(prepared);
    dispatcher.Post([&] { seen.push_back(3); });
  });
  poster.join();
  EXPECT_TRUE(prepared.posted());
  SpinUntil([&] { return seen.size() >= 3; });
  // The wait above ends at three entries, when a wrong fourth could still be queued. One more pass
  // and a full drain bring it out before the comparison.
  QCoreApplication::processEvents();
  dispatcher.DrainAll();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(QtEventDispatcher, HoldsEventsWhileAHandlerRunsAndResumesAfter) {
  QtEventDispatcher dispatcher;
  int ran = 0;
  {
    HandlerScope running;  // e.g. a message box spinning its own loop inside a handler
    dispatcher.Post([&] { ++ran; });
    dispatcher.Post([&] { ++ran; });
    // Nothing is expected to happen, so there is no condition to wait for; a fixed number of
    // passes gives a wrongly released event its chance to run.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
  }
  // No further post follows the end of the scope: the two held events have to resume without one.
  SpinUntil([&] { return ran == 2; });
  EXPECT_EQ(ran, 2);
}

TEST(QtEventDispatcher, AnEventThatOpensAHandlerHoldsBackTheRest) {
  QtEventDispatcher dispatcher;
  std::vector<int> order;
  dispatcher.Post([&] {
    HandlerScope running;
    order.push_back(1);
    // A nested loop, as a message box would spin: the next event must not run inside it.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    // Had the third event run in the nested loop, it would land before this entry and the order
    // would be 1, 3, 2.
    order.push_back(2);
  });
  dispatcher.Post([&] { order.push_back(3); });
  SpinUntil([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A wake-up, made on another thread, runs while a handler runs (one that waits in a nested loop
// for what it tells), before the events held back meanwhile, and once.
TEST(QtEventDispatcher, AWakeUpRunsWhileAHandlerRunsAndAheadOfTheHeldEvents) {
  QtEventDispatcher dispatcher;
  std::vector<int> order;
  PreparedEvent wakeUp([&] { order.push_back(1); });
  {
    HandlerScope running;
    dispatcher.Post([&] { order.push_back(2); });
    std::thread waker([&] {
      dispatcher.WakeUp(wakeUp);
      dispatcher.WakeUp(wakeUp);  // once only
    });
    waker.join();
    SpinUntil([&] { return !order.empty(); });
    EXPECT_EQ(order, std::vector<int>{1});
  }
  SpinUntil([&] { return order.size() == 2; });
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// An event that fails, whatever it throws, goes to the runtime's default report as an untrapped
// failure does; it does not unwind through Qt's event loop, and the events after it still run.
class DispatcherFailure : public ::testing::TestWithParam<testing::ThrownKind> {};

TEST_P(DispatcherFailure, GoesToTheDefaultReportAndTheNextEventsRun) {
  QStringList reported;
  SetDefaultReport([&](const RuntimeError& e) { reported << QStringLiteral("%1 %2").arg(e.number()).arg(e.description()); });
  QtEventDispatcher dispatcher;
  std::vector<int> order;
  std::thread poster([&] {
    dispatcher.Post([&] { order.push_back(1); });
    dispatcher.Post([&] { GetParam().raise(); });
    dispatcher.Post([&] { order.push_back(3); });
  });
  poster.join();
  // The failing event adds nothing to `order`, so two entries are all that can come. As events run
  // in posting order, the failure has been reported by the time 3 is there.
  SpinUntil([&] { return order.size() == 2; });
  SetDefaultReport(nullptr);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
  const QString expected = QStringLiteral("%1 %2").arg(GetParam().number).arg(GetParam().description);
  EXPECT_EQ(reported, QStringList({expected}));
  EXPECT_EQ(QStringLiteral("%1 %2").arg(Err().Number).arg(Err().Description), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DispatcherFailure, ::testing::ValuesIn(testing::ThrownKinds()),
                         [](const auto& kind) { return std::string(kind.param.name); });

}  // namespace
}  // namespace kestrow
