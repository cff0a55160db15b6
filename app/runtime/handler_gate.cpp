#include "app/runtime/handler_gate.h"

#include <map>
#include <vector>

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
    // By id over the live map: a listener may add or remove listeners, and one removed on the
    // way is not called.
    std::vector<int> ids;
    for (const auto& entry : Listeners()) ids.push_back(entry.first);
    for (int id : ids) {
      auto it = Listeners().find(id);
      if (it == Listeners().end()) continue;
      std::function<void()> listener = it->second;  // it may remove itself while it runs
      listener();
    }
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
