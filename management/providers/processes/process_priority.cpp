#include "management/providers/processes/process_priority.h"

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "management/linux/pidfd.h"
#include "management/linux/small_file.h"
#include "management/linux/unique_fd.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/result_codes.h"
#include "management/providers/processes/proc_reader.h"
#include "management/providers/processes/proc_stat.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrow::wbem::proc {

namespace {

[[noreturn]] void Ended(std::int32_t pid) {
  Raise(E_NOT_FOUND, QStringLiteral("Not found: process %1 has already ended").arg(pid));
}

[[noreturn]] void Refused(std::int32_t pid, std::int32_t nice, int error) {
  Raise(E_ACCESS_DENIED, QStringLiteral("Access denied: process %1 may not be given the nice value %2: %3")
                             .arg(QString::number(pid), QString::number(nice), qt_error_string(error)));
}

// What a failed call on the process means; %1 the PID, %2 the system's text.
[[noreturn]] void Fail(std::int32_t pid, std::int32_t nice, int error) {
  switch (error) {
    case ENOENT:
    case ESRCH: Ended(pid);
    case EPERM:
    case EACCES: Refused(pid, nice, error);
    case ENOSYS:
      Raise(E_NOT_SUPPORTED, QStringLiteral("Not supported: the priority of process %1 cannot be changed on this system: %2")
                                 .arg(QString::number(pid), qt_error_string(error)));
    case ENOMEM:
      Raise(E_OUT_OF_MEMORY, QStringLiteral("Out of memory: the priority of process %1 cannot be changed: %2")
                                 .arg(QString::number(pid), qt_error_string(error)));
    default:
      Raise(E_FAILED, QStringLiteral("Generic failure: the priority of process %1 cannot be changed: %2")
                          .arg(QString::number(pid), qt_error_string(error)));
  }
}

// The stat line of the process whose directory is `pidFd`; raises as Fail does when it cannot be
// read.
ProcStat ReadStat(int pidFd, std::int32_t pid, std::int32_t nice, const os::SystemCalls& calls) {
  std::array<char, 4096> buffer{};
  const os::SmallFileRead read = os::ReadSmallFile(pidFd, "stat", buffer, 0, calls);
  if (read.error != 0) Fail(pid, nice, read.error);
  std::optional<ProcStat> stat = read.cut ? std::nullopt : ParseProcStat(std::string_view(buffer.data(), read.size));
  if (!stat || !stat->startTicks) {
    Raise(E_FAILED, QStringLiteral("Generic failure: the start time of process %1 cannot be read").arg(pid));
  }
  return std::move(*stat);
}

// The process's threads other than its main one, as its task directory lists them; none when it
// cannot be listed (then the main thread is all that changes).
std::vector<std::int32_t> OtherThreads(int pidFd, std::int32_t pid, const os::SystemCalls& calls) {
  std::vector<std::int32_t> threads;
  os::UniqueFd task = os::OpenAt(pidFd, "task", O_RDONLY | O_DIRECTORY, calls);
  if (!task) return threads;
  DIR* dir = ::fdopendir(task.get());
  if (dir == nullptr) return threads;
  task.release();  // the listing's now
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<std::int32_t> tid = PidFromName(entry->d_name);
    if (tid && *tid != pid) threads.push_back(*tid);
  }
  ::closedir(dir);
  return threads;
}

bool HasExited(int pidfd) {
  pollfd poll{pidfd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&poll, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

Variant Parameter(const SWbemObjectPtr& inParams, const QString& name) {
  return inParams && inParams->Has(name) ? inParams->Get(name) : Variant::null();
}

}  // namespace

SWbemObjectPtr SetProcessPriority(const QString& procRoot, const QString& handle, const SWbemObjectPtr& inParams,
                                  const os::SystemCalls& calls) {
  // 1. Which process, which value, and the start time it was listed with.
  const std::optional<std::int32_t> pid = PidFromName(handle.toStdString());
  if (!pid) Raise(E_NOT_FOUND, QStringLiteral("Not found: no process has the handle \"%1\"").arg(handle));
  const Variant niceValue = Parameter(inParams, QStringLiteral("Nice"));
  if (niceValue.isNull() || niceValue.isEmpty()) {
    Raise(E_INVALID_PARAMETER, QStringLiteral("Invalid parameter: no nice value for process %1").arg(*pid));
  }
  const std::int32_t nice = ToLong(niceValue);
  if (nice < nice_value::Highest || nice > nice_value::Lowest) {
    Raise(E_INVALID_PARAMETER,
          QStringLiteral("Invalid parameter: a nice value is from -20 to 19, not %1").arg(nice));
  }
  const Variant listed = Parameter(inParams, QStringLiteral("StartTime"));
  const QString listedStart = listed.isNull() || listed.isEmpty() ? QString() : ToText(listed);
  if (listedStart.isEmpty()) {
    Raise(E_INVALID_PARAMETER, QStringLiteral("Invalid parameter: without its start time, process %1 cannot be told "
                                              "from a later process with its PID; nothing was changed")
                                   .arg(*pid));
  }

  // 2. Hold the process; whatever happens to the PID from now on, the pidfd stays this process's.
  const os::UniqueFd pidfd = os::OpenProcess(*pid, calls);
  if (!pidfd) Fail(*pid, nice, errno);
  const QByteArray dirPath = QFile::encodeName(procRoot + u'/' + QString::number(*pid));
  const os::UniqueFd dir(calls.OpenAt(AT_FDCWD, dirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), calls);
  if (!dir) Fail(*pid, nice, errno);

  // 3. The process held must be the one listed: a PID taken by a later process has another start.
  if (QString::number(*ReadStat(dir.get(), *pid, nice, calls).startTicks) != listedStart) {
    Raise(E_NOT_FOUND, QStringLiteral("Not found: process %1 has ended, and its PID now belongs to another process; "
                                      "nothing was changed")
                           .arg(*pid));
  }

  // 4. The main thread first: when it may not be changed, nothing is. Then the others; one that
  // has ended meanwhile needs nothing.
  if (calls.SetThreadNice(*pid, nice) != 0) Fail(*pid, nice, errno);
  for (const std::int32_t tid : OtherThreads(dir.get(), *pid, calls)) {
    if (calls.SetThreadNice(tid, nice) != 0 && errno != ESRCH) Fail(*pid, nice, errno);
  }

  // 5. Alive until now, so the PID was this process's throughout (it is taken only once the
  // process has ended and been reaped).
  if (HasExited(pidfd.get())) Ended(*pid);
  const ProcStat after = ReadStat(dir.get(), *pid, nice, calls);
  Variant priority = Variant::null();
  if (after.priority && *after.priority >= std::numeric_limits<std::int32_t>::min() &&
      *after.priority <= std::numeric_limits<std::int32_t>::max()) {
    priority = Variant(static_cast<std::int32_t>(*after.priority));
  }
  return SWbemObject::Builder(ProcessSetPriorityOutSchema())
      .Set(QStringLiteral("ReturnValue"), Variant(std::int32_t{0}))
      .Set(QStringLiteral("Priority"), priority)
      .Build();
}

}  // namespace kestrow::wbem::proc
