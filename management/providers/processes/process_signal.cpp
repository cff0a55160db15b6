#include "management/providers/processes/process_signal.h"

#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "management/linux/pidfd.h"
#include "management/linux/small_file.h"
#include "management/object_model/cim_classes.h"
#include "management/providers/processes/proc_reader.h"
#include "management/providers/processes/proc_stat.h"
#include "management/object_model/process_descriptor.h"
#include "management/object_model/result_codes.h"

#include <QFile>

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

namespace kestrow::wbem::proc {

namespace {

// What a failed call means for the caller. %1 is the PID, %2 the system's text for the errno.
struct Outcome {
  int error;
  std::int32_t code;
  const char16_t* text;
};

constexpr std::array<Outcome, 7> kOutcomes{{
    {ENOENT, E_NOT_FOUND, u"Not found: process %1 has already ended"},
    {ESRCH, E_NOT_FOUND, u"Not found: process %1 has already ended"},
    {EPERM, E_ACCESS_DENIED, u"Access denied: process %1 cannot be ended: %2"},
    {ENOSYS, E_NOT_SUPPORTED, u"Not supported: process %1 cannot be ended on this system: %2"},
    {ENOMEM, E_OUT_OF_MEMORY, u"Out of memory: process %1 cannot be ended: %2"},
    {EMFILE, E_PROVIDER_FAILURE, u"Provider failure: process %1 cannot be ended: %2"},
    {ENFILE, E_PROVIDER_FAILURE, u"Provider failure: process %1 cannot be ended: %2"},
}};

[[noreturn]] void Fail(std::int32_t pid, int error) {
  for (const Outcome& outcome : kOutcomes) {
    if (outcome.error == error) {
      const QString text = QString::fromUtf16(outcome.text);
      Raise(outcome.code, text.contains(QStringLiteral("%2")) ? text.arg(QString::number(pid), qt_error_string(error))
                                                               : text.arg(pid));
    }
  }
  Raise(E_FAILED, QStringLiteral("Generic failure: process %1 cannot be ended: %2").arg(QString::number(pid), qt_error_string(error)));
}

// The process's stat line under `procRoot`, with its start time; raises as Fail does when the
// file cannot be read.
ProcStat ReadStat(const QString& procRoot, std::int32_t pid, const os::SystemCalls& calls) {
  const QByteArray path = QFile::encodeName(procRoot + u'/' + QString::number(pid) + QStringLiteral("/stat"));
  std::array<char, 4096> buffer{};
  const os::SmallFileRead read = os::ReadSmallFile(AT_FDCWD, path.constData(), buffer, 0, calls);
  if (read.error != 0) Fail(pid, read.error);
  const std::optional<ProcStat> stat = ParseProcStat(std::string_view(buffer.data(), read.size));
  if (!stat || !stat->startTicks) {
    Raise(E_FAILED, QStringLiteral("Generic failure: the start time of process %1 cannot be read").arg(pid));
  }
  return *stat;
}

Variant Parameter(const SWbemObjectPtr& inParams, const QString& name) {
  return inParams && inParams->Has(name) ? inParams->Get(name) : Variant::null();
}

}  // namespace

SWbemObjectPtr TerminateProcess(const QString& procRoot, const QString& handle, const SWbemObjectPtr& inParams,
                                const os::SystemCalls& calls) {
  // 1. Which process, which signal, and the start time it was listed with.
  const std::optional<std::int32_t> pid = PidFromName(handle.toStdString());
  if (!pid) Raise(E_NOT_FOUND, QStringLiteral("Not found: no process has the handle \"%1\"").arg(handle));
  const Variant signalValue = Parameter(inParams, QStringLiteral("Signal"));
  const std::int32_t signal = signalValue.isNull() || signalValue.isEmpty() ? terminate_signal::End : ToLong(signalValue);
  if (signal != terminate_signal::End && signal != terminate_signal::Kill) {
    Raise(E_INVALID_PARAMETER,
          QStringLiteral("Invalid parameter: the signal to end a process is 15 (SIGTERM) or 9 (SIGKILL), not %1").arg(signal));
  }
  const Variant listed = Parameter(inParams, QStringLiteral("StartTime"));
  const QString listedStart = listed.isNull() || listed.isEmpty() ? QString() : ToText(listed);
  if (listedStart.isEmpty()) {
    Raise(E_INVALID_PARAMETER, QStringLiteral("Invalid parameter: without its start time, process %1 cannot be told "
                                              "from a later process with its PID; nothing was signalled")
                                   .arg(*pid));
  }

  // PID 1 ignores the signals it has no handler for, and SIGKILL always: a signal does not end it.
  if (*pid == 1) {
    Raise(E_NOT_SUPPORTED, QStringLiteral("Not supported: process 1 is the system's first process, which a signal "
                                          "does not end; nothing was signalled"));
  }

  // 2. Hold the process by its descriptor; whatever happens to the PID from now on, it stays this one.
  os::UniqueFd process = os::OpenProcess(*pid, calls);
  if (!process) Fail(*pid, errno);
  auto descriptor = std::make_shared<ProcessDescriptor>(std::move(process));

  // 3. The process held must be the one listed: a PID taken by a later process has another start.
  // And it must be one that a signal can end.
  const ProcStat stat = ReadStat(procRoot, *pid, calls);
  if (QString::number(*stat.startTicks) != listedStart) {
    Raise(E_NOT_FOUND, QStringLiteral("Not found: process %1 has ended, and its PID now belongs to another process; "
                                      "nothing was signalled")
                           .arg(*pid));
  }
  if (stat.flags && (*stat.flags & kKernelThreadFlag) != 0) {
    Raise(E_NOT_SUPPORTED, QStringLiteral("Not supported: process %1 is a kernel thread, which a signal does not end; "
                                          "nothing was signalled")
                               .arg(*pid));
  }
  if (stat.state == 'Z') {
    // Ended, but listed until its parent collects its exit status: the row is still true.
    const QString parent = stat.parentPid ? QString::number(*stat.parentPid) : QStringLiteral("unknown");
    Raise(E_FAILED, QStringLiteral("Generic failure: process %1 has already ended and waits for its parent (PID %2) "
                                   "to collect it; nothing was signalled")
                        .arg(QString::number(*pid), parent));
  }
  if (stat.state == 'X') Fail(*pid, ESRCH);

  // 4. Signal it; the call does not wait for the process.
  if (calls.PidfdSendSignal(descriptor->fd(), signal) != 0) Fail(*pid, errno);

  return SWbemObject::Builder(ProcessTerminateOutSchema())
      .Set(QStringLiteral("ReturnValue"), Variant(std::int32_t{0}))
      .Set(QStringLiteral("ProcessDescriptor"), Variant(ObjectRef(std::move(descriptor))))
      .Build();
}

}  // namespace kestrow::wbem::proc
