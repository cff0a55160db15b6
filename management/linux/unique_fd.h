#pragma once
// One open descriptor, owned: closed once, when its owner goes, through the system calls that
// opened it (a test's own calls can hand out descriptors of their own numbering).

#include "management/linux/system_calls.h"

#include <utility>

namespace kestrow::os {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd` (-1 for none), to be closed by the machine's own close.
  explicit UniqueFd(int fd) noexcept;
  // Takes `fd`, to be closed through `calls`, which must outlive it.
  UniqueFd(int fd, const SystemCalls& calls) noexcept : fd_(fd), calls_(&calls) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()), calls_(other.calls_) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      calls_ = other.calls_;
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up without closing it; the caller owns it now.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any; errno is kept as it was, so a caller may close before
  // reporting the failure that made it give up.
  void reset() noexcept;

 private:
  int fd_ = -1;
  const SystemCalls* calls_ = nullptr;
};

// openat of `path` from `dirFd` with `flags` and close-on-exec, retried while interrupted; no
// descriptor, and errno set, on failure.
UniqueFd OpenAt(int dirFd, const char* path, int flags, const SystemCalls& calls = RealSystemCalls());

}  // namespace kestrow::os
