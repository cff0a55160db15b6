#pragma once
// Hands events raised on other threads to the user-interface thread.

#include <functional>
#include <list>

namespace kestrow {

// An event made ready before it is needed, on any thread: posting it allocates nothing, so it
// is posted even when memory has run out. It holds one event until it is posted.
class PreparedEvent {
 public:
  // May raise std::bad_alloc.
  explicit PreparedEvent(std::function<void()> event) { node_.push_back(std::move(event)); }
  bool posted() const { return node_.empty(); }
  // The event's own node, for a dispatcher to move into its queue (std::list::splice).
  std::list<std::function<void()>>& node() { return node_; }

 private:
  std::list<std::function<void()>> node_;
};

class EventDispatcher {
 public:
  virtual ~EventDispatcher() = default;
  // Thread-safe. The event runs later on the user-interface thread, after every event posted
  // before it, and only while no handler is running there. May raise std::bad_alloc.
  virtual void Post(std::function<void()> event) = 0;
  // As Post, but never fails: the event's node moves into the queue. A prepared event is posted
  // once; posting it again does nothing.
  virtual void PostPrepared(PreparedEvent& event) noexcept = 0;
  // A wake-up: as PostPrepared, but the event runs soon on the user-interface thread also while a
  // handler runs there, one that waits in a nested event loop for what the event tells it. It
  // runs before the posted events waiting then; wake-ups run in the order they were made.
  virtual void WakeUp(PreparedEvent& event) noexcept = 0;
};

}  // namespace kestrow
