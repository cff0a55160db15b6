// The readers of a process's stat and statm lines, and the display of its name.
#include "management/linux/proc_stat.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  (void)kestrow::wbem::proc::ParseProcStat(line);
  (void)kestrow::wbem::proc::ParseProcStatm(line);
  (void)kestrow::wbem::proc::DisplayName(line);
  return 0;
}
