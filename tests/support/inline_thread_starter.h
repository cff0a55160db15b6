#pragma once
// A thread starter whose "thread" runs its work at once, on the starting thread, and has ended when
// the start returns: for tests that must know that a batch's reads are over before they look.

#include "management/linux/thread_starter.h"

#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace kestrow::testing {

inline os::ThreadStarter InlineThreadStarter() {
  return os::ThreadStarter([](os::ThreadBody body) {
    body(std::stop_token());
    return std::jthread([] {});  // a thread started, that has nothing left to do
  });
}

// Threads of their own, but only for the starts `allow` lets through (numbered from 1); the rest
// are refused, as when the system has no more threads to give.
inline os::ThreadStarter CountedThreadStarter(std::function<bool(int)> allow) {
  auto starts = std::make_shared<std::atomic<int>>(0);
  return os::ThreadStarter([starts, allow = std::move(allow)](os::ThreadBody body) {
    if (!allow(++*starts)) return std::jthread();
    return std::jthread(std::move(body));
  });
}

}  // namespace kestrow::testing
