#pragma once
// The error number that a call fails with; 0 when it succeeds.

#include "app/runtime/errors.h"

#include <cstdint>
#include <functional>

namespace kestrow::testing {

inline std::int32_t ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const RuntimeError& e) {
    return e.number();
  }
  return 0;
}

}  // namespace kestrow::testing
