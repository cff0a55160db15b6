#pragma once
// Signal calls answered as a test says (the rest are the machine's own): an open gives a real descriptor (of /dev/null) or fails
// with `openError`; a signal is recorded, then fails with `sendError` if set.

#include "management/linux/system_calls.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace kestrow::testing {

class FakeSignals final : public os::SystemCalls {
 public:
  int PidfdOpen(pid_t pid, unsigned) const override {
    opened.push_back(pid);
    if (openError != 0) {
      errno = openError;
      return -1;
    }
    lastFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return lastFd;
  }
  int PidfdSendSignal(int pidfd, int signal) const override {
    sent.push_back({pidfd, signal});
    if (sendError != 0) {
      errno = sendError;
      return -1;
    }
    return 0;
  }

  int openError = 0;
  int sendError = 0;
  mutable std::vector<std::int32_t> opened;
  mutable std::vector<std::pair<int, int>> sent;
  mutable int lastFd = -1;
};

}  // namespace kestrow::testing
