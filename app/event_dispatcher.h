#pragma once
// Hands events raised on other threads to the user-interface thread.

#include <functional>

namespace kestrow {

class EventDispatcher {
 public:
  virtual ~EventDispatcher() = default;
  // Thread-safe. The event runs later on the user-interface thread, after every event posted
  // before it, and only while no handler is running there.
  virtual void Post(std::function<void()> event) = 0;
};

}  // namespace kestrow
