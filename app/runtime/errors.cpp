#include "app/runtime/errors.h"

#include <exception>
#include <new>

namespace kestrow {

RuntimeError::RuntimeError(std::int32_t number, QString description)
    : std::runtime_error(description.toStdString()), number_(number), description_(std::move(description)) {}

void Raise(std::int32_t number, const QString& description) { throw RuntimeError(number, description); }

namespace {

// Made as the program starts, before memory can have run out (made on the first out of memory,
// it would need the memory that is not there); copying it shares its texts and allocates nothing.
const RuntimeError outOfMemory(errc::OutOfMemory, QStringLiteral("Out of memory"));

}  // namespace

RuntimeError CurrentFailure() noexcept {
  try {
    throw;
  } catch (const RuntimeError& e) {
    return e;
  } catch (const std::bad_alloc&) {
    return outOfMemory;
  } catch (const std::exception& e) {
    try {
      return RuntimeError(errc::InternalError, QString::fromLocal8Bit(e.what()));
    } catch (...) {
      return outOfMemory;
    }
  } catch (...) {
    try {
      return RuntimeError(errc::InternalError, QStringLiteral("Internal error"));
    } catch (...) {
      return outOfMemory;
    }
  }
}

ErrorRecord& Err() {
  thread_local ErrorRecord record;
  return record;
}

}  // namespace kestrow
