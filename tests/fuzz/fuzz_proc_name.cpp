// The choice of a process's full name among its kernel name, exe link target and command line.
// The input: one byte for the kernel name's length (its low 5 bits) and which of the other two
// were read (bits 6 and 7), then the kernel name, then the link target up to the first '\n', then
// the command line.
#include "management/providers/processes/proc_name.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t head = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view kernel = rest.substr(0, head & 0x1Fu);
  rest.remove_prefix(kernel.size());
  const std::size_t newline = rest.find('\n');
  const std::string_view link = rest.substr(0, newline);
  const std::string_view cmdline = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
  const std::optional<std::string_view> exe = (head & 0x40u) != 0 ? std::optional(link) : std::nullopt;
  const std::optional<std::string_view> command = (head & 0x80u) != 0 ? std::optional(cmdline) : std::nullopt;
  const std::string_view name = kestrow::wbem::proc::FullName(kernel, exe, command);
  // The name is a part of one of the three texts.
  const auto within = [&](std::string_view whole) {
    return name.data() >= whole.data() && name.data() + name.size() <= whole.data() + whole.size();
  };
  if (!within(kernel) && !(exe && within(*exe)) && !(command && within(*command))) __builtin_trap();
  return 0;
}
