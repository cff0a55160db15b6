#pragma once
// An open descriptor of one process (a pidfd): it stays that process's, whatever takes its PID
// later, and becomes readable once the process has exited. Closed when the object goes.

#include "app/runtime/variant.h"
#include "management/linux/unique_fd.h"

#include <utility>

namespace kestrow::wbem {

class ProcessDescriptor final : public Object {
 public:
  explicit ProcessDescriptor(os::UniqueFd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }

 private:
  os::UniqueFd fd_;
};

}  // namespace kestrow::wbem
