#include "management/linux/pidfd.h"

namespace kestrow::os {

UniqueFd OpenProcess(pid_t pid, const SystemCalls& calls) { return UniqueFd(calls.PidfdOpen(pid, 0), calls); }

int SignalProcess(const UniqueFd& process, int signal, const SystemCalls& calls) {
  return calls.PidfdSendSignal(process.get(), signal);
}

}  // namespace kestrow::os
