#pragma once
// Starting a thread, where the system may have none to give (a limit on threads or processes,
// no memory): a start refused is an error the caller handles, never an exception that escapes it.

#include <exception>
#include <functional>
#include <stop_token>
#include <system_error>
#include <thread>

namespace kestrow::os {

using ThreadBody = std::function<void(std::stop_token)>;

// A thread started, or why none was.
struct StartedThread {
  std::jthread thread;          // joinable when started
  std::error_code error;        // set when no thread could be started (EAGAIN, ENOMEM)
  std::exception_ptr failure;   // what the start raised, if it raised, for the caller's report
  explicit operator bool() const { return thread.joinable(); }
};

// Starts threads over std::jthread; a test puts its own start in place (one that refuses, or
// that records the threads it starts). Copied freely; the copies share the start.
class ThreadStarter {
 public:
  // A start that raises when it cannot start one (std::system_error, std::bad_alloc, or anything
  // else a test's start may raise: EAGAIN then), or gives a thread that is not joinable.
  using Start = std::function<std::jthread(ThreadBody)>;

  // The machine's threads.
  ThreadStarter() = default;
  explicit ThreadStarter(Start start) : start_(std::move(start)) {}

  // Starts `body` on a thread of its own, which the caller joins, lets go (detach) or stops
  // (request_stop) through the result. Does not raise.
  StartedThread Begin(ThreadBody body) const noexcept;

 private:
  Start start_;
};

}  // namespace kestrow::os
