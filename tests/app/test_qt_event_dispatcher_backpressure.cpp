// A poster that outruns the user-interface thread is held back, and is never held for good.

#include "app/runtime/qt_event_dispatcher.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

// Polls `condition` (set by another thread) until it holds; false if it never does.
template <class Condition>
bool Eventually(Condition condition) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(QtEventDispatcherBackpressure, HoldsAPosterBackWhileTheQueueIsFullThenRunsEverythingInOrder) {
  QtEventDispatcher dispatcher;
  constexpr int kEvents = 5000;
  std::atomic<int> posted{0};
  std::vector<int> seen;
  std::thread poster([&] {
    for (int i = 0; i < kEvents; ++i) {
      dispatcher.Post([&seen, i] { seen.push_back(i); });
      ++posted;
    }
  });
  // Nobody runs the events: the poster is held at the brake once kMaxQueued wait, instead of
  // queueing all of them.
  ASSERT_TRUE(Eventually([&] { return dispatcher.HeldPosterCount() == 1; }));
  EXPECT_GE(dispatcher.QueuedCount(), QtEventDispatcher::kMaxQueued);
  EXPECT_LT(posted.load(), kEvents);
  EXPECT_LE(static_cast<std::size_t>(posted.load()), dispatcher.QueuedCount());

  // Running them lets it go on; every event runs, in order.
  QElapsedTimer timer;
  timer.start();
  while (seen.size() < static_cast<std::size_t>(kEvents) && timer.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  poster.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kEvents));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(dispatcher.HeldPosterCount(), 0);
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
