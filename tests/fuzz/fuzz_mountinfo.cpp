// The mount-table reader and the choice of drives over whatever it read.
#include "management/providers/disks/drive_selection.h"
#include "management/providers/disks/mount_table.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto records = kestrow::wbem::disks::ParseMountInfo(text);
  const auto drives = kestrow::wbem::disks::SelectDrives(records);
  for (std::size_t i : drives) {
    if (i >= records.size()) __builtin_trap();
  }
  return 0;
}
