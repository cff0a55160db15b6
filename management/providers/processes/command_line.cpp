/*
 * Turns the kernel's NUL-separated arguments into one line that a POSIX shell would split the same
 * way. The exported function cuts out one argument at a time and hands each to a helper that
 * quotes it only when needed.
 */
#include "management/providers/processes/command_line.h"

namespace kestrow::wbem::proc {
namespace {

bool NeedsQuotes(std::string_view argument) {
  if (argument.empty()) return true;
  for (const char c : argument) {
    switch (c) {
      case ' ': case '\t': case '\n': case '\r': case '\v': case '\f': case '\'': case '"': return true;
      default: break;
    }
  }
  return false;
}

void Append(std::string& line, std::string_view argument) {
  if (!NeedsQuotes(argument)) {
    line.append(argument);
    return;
  }
  line += '\'';
  for (const char c : argument) {
    if (c == '\'') {
      line.append("'\"'\"'");
    } else {
      line += c;
    }
  }
  line += '\'';
}

}  // namespace

std::optional<std::string> QuotedCommandLine(std::string_view cmdline) {
  if (cmdline.empty()) return std::nullopt;
  // Without this, the closing NUL would add an empty last argument. "ls\0a b\0" gives ls 'a b',
  // while a lone NUL gives '', one empty argument.
  if (cmdline.back() == '\0') cmdline.remove_suffix(1);  // the last argument's end
  std::string line;
  line.reserve(cmdline.size() + 8);
  bool first = true;
  for (;;) {
    const std::size_t end = cmdline.find('\0');
    if (!first) line += ' ';
    first = false;
    Append(line, cmdline.substr(0, end));
    if (end == std::string_view::npos) break;
    cmdline.remove_prefix(end + 1);
  }
  return line;
}

}  // namespace kestrow::wbem::proc
