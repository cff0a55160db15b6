#include "management/linux/unique_fd.h"

#include "management/linux/system_calls.h"

#include <fcntl.h>

#include <cerrno>

namespace kestrow::os {

UniqueFd::UniqueFd(int fd) noexcept : fd_(fd), calls_(&RealSystemCalls()) {}

void UniqueFd::reset() noexcept {
  if (fd_ < 0) return;
  const int error = errno;
  // Not retried on EINTR: on Linux the descriptor is gone whatever close answers.
  (calls_ != nullptr ? *calls_ : RealSystemCalls()).Close(std::exchange(fd_, -1));
  errno = error;
}

UniqueFd OpenAt(int dirFd, const char* path, int flags, const SystemCalls& calls) {
  int fd = -1;
  do {
    fd = calls.OpenAt(dirFd, path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return UniqueFd(fd, calls);
}

}  // namespace kestrow::os
