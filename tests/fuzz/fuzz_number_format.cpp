// The digit-pattern formatter, over any double and any pattern.
#include "app/runtime/errors.h"
#include "app/runtime/number_format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Reads the value from the first sizeof(double) bytes and the pattern from the rest, then formats
// the value by that pattern and by a fixed one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return 0;
  double value;
  // Copied because data need not be aligned for a double; NaN and infinities can arise.
  std::memcpy(&value, data, sizeof value);
  const QString pattern = QString::fromUtf8(reinterpret_cast<const char*>(data + sizeof value),
                                            static_cast<qsizetype>(size - sizeof value));
  for (const QString& p : {pattern, QStringLiteral("###,###,###,##0.0#")}) {
    // Inside the loop, so a rejected input pattern still leaves the fixed one to run.
    try {
      (void)kestrow::Format(value, p);
    } catch (const kestrow::RuntimeError&) {
    }
  }
  return 0;
}
