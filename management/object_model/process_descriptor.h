#pragma once
// An open descriptor of one process (a pidfd): it stays that process's, whatever takes its PID
// later, and becomes readable once the process has exited. Closed when the object goes.

#include "app/runtime/variant.h"

#include <unistd.h>

namespace kestrow::wbem {

class ProcessDescriptor final : public Object {
 public:
  // Takes ownership of `fd`; none (-1) to be given one later by Adopt, so that the owner exists
  // before the descriptor does and nothing can fail between the two.
  explicit ProcessDescriptor(int fd = -1) : fd_(fd) {}
  ~ProcessDescriptor() override { Adopt(-1); }
  ProcessDescriptor(const ProcessDescriptor&) = delete;
  ProcessDescriptor& operator=(const ProcessDescriptor&) = delete;

  // Takes ownership of `fd`, closing the one held before.
  void Adopt(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace kestrow::wbem
