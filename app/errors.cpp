/*
 * Throws numbered errors, reduces any exception being handled to one, and keeps an error record
 * per thread.
 */
#include "app/errors.h"

#include <exception>
#include <new>

namespace kestrow {

RuntimeError::RuntimeError(std::int32_t number, QString description)
    : std::runtime_error(description.toStdString()), number_(number), description_(std::move(description)) {}

void Raise(std::int32_t number, const QString& description) { throw RuntimeError(number, description); }

RuntimeError CurrentFailure() noexcept {
  // Made before memory runs out; copying it shares its texts.
  static const RuntimeError outOfMemory(errc::OutOfMemory, QStringLiteral("Out of memory"));
  try {
    // Rethrows the exception being handled to sort it by type; called with none in flight, this
    // ends the program.
    throw;
  } catch (const RuntimeError& e) {
    return e;
  } catch (const std::bad_alloc&) {
    return outOfMemory;
  } catch (const std::exception& e) {
    // Building the text can itself run out of memory, and an exception leaving this noexcept
    // function would terminate.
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
