#include "app/errors.h"

namespace kestrow {

RuntimeError::RuntimeError(std::int32_t number, QString description)
    : std::runtime_error(description.toStdString()), number_(number), description_(std::move(description)) {}

void Raise(std::int32_t number, const QString& description) { throw RuntimeError(number, description); }

ErrorRecord& Err() {
  thread_local ErrorRecord record;
  return record;
}

}  // namespace kestrow
