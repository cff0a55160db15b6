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
#include <QStringList>

#include <fcntl.h>
#include <signal.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::wbem::proc {

namespace {

// What a failed call means for the caller. %1 is the PID, %2 the system's text for the errno, %3
// what could not be done to the process ("be ended", "be sent SIGHUP").
struct Outcome {
  int error;
  std::int32_t code;
  const char16_t* text;
};

constexpr std::array<Outcome, 7> kOutcomes{{
    {ENOENT, E_NOT_FOUND, u"Not found: process %1 has already ended"},
    {ESRCH, E_NOT_FOUND, u"Not found: process %1 has already ended"},
    {EPERM, E_ACCESS_DENIED, u"Access denied: process %1 cannot %3: %2"},
    {ENOSYS, E_NOT_SUPPORTED, u"Not supported: process %1 cannot %3 on this system: %2"},
    {ENOMEM, E_OUT_OF_MEMORY, u"Out of memory: process %1 cannot %3: %2"},
    {EMFILE, E_PROVIDER_FAILURE, u"Provider failure: process %1 cannot %3: %2"},
    {ENFILE, E_PROVIDER_FAILURE, u"Provider failure: process %1 cannot %3: %2"},
}};

[[noreturn]] void Fail(std::int32_t pid, int error, const QString& action) {
  const QString pidText = QString::number(pid);
  for (const Outcome& outcome : kOutcomes) {
    if (outcome.error == error) {
      const QString text = QString::fromUtf16(outcome.text);
      Raise(outcome.code, text.contains(QStringLiteral("%2")) ? text.arg(pidText, qt_error_string(error), action)
                                                               : text.arg(pidText));
    }
  }
  Raise(E_FAILED, QStringLiteral("Generic failure: process %1 cannot %3: %2").arg(pidText, qt_error_string(error), action));
}

// The signals SendSignal sends, by the names callers give them.
struct NamedSignal {
  const char16_t* name;
  int number;
};

constexpr std::array<NamedSignal, 9> kSignals{{
    {process_signal::Hangup, SIGHUP},
    {process_signal::Interrupt, SIGINT},
    {process_signal::Quit, SIGQUIT},
    {process_signal::Kill, SIGKILL},
    {process_signal::User1, SIGUSR1},
    {process_signal::User2, SIGUSR2},
    {process_signal::Terminate, SIGTERM},
    {process_signal::Continue, SIGCONT},
    {process_signal::Stop, SIGSTOP},
}};

// A file of the process's directory under `procRoot`, at most `maxBytes` of it; raises as Fail
// does when it cannot be read.
std::string ReadProcessFile(const QString& procRoot, std::int32_t pid, const char* name, std::size_t maxBytes,
                            const QString& action, const os::SystemCalls& calls) {
  const QByteArray path = QFile::encodeName(procRoot + u'/' + QString::number(pid) + u'/' + QLatin1StringView(name));
  os::SmallFileText read = os::ReadSmallFile(AT_FDCWD, path.constData(), maxBytes, 0, calls);
  if (read.error != 0) Fail(pid, read.error, action);
  return std::move(read.text);
}

ProcStat ReadStat(const QString& procRoot, std::int32_t pid, const QString& action, const os::SystemCalls& calls) {
  const std::string line = ReadProcessFile(procRoot, pid, "stat", 4096, action, calls);
  std::optional<ProcStat> stat = ParseProcStat(line);
  if (!stat || !stat->startTicks) {
    Raise(E_FAILED, QStringLiteral("Generic failure: the start time of process %1 cannot be read").arg(pid));
  }
  return std::move(*stat);
}

// The signals the process handles itself (its status file's SigCgt), as a mask whose bit N-1 is
// signal N; nullopt when the file does not say.
std::optional<std::uint64_t> HandledSignals(const QString& procRoot, std::int32_t pid, const QString& action,
                                            const os::SystemCalls& calls) {
  const std::string status = ReadProcessFile(procRoot, pid, "status", 16384, action, calls);
  constexpr std::string_view kField = "\nSigCgt:";
  const std::size_t at = status.find(kField);
  if (at == std::string::npos) return std::nullopt;
  std::size_t begin = at + kField.size();
  while (begin < status.size() && (status[begin] == '\t' || status[begin] == ' ')) ++begin;
  std::uint64_t mask = 0;
  const char* end = status.data() + status.size();
  const auto [ptr, ec] = std::from_chars(status.data() + begin, end, mask, 16);
  if (ec != std::errc() || (ptr != end && *ptr != '\n')) return std::nullopt;
  return mask;
}

Variant Parameter(const SWbemObjectPtr& inParams, const QString& name) {
  return inParams && inParams->Has(name) ? inParams->Get(name) : Variant::null();
}

std::int32_t PidOf(const QString& handle) {
  const std::optional<std::int32_t> pid = PidFromName(handle.toStdString());
  if (!pid) Raise(E_NOT_FOUND, QStringLiteral("Not found: no process has the handle \"%1\"").arg(handle));
  return *pid;
}

QString ListedStart(const SWbemObjectPtr& inParams, std::int32_t pid) {
  const Variant listed = Parameter(inParams, QStringLiteral("StartTime"));
  const QString start = listed.isNull() || listed.isEmpty() ? QString() : ToText(listed);
  if (start.isEmpty()) {
    Raise(E_INVALID_PARAMETER, QStringLiteral("Invalid parameter: without its start time, process %1 cannot be told "
                                              "from a later process with its PID; nothing was signalled")
                                   .arg(pid));
  }
  return start;
}

// The process held by its descriptor, so that whatever happens to the PID from now on it stays
// this one, and checked to be the one listed: a PID taken by a later process has another start.
struct HeldProcess {
  std::shared_ptr<ProcessDescriptor> descriptor;
  ProcStat stat;
};

HeldProcess Hold(const QString& procRoot, std::int32_t pid, const QString& listedStart, const QString& action,
                 const os::SystemCalls& calls) {
  os::UniqueFd process = os::OpenProcess(pid, calls);
  if (!process) Fail(pid, errno, action);
  auto descriptor = std::make_shared<ProcessDescriptor>(std::move(process));
  ProcStat stat = ReadStat(procRoot, pid, action, calls);
  if (QString::number(*stat.startTicks) != listedStart) {
    Raise(E_NOT_FOUND, QStringLiteral("Not found: process %1 has ended, and its PID now belongs to another process; "
                                      "nothing was signalled")
                           .arg(pid));
  }
  return {std::move(descriptor), std::move(stat)};
}

// A process that has ended is not signalled: a zombie, listed until its parent collects its exit
// status (its row is still true), or one on its way out.
void RefuseEnded(const ProcStat& stat, std::int32_t pid) {
  if (stat.state == 'Z') {
    const QString parent = stat.parentPid ? QString::number(*stat.parentPid) : QStringLiteral("unknown");
    Raise(E_FAILED, QStringLiteral("Generic failure: process %1 has already ended and waits for its parent (PID %2) "
                                   "to collect it; nothing was signalled")
                        .arg(QString::number(pid), parent));
  }
  if (stat.state == 'X') Raise(E_NOT_FOUND, QStringLiteral("Not found: process %1 has already ended").arg(pid));
}

// Sends the signal through the held descriptor; the call does not wait for the process.
SWbemObjectPtr Signal(HeldProcess held, std::int32_t pid, int signal, const QString& action,
                      const os::SystemCalls& calls) {
  if (calls.PidfdSendSignal(held.descriptor->fd(), signal) != 0) Fail(pid, errno, action);
  return SWbemObject::Builder(ProcessTerminateOutSchema())
      .Set(QStringLiteral("ReturnValue"), Variant(std::int32_t{0}))
      .Set(QStringLiteral("ProcessDescriptor"), Variant(ObjectRef(std::move(held.descriptor))))
      .Build();
}

}  // namespace

