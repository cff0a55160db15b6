#include "app/handler_gate.h"

#include <map>

namespace kestrow {
namespace {
// Only the user-interface thread runs handlers, so no locking is needed.
int g_depth = 0;
int g_nextId = 1;
std::map<int, std::function<void()>>& Listeners() {
  static std::map<int, std::function<void()>> listeners;
  return listeners;
}
}  // namespace

HandlerScope::HandlerScope() { ++g_depth; }

HandlerScope::~HandlerScope() {
  if (--g_depth == 0) {
    // Copy: a listener may add or remove listeners.
    auto listeners = Listeners();
    for (auto& [id, listener] : listeners) listener();
  }
}

bool AnyHandlerRunning() { return g_depth > 0; }

int AddIdleListener(std::function<void()> listener) {
  int id = g_nextId++;
  Listeners().emplace(id, std::move(listener));
  return id;
}

void RemoveIdleListener(int id) { Listeners().erase(id); }

}  // namespace kestrow
