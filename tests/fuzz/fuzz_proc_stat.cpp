// The readers of a process's stat and statm lines, and the display of its name.
#include "app/runtime/shown_text.h"
#include "management/providers/processes/proc_stat.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  (void)kestrow::wbem::proc::ParseProcStat(line);
  (void)kestrow::wbem::proc::ParseProcStatm(line);
  // The name as shown holds nothing that would break or reorder its line.
  for (const QChar c : kestrow::wbem::proc::DisplayName(line)) {
    if (kestrow::ShowsEscaped(c.unicode())) __builtin_trap();
  }
  return 0;
}