SWbemObjectPtr TerminateProcess(const QString& procRoot, const QString& handle, const SWbemObjectPtr& inParams,
                                const os::SystemCalls& calls) {
  const std::int32_t pid = PidOf(handle);
  const Variant signalValue = Parameter(inParams, QStringLiteral("Signal"));
  const std::int32_t signal = signalValue.isNull() || signalValue.isEmpty() ? terminate_signal::End : ToLong(signalValue);
  if (signal != terminate_signal::End && signal != terminate_signal::Kill) {
    Raise(E_INVALID_PARAMETER,
          QStringLiteral("Invalid parameter: the signal to end a process is 15 (SIGTERM) or 9 (SIGKILL), not %1").arg(signal));
  }
  const QString listedStart = ListedStart(inParams, pid);
  const QString action = QStringLiteral("be ended");

  // PID 1 ignores the signals it has no handler for, and SIGKILL always: a signal does not end it.
  if (pid == 1) {
    Raise(E_NOT_SUPPORTED, QStringLiteral("Not supported: process 1 is the system's first process, which a signal "
                                          "does not end; nothing was signalled"));
  }

  // Held, the one listed, and one that a signal can end.
  HeldProcess held = Hold(procRoot, pid, listedStart, action, calls);
  if (held.stat.flags && (*held.stat.flags & kKernelThreadFlag) != 0) {
    Raise(E_NOT_SUPPORTED, QStringLiteral("Not supported: process %1 is a kernel thread, which a signal does not end; "
                                          "nothing was signalled")
                               .arg(pid));
  }
  RefuseEnded(held.stat, pid);
  return Signal(std::move(held), pid, signal, action, calls);
}

