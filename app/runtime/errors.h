#pragma once
// Failures and the current error record.

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace kestrow {

// Runtime error numbers.
namespace errc {
inline constexpr std::int32_t InvalidProcedureCall = 5;
inline constexpr std::int32_t Overflow = 6;
inline constexpr std::int32_t OutOfMemory = 7;
inline constexpr std::int32_t DivisionByZero = 11;
inline constexpr std::int32_t TypeMismatch = 13;
inline constexpr std::int32_t InternalError = 51;  // a failure of another kind than the runtime's own
inline constexpr std::int32_t ObjectNotSet = 91;
inline constexpr std::int32_t InvalidUseOfNull = 94;
inline constexpr std::int32_t InvalidPropertyValue = 380;
}  // namespace errc

// The one failure type: a number and a description.
class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(std::int32_t number, QString description);
  std::int32_t number() const { return number_; }
  const QString& description() const { return description_; }

 private:
  std::int32_t number_;
  QString description_;
};

[[noreturn]] void Raise(std::int32_t number, const QString& description);

// The exception being handled, as the runtime's failure: a RuntimeError as it is, std::bad_alloc
// as OutOfMemory "Out of memory", any other std::exception as InternalError with its what(), and
// anything else as InternalError "Internal error". Call only inside a catch block. Allocates
// nothing for out of memory.
RuntimeError CurrentFailure() noexcept;

// The latest failure seen by a protection style on this thread.
struct ErrorRecord {
  std::int32_t Number = 0;
  QString Description;
  void Clear() {
    Number = 0;
    Description.clear();
  }
  void Set(const RuntimeError& e) {
    Number = e.number();
    Description = e.description();
  }
};

ErrorRecord& Err();

}  // namespace kestrow
