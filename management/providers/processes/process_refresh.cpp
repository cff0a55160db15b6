#include "management/providers/processes/process_refresh.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kestrow::wbem::proc {
namespace {

// What the last refresh read of every process, by PID.
class ProcessRefreshState final : public RefreshState {
 public:
  std::vector<ProcessInfo> processes;
};

std::optional<std::uint64_t> StartOf(const ProcessInfo& info) {
  return info.stat ? info.stat->startTicks : std::nullopt;
}

// The same process: the same PID, started at the same time.
bool SameProcess(const ProcessInfo& a, const ProcessInfo& b) { return a.pid == b.pid && StartOf(a) == StartOf(b); }

// Whether anything that becomes a property of the process's object differs.
bool SameFigures(const ProcessInfo& a, const ProcessInfo& b) {
  if (a.name != b.name || a.openDescriptors != b.openDescriptors || a.stat.has_value() != b.stat.has_value() ||
      a.statm.has_value() != b.statm.has_value()) {
    return false;
  }
  if (a.statm && (a.statm->residentPages != b.statm->residentPages || a.statm->sizePages != b.statm->sizePages)) {
    return false;
  }
  if (!a.stat) return true;
  const ProcStat& x = *a.stat;
  const ProcStat& y = *b.stat;
  return x.name == y.name && x.state == y.state && x.parentPid == y.parentPid && x.session == y.session &&
         x.priority == y.priority && x.threads == y.threads && x.minorFaults == y.minorFaults &&
         x.majorFaults == y.majorFaults && x.userTicks == y.userTicks && x.systemTicks == y.systemTicks;
}

}  // namespace

RefreshStatePtr RefreshProcesses(const RefreshState* previous, const RefreshSources& sources,
                                 const RefreshReceiver& deliver, const std::stop_token& stop) {
  static const auto& kNone = *new std::vector<ProcessInfo>();  // never destroyed: a refresh let go at exit may still run
  const auto* last = dynamic_cast<const ProcessRefreshState*>(previous);
  const std::vector<ProcessInfo>& known = last != nullptr ? last->processes : kNone;
  std::vector<bool> stillThere(known.size(), false);

  auto next = std::make_shared<ProcessRefreshState>();
  next->processes.reserve(known.size() + known.size() / 8 + 16);

  for (;;) {
    if (stop.stop_requested()) return nullptr;
    int error = 0;
    const std::optional<std::int32_t> pid = sources.nextPid(error);
    if (!pid) {
      if (error != 0) sources.listingFailed(error);
      break;
    }
    const auto at = std::lower_bound(known.begin(), known.end(), *pid,
                                     [](const ProcessInfo& info, std::int32_t p) { return info.pid < p; });
    const ProcessInfo* before = at != known.end() && at->pid == *pid ? &*at : nullptr;
    // The name stays while the process is the one read before and has not renamed itself.
    const KnownName knownName = [before](const ProcStat& stat) -> const std::string* {
      if (before == nullptr || !before->stat || before->stat->startTicks != stat.startTicks ||
          before->stat->name != stat.name) {
        return nullptr;
      }
      return &before->name;
    };
    std::optional<ProcessInfo> info = sources.read(*pid, knownName);
    if (!info) continue;  // exited while it was read
    bool changed = true;
    if (before != nullptr) {
      if (SameProcess(*before, *info)) {
        stillThere[static_cast<std::size_t>(at - known.begin())] = true;
        changed = !SameFigures(*before, *info);
      } else {
        // Its PID is another process's now: the old one goes before the new one comes.
        stillThere[static_cast<std::size_t>(at - known.begin())] = true;
        if (!deliver.removed(sources.build(*before))) return nullptr;
      }
    }
    if (changed && !deliver.changed(sources.build(*info))) return nullptr;
    next->processes.push_back(std::move(*info));
  }

  // Only a whole listing tells which processes have gone.
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (stillThere[i]) continue;
    if (stop.stop_requested() || !deliver.removed(sources.build(known[i]))) return nullptr;
  }
  std::stable_sort(next->processes.begin(), next->processes.end(),
                   [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  // A listing that named a PID twice keeps its first reading.
  next->processes.erase(std::unique(next->processes.begin(), next->processes.end(),
                                    [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid == b.pid; }),
                        next->processes.end());
  return next;
}

}  // namespace kestrow::wbem::proc
