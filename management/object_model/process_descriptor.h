#pragma once
// An open descriptor of one process (a pidfd): it stays that process's, whatever takes its PID
// later, and becomes readable once the process has exited. Closed when the object goes.

#include "app/runtime/variant.h"

#include <unistd.h>

namespace kestrow::wbem {

class ProcessDescriptor final : public Object {
 public:
  // Takes ownership of `fd`.
  explicit ProcessDescriptor(int fd) : fd_(fd) {}
  ~ProcessDescriptor() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace kestrow::wbem
