#pragma once
// Failures of every kind a handler boundary can meet, with what the runtime's error record must
// say of each.

#include "app/runtime/errors.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace kestrow::testing {

struct ThrownKind {
  const char* name;
  std::function<void()> raise;
  std::int32_t number;      // in the error record
  const char* description;  // in the error record
};

inline void PrintTo(const ThrownKind& kind, std::ostream* out) { *out << kind.name; }

inline const std::vector<ThrownKind>& ThrownKinds() {
  static const std::vector<ThrownKind> kinds = {
      {"RuntimeError", [] { Raise(errc::TypeMismatch, QStringLiteral("Type mismatch")); }, errc::TypeMismatch,
       "Type mismatch"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, errc::OutOfMemory, "Out of memory"},
      {"system_error", [] { throw std::system_error(EAGAIN, std::generic_category(), "thread"); },
       errc::InternalError, "thread: Resource temporarily unavailable"},
      {"runtime_error", [] { throw std::runtime_error("the disk is on fire"); }, errc::InternalError,
       "the disk is on fire"},
      {"not_an_exception", [] { throw 42; }, errc::InternalError, "Internal error"},
  };
  return kinds;
}

}  // namespace kestrow::testing
