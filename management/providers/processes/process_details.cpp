/*
 * Answers questions about one process by opening its directory under the /proc root, checking the
 * start ticks in its stat line, and only then reading the wanted file through that same
 * descriptor. A failed read goes to ClassifyErrno, which raises for faults of the whole reader;
 * when it returns, the answer is Null. The start date takes another path: it is computed from the
 * boot time and the ticks alone, without opening the process's directory. The boot time and the
 * user names outlast a call, the first filled in under a once flag, the second guarded by a mutex.
 */
#include "management/providers/processes/process_details.h"

#include "app/runtime/shown_text.h"
#include "management/linux/small_file.h"
#include "management/linux/unique_fd.h"
#include "management/providers/processes/command_line.h"
#include "management/providers/processes/proc_stat.h"

#include <QDateTime>
#include <QFile>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kestrow::wbem::proc {
namespace {

// Room enough for each file: a stat line and a status file are small; a command line is at most
// what the kernel lets a program be started with (a few MiB).
constexpr std::size_t kStatLimit = 4096;
constexpr std::size_t kStatusLimit = 64 * 1024;
constexpr std::size_t kCommandLineLimit = 8 * 1024 * 1024;
constexpr std::size_t kRootStatLimit = 4 * 1024 * 1024;  // "intr" alone is long on a big machine
constexpr std::size_t kLinkLimit = 4096;

// Adds a slash only where one is needed: "/proc" and "42" give "/proc/42", as does "/proc/"; an
// empty directory leaves the name alone.
std::string Joined(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path.append(name);
}

// The whole file `name` beneath `dirFd`, whose path is `dirPath` (for messages); nullopt when it
// cannot be read, the process has gone, or it is longer than `limit`: a cut file would be a guess.
std::optional<std::string> ReadWhole(const os::SystemCalls& system, int dirFd, const char* name, std::size_t limit,
                                     std::string_view dirPath) {
  os::SmallFileText read = os::ReadSmallFile(dirFd, name, limit, 0, system);
  if (read.error != 0) {
    (void)ClassifyErrno(read.error, Joined(dirPath, name));
    return std::nullopt;
  }
  if (read.cut) return std::nullopt;
  return std::move(read.text);
}

// A Counter64 property: its decimal text.
Variant Counter64(std::uint64_t value) { return Variant(QString::number(static_cast<qulonglong>(value))); }

// The management service's date and time, local time: "yyyymmddHHMMSS.mmmmmm+UUU".
QString CimDateTime(std::int64_t microsecondsSinceEpoch) {
  // QDateTime holds milliseconds only, so the six fraction digits are taken from the argument
  // itself. That needs a value of zero or more, which CreationDate ensures.
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(microsecondsSinceEpoch / 1000, Qt::LocalTime);
  // Minutes, with the sign written apart from the three padded digits: one hour east of UTC gives
  // "+060", three and a half hours west "-210".
  const int offset = local.offsetFromUtc() / 60;
  return local.toString(QStringLiteral("yyyyMMddHHmmss")) + u'.' +
         QStringLiteral("%1").arg(microsecondsSinceEpoch % 1'000'000, 6, 10, QChar(u'0')) + (offset < 0 ? u'-' : u'+') +
         QStringLiteral("%1").arg(std::abs(offset), 3, 10, QChar(u'0'));
}

}  // namespace

// The first line that starts with `key` decides the result. Words after the key are counted from
// 0, so "Uid:\t1000\t1001" with word 1 gives 1001.
std::optional<std::uint64_t> StatusNumber(std::string_view status, std::string_view key, int word) {
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t end = status.find('\n', at);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(at, end - at);
    // After a last line without a newline this is one past the size, which ends the loop before
    // substr is called again.
    at = end + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    for (int w = 0;; ++w) {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      std::size_t length = 0;
      while (length < line.size() && line[length] != ' ' && line[length] != '\t') ++length;
      // The line has fewer words than asked for. This is also what ends the loop over the words,
      // which has no bound of its own.
      if (length == 0) return std::nullopt;
      if (w == word) {
        std::uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + length, value);
        // The whole word must be a number that fits: "12a" or a value above 64 bits gives nullopt.
        if (ec != std::errc() || ptr != line.data() + length) return std::nullopt;
        return value;
      }
      line.remove_prefix(length);
    }
  }
  return std::nullopt;
}

