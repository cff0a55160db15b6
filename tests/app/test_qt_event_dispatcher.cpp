#include "app/handler_gate.h"
#include "app/qt_event_dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <thread>
#include <vector>

namespace kestrow {
namespace {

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
      dispatcher.Post([&, i] {
        seen.push_back(i);
        threads.push_back(std::this_thread::get_id());
      });
    }
  });
  poster.join();
  SpinUntil([&] { return seen.size() == 1000; });
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(QtEventDispatcher, HoldsEventsWhileAHandlerRunsAndResumesAfter) {
  QtEventDispatcher dispatcher;
  int ran = 0;
  {
    HandlerScope running;  // e.g. a message box spinning its own loop inside a handler
    dispatcher.Post([&] { ++ran; });
    dispatcher.Post([&] { ++ran; });
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(ran, 0);
  }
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
    order.push_back(2);
  });
  dispatcher.Post([&] { order.push_back(3); });
  SpinUntil([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace kestrow
