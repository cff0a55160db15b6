// A poster that outruns the user-interface thread is held back, and is never held for good.

#include "app/qt_event_dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

TEST(QtEventDispatcherBackpressure, HoldsAPosterBackWhileTheQueueIsFullThenRunsEverythingInOrder) {
  QtEventDispatcher dispatcher;
  constexpr int kEvents = 5000;
  std::atomic<int> posted{0};
  std::vector<int> seen;
  const auto start = std::chrono::steady_clock::now();
  std::thread poster([&] {
    for (int i = 0; i < kEvents; ++i) {
      dispatcher.Post([&seen, i] { seen.push_back(i); });
      ++posted;
    }
  });
  // Nobody runs the events for a while: past kMaxQueued the poster gets one event through per
  // kMaxHold at most, instead of queueing all.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const int postedSoFar = posted.load();
  const auto held = std::chrono::steady_clock::now() - start;
  EXPECT_LE(postedSoFar, static_cast<int>(QtEventDispatcher::kMaxQueued) + 1 +
                             static_cast<int>(held / QtEventDispatcher::kMaxHold));
  EXPECT_GE(postedSoFar, static_cast<int>(QtEventDispatcher::kMaxQueued));

  QElapsedTimer timer;
  timer.start();
  while (seen.size() < static_cast<std::size_t>(kEvents) && timer.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  poster.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(QtEventDispatcherBackpressure, APosterWhoseEventsNobodyRunsIsNotStuck) {
  QtEventDispatcher dispatcher;
  const int events = static_cast<int>(QtEventDispatcher::kMaxQueued) + 50;
  int ran = 0;
  QElapsedTimer timer;
  timer.start();
  // This thread waits for the poster without running events, as a closing window waits for its
  // enumeration to stop.
  std::thread poster([&] {
    for (int i = 0; i < events; ++i) dispatcher.Post([&ran] { ++ran; });
  });
  poster.join();
  EXPECT_LT(timer.elapsed(), 10000);
  EXPECT_EQ(ran, 0);
  dispatcher.DrainAll();
  EXPECT_EQ(ran, events);
}

}  // namespace
}  // namespace kestrow