// A process's directory, open, provided it is the process that started at `startTicks`. Files read
// through it after the process has ended give ESRCH or ENOENT, also when its PID has been taken
// since: the directory stays that process's.
class ProcessDetails::ProcessDir {
 public:
  ProcessDir(const ProcessDetails& details, std::int32_t pid, std::uint64_t startTicks)
      : path_(Joined(details.rootPath_, std::to_string(pid))) {
    os::UniqueFd fd(details.system_.OpenAt(AT_FDCWD, path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                    details.system_);
    if (!fd) {
      (void)ClassifyErrno(errno, path_);
      return;
    }
    // Read through the open descriptor, not by path, so the stat line checked here and the file
    // read later belong to the same process.
    const std::optional<std::string> line = ReadWhole(details.system_, fd.get(), "stat", kStatLimit, path_);
    if (!line) return;
    const std::optional<ProcStat> stat = ParseProcStat(*line);
    // A stat line too short to hold a start time is refused here too, since an empty optional
    // differs from any number.
    if (!stat || stat->startTicks != startTicks) return;
    fd_.emplace(std::move(fd));
  }

  // -1 when the process is not there, or not the one asked for.
  int fd() const { return fd_ ? fd_->get() : -1; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  // Set only once the start time has matched, so a valid fd() means that the process has been
  // checked.
  std::optional<os::UniqueFd> fd_;
};

// `rootPath_` is made from the member, as the parameter has been moved from by then; this relies
// on `procRoot_` being declared first. A tick rate of 0 becomes 100, because CreationDate divides
// by it.
ProcessDetails::ProcessDetails(QString procRoot, const os::SystemCalls& system, std::uint64_t ticksPerSecond)
    : procRoot_(std::move(procRoot)),
      rootPath_(QFile::encodeName(procRoot_).toStdString()),
      system_(system),
      ticksPerSecond_(ticksPerSecond > 0 ? ticksPerSecond : 100) {}

std::optional<std::string> ProcessDetails::ReadOf(std::int32_t pid, std::uint64_t startTicks, const char* name,
                                                  std::size_t limit) const {
  const ProcessDir dir(*this, pid, startTicks);
  if (dir.fd() < 0) return std::nullopt;
  return ReadWhole(system_, dir.fd(), name, limit, dir.path());
}

Variant ProcessDetails::CommandLine(std::int32_t pid, std::uint64_t startTicks) const {
  const std::optional<std::string> cmdline = ReadOf(pid, startTicks, "cmdline", kCommandLineLimit);
  if (!cmdline) return Variant::null();
  const std::optional<std::string> line = QuotedCommandLine(*cmdline);
  return line ? Variant(ShownText(*line)) : Variant::null();
}

Variant ProcessDetails::ExecutablePath(std::int32_t pid, std::uint64_t startTicks) const {
  const ProcessDir dir(*this, pid, startTicks);
  if (dir.fd() < 0) return Variant::null();
  // readlinkat neither ends the text with a zero byte nor tells when it was cut. A result that
  // fills the buffer is therefore dropped, and the longest path accepted is 4095 bytes.
  std::vector<char> buffer(kLinkLimit);
  const ssize_t length = system_.ReadLinkAt(dir.fd(), "exe", buffer.data(), buffer.size());
  if (length < 0) {
    // A kernel thread has no executable (ENOENT), another user's may not be looked at (EACCES).
    (void)ClassifyErrno(errno, Joined(dir.path(), "exe"));
    return Variant::null();
  }
  if (length == 0 || static_cast<std::size_t>(length) >= buffer.size()) return Variant::null();  // maybe cut
  return Variant(ShownText(std::string_view(buffer.data(), static_cast<std::size_t>(length))));
}

Variant ProcessDetails::UserName(std::int32_t pid, std::uint64_t startTicks) const {
  const std::optional<std::string> status = ReadOf(pid, startTicks, "status", kStatusLimit);
  if (!status) return Variant::null();
  const std::optional<std::uint64_t> uid = StatusNumber(*status, "Uid:", 1);  // real, effective, saved, file system
  // Checked before the cast, which would otherwise wrap: with a 32-bit uid_t, 4294967296 would
  // turn into 0 and name root.
  if (!uid || *uid > static_cast<std::uint64_t>(static_cast<uid_t>(-1))) return Variant::null();
  return Variant(NameOfUser(static_cast<uid_t>(*uid)));
}

Variant ProcessDetails::PeakWorkingSetSize(std::int32_t pid, std::uint64_t startTicks) const {
  const std::optional<std::string> status = ReadOf(pid, startTicks, "status", kStatusLimit);
  if (!status) return Variant::null();
  const std::optional<std::uint64_t> kilobytes = StatusNumber(*status, "VmHWM:");
  std::uint64_t bytes = 0;
  // The file counts in units of 1024 bytes, so 2048 becomes 2097152. A product beyond 64 bits
  // gives Null, as does a missing line.
  if (!kilobytes || __builtin_mul_overflow(*kilobytes, std::uint64_t{1024}, &bytes)) return Variant::null();
  return Counter64(bytes);
}

Variant ProcessDetails::CreationDate(std::uint64_t startTicks) const {
  // An early return still uses up the flag, so the boot time then stays unknown for this object's
  // lifetime. Only a raise leaves the flag unset, and the next call tries again.
  std::call_once(bootOnce_, [this] {
    const os::UniqueFd root(system_.OpenAt(AT_FDCWD, rootPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), system_);
    if (!root) return;
    const std::optional<std::string> stat = ReadWhole(system_, root.get(), "stat", kRootStatLimit, rootPath_);
    if (!stat) return;
    const std::string_view text = *stat;
    // "btime" counts only at the start of a line; the search includes the newline before it, which
    // the next step skips.
    const std::size_t at = text.starts_with("btime ") ? 0 : text.find("\nbtime ");
    if (at == std::string_view::npos) return;
    const std::optional<std::uint64_t> seconds = StatusNumber(text.substr(at == 0 ? 0 : at + 1), "btime");
    // With boot time and uptime each below 2^40 seconds, their sum in microseconds stays below
    // about 2.2e18 and fits in 64 signed bits.
    if (seconds && *seconds < (std::uint64_t{1} << 40)) bootSeconds_ = static_cast<std::int64_t>(*seconds);
  });
  if (!bootSeconds_) return Variant::null();
  const std::uint64_t wholeSeconds = startTicks / ticksPerSecond_;
  if (wholeSeconds >= (std::uint64_t{1} << 40)) return Variant::null();
  // Whole seconds and leftover ticks are converted apart: at 100 ticks per second, 12345 ticks are
  // 123 seconds and 450000 microseconds.
  const std::int64_t microseconds =
      (*bootSeconds_ + static_cast<std::int64_t>(wholeSeconds)) * 1'000'000 +
      static_cast<std::int64_t>(startTicks % ticksPerSecond_ * 1'000'000 / ticksPerSecond_);
  return Variant(CimDateTime(microseconds));
}

// The lock is not held during the system lookup, so a slow one does not hold up other threads. Two
// threads may then look up the same user; emplace keeps the first result and both return it.
QString ProcessDetails::NameOfUser(uid_t uid) const {
  {
    std::lock_guard lock(namesMutex_);
    if (const auto it = names_.find(uid); it != names_.end()) return it->second;
  }
  // Stands when the lookup fails or finds no name, and is then remembered like a name.
  QString name = QString::number(uid);
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles from 16 KiB up to 1 MiB; an entry too big even for that leaves the
    // number.
    if (error == ERANGE && buffer.size() < 1024 * 1024) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // An unknown user is not an error to getpwuid_r: it returns 0 and leaves `found` null.
    if (error == 0 && found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
      name = ShownText(found->pw_name);
    }
    break;
  }
  std::lock_guard lock(namesMutex_);
  return names_.emplace(uid, std::move(name)).first->second;
}

}  // namespace kestrow::wbem::proc
