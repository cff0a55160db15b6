// Starting threads where the system may refuse: a refusal comes back as an error, never raised.
#include "management/linux/thread_starter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <new>

namespace kestrow::os {
namespace {

// The body spins until its token asks it to stop, so the thread ends only if that token belongs to
// the returned started.thread.
TEST(ThreadStarter, TheMachinesThreadRunsAndIsStoppedThroughItsToken) {
  std::atomic<bool> ran{false}, stopped{false};
  StartedThread started = ThreadStarter().Begin([&](std::stop_token stop) {
    ran = true;
    while (!stop.stop_requested()) std::this_thread::yield();
    stopped = true;
  });
  // join() on a thread that never started would throw, so a refusal ends the test here.
  ASSERT_TRUE(started);
  EXPECT_FALSE(started.error);
  // Must come before join(), which would otherwise wait forever on the loop.
  started.thread.request_stop();
  started.thread.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(stopped);
}

TEST(ThreadStarter, ARefusedStartIsAnErrorAndTheBodyNeverRuns) {
  struct Case {
    ThreadStarter::Start start;
    std::errc expected;
    bool raised;  // what was raised is kept for the caller's own report
  };
  // A system_error keeps its own code, bad_alloc becomes not_enough_memory, and 42, which carries
  // no code, counts as try again. An empty jthread is a refusal too, but with nothing raised, so
  // failure stays null.
  const Case cases[] = {
      {[](ThreadBody) -> std::jthread { throw std::system_error(EAGAIN, std::generic_category()); },
       std::errc::resource_unavailable_try_again, true},
      {[](ThreadBody) -> std::jthread { throw std::bad_alloc(); }, std::errc::not_enough_memory, true},
      {[](ThreadBody) -> std::jthread { throw 42; }, std::errc::resource_unavailable_try_again, true},
      {[](ThreadBody) { return std::jthread(); }, std::errc::resource_unavailable_try_again, false},
  };
  for (const Case& c : cases) {
    bool ran = false;
    const StartedThread started = ThreadStarter(c.start).Begin([&](std::stop_token) { ran = true; });
    EXPECT_FALSE(started);
    EXPECT_EQ(started.error, std::make_error_code(c.expected));
    EXPECT_EQ(started.failure != nullptr, c.raised);
    EXPECT_FALSE(ran);
  }
}

}  // namespace
}  // namespace kestrow::os
