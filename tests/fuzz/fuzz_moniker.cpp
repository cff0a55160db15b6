// The moniker parser.
#include "app/runtime/errors.h"
#include "management/service/moniker.h"

#include <cstddef>
#include <cstdint>

// Decodes the input as UTF-8 and parses it once. A RuntimeError counts as an ordinary rejection;
// any other exception escapes and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    (void)kestrow::wbem::ParseMoniker(text);
  } catch (const kestrow::RuntimeError&) {
  }
  return 0;
}
