#pragma once
// A process's command line as one line of text. The kernel keeps the arguments one after another,
// each ended by a NUL byte. On the line they stand separated by one space; an argument that is
// empty or holds a space, another blank (tab, line break...) or a quote (' or ") stands in single
// quotes, a single quote inside it written as '"'"' (end the quotes, a quoted quote, quote again).
// Read back as a POSIX shell reads quotes, the line gives the same arguments.

#include <optional>
#include <string>
#include <string_view>

namespace kestrow::wbem::proc {

// The line for the arguments in `cmdline` (the bytes of /proc/PID/cmdline: each argument ended by
// a NUL; a last one without its NUL counts as well). nullopt when there are no arguments at all,
// as for a kernel thread or a zombie. Bytes other than the quotes pass through unchanged.
std::optional<std::string> QuotedCommandLine(std::string_view cmdline);

}  // namespace kestrow::wbem::proc
