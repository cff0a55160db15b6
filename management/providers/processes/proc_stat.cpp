#include "management/providers/processes/proc_stat.h"

#include "app/runtime/shown_text.h"

#include <charconv>
#include <cstddef>

namespace kestrow::wbem::proc {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits off the next whitespace-separated token; empty when the text is used up.
std::string_view NextToken(std::string_view& rest) {
  std::size_t begin = 0;
  while (begin < rest.size() && IsSpace(rest[begin])) ++begin;
  std::size_t end = begin;
  while (end < rest.size() && !IsSpace(rest[end])) ++end;
  const std::string_view token = rest.substr(begin, end - begin);
  rest.remove_prefix(end);
  return token;
}

// The whole token as a decimal number of type T; nullopt if it is anything else or out of range.
template <typename T>
std::optional<T> Number(std::string_view token) {
  if (token.empty()) return std::nullopt;
  T value{};
  const char* const end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Field numbers of the stat line as proc(5) counts them (the PID is 1, the name 2).
enum Field : int {
  kState = 3,
  kParentPid = 4,
  kSession = 6,
  kFlags = 9,
  kMinorFaults = 10,
  kMajorFaults = 12,
  kUserTicks = 14,
  kSystemTicks = 15,
  kPriority = 18,
  kNice = 19,
  kThreads = 20,
  kStartTicks = 22,
  kLastUsed = kStartTicks,
};

}  // namespace

std::optional<ProcStat> ParseProcStat(std::string_view line) {
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;

  // Before the name: the PID and nothing else.
  std::string_view head = line.substr(0, open);
  const std::optional<std::int64_t> pid = Number<std::int64_t>(NextToken(head));
  if (!pid || *pid <= 0 || !NextToken(head).empty()) return std::nullopt;

  ProcStat stat;
  stat.pid = *pid;
  stat.name.assign(line.substr(open + 1, close - open - 1));

  std::string_view rest = line.substr(close + 1);
  for (int field = kState; field <= kLastUsed; ++field) {
    const std::string_view token = NextToken(rest);
    if (token.empty()) break;  // a short line: the remaining fields have no value
    switch (field) {
      case kState:
        if (token.size() == 1) stat.state = token.front();
        break;
      case kParentPid: stat.parentPid = Number<std::int64_t>(token); break;
      case kFlags: stat.flags = Number<std::uint64_t>(token); break;
      case kSession: stat.session = Number<std::int64_t>(token); break;
      case kMinorFaults: stat.minorFaults = Number<std::uint64_t>(token); break;
      case kMajorFaults: stat.majorFaults = Number<std::uint64_t>(token); break;
      case kUserTicks: stat.userTicks = Number<std::uint64_t>(token); break;
      case kSystemTicks: stat.systemTicks = Number<std::uint64_t>(token); break;
      case kPriority: stat.priority = Number<std::int64_t>(token); break;
      case kNice: stat.nice = Number<std::int64_t>(token); break;
      case kThreads: stat.threads = Number<std::int64_t>(token); break;
      case kStartTicks: stat.startTicks = Number<std::uint64_t>(token); break;
      default: break;
    }
  }
  return stat;
}

std::optional<ProcStatm> ParseProcStatm(std::string_view line) {
  const std::optional<std::uint64_t> size = Number<std::uint64_t>(NextToken(line));
  const std::optional<std::uint64_t> resident = Number<std::uint64_t>(NextToken(line));
  if (!size || !resident) return std::nullopt;
  return ProcStatm{*size, *resident};
}

QString DisplayName(std::string_view raw) { return ShownText(raw); }

}  // namespace kestrow::wbem::proc