SWbemObjectPtr SendSignalToProcess(const QString& procRoot, const QString& handle, const SWbemObjectPtr& inParams,
                                   const os::SystemCalls& calls) {
  // 1. Which process, which signal, and the start time it was listed with.
  const std::int32_t pid = PidOf(handle);
  const Variant signalValue = Parameter(inParams, QStringLiteral("Signal"));
  const QString signalName = signalValue.isNull() || signalValue.isEmpty() ? QString() : ToText(signalValue);
  const NamedSignal* named = nullptr;
  QStringList known;
  for (const NamedSignal& candidate : kSignals) {
    known.append(QString::fromUtf16(candidate.name));
    if (signalName.compare(QStringView(candidate.name), Qt::CaseInsensitive) == 0) named = &candidate;
  }
  if (named == nullptr) {
    Raise(E_INVALID_PARAMETER, QStringLiteral("Invalid parameter: \"%1\" is not a signal this service sends; it sends %2")
                                   .arg(signalName, known.join(QStringLiteral(", "))));
  }
  const QString name = QString::fromUtf16(named->name);
  const QString listedStart = ListedStart(inParams, pid);
  const QString action = QStringLiteral("be sent %1").arg(name);

  // 2. Held, and the one listed.
  HeldProcess held = Hold(procRoot, pid, listedStart, action, calls);

  // 3. Where the signal would do nothing, nothing is sent and the caller is told why.
  RefuseEnded(held.stat, pid);
  const bool kernelThread = held.stat.flags && (*held.stat.flags & kKernelThreadFlag) != 0;
  if (pid == 1 || kernelThread) {
    // The kernel drops every signal these do not handle themselves, SIGKILL and SIGSTOP included.
    const std::optional<std::uint64_t> handled = HandledSignals(procRoot, pid, action, calls);
    if (!handled || (*handled & (std::uint64_t{1} << (named->number - 1))) == 0) {
      Raise(E_NOT_SUPPORTED,
            (kernelThread ? QStringLiteral("Not supported: process %1 is a kernel thread, which takes only the signals "
                                           "it handles, and it does not handle %2; nothing was signalled")
                          : QStringLiteral("Not supported: process %1 starts the system and takes only the signals it "
                                           "handles, and it does not handle %2; nothing was signalled"))
                .arg(QString::number(pid), name));
    }
  }

  // 4. Signal it.
  return Signal(std::move(held), pid, named->number, action, calls);
}

}  // namespace kestrow::wbem::proc
