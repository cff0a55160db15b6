#pragma once
// Knows whether a handler is running on the user-interface thread. Service events are delivered
// only when none is, so an open message box inside a handler holds them back too.

#include <functional>

namespace kestrow {

// Marks a handler as running for its lifetime. Nests.
class HandlerScope {
 public:
  HandlerScope();
  ~HandlerScope();
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;
};

bool AnyHandlerRunning();

// Called on the user-interface thread each time the last running handler ends.
// Returns an id for RemoveIdleListener.
int AddIdleListener(std::function<void()> listener);
void RemoveIdleListener(int id);

}  // namespace kestrow
