#pragma once
// A child process for tests that end processes: started from a program path and arguments,
// killed and reaped when the object goes, so no test leaves one behind.

#include "management/providers/processes/proc_stat.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kestrow::testing {

class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, args.front(), nullptr, nullptr, args.data(), environ);
    EXPECT_EQ(error, 0) << "cannot start " << argv.front();
    if (error != 0) pid_ = -1;
  }
  // `sleep 60` that ignores SIGTERM (it is set to be ignored before the shell becomes sleep).
  static ChildProcess IgnoringSigterm() {
    ChildProcess child({"/bin/sh", "-c", "trap '' TERM; exec sleep 60"});
    child.WaitUntilMasked("SigIgn:", SIGTERM);
    return child;
  }
  static ChildProcess Sleeping() { return ChildProcess({"/bin/sleep", "60"}); }
  // A shell that, on the signal `name` (a shell trap's name: "HUP"), writes the name to the file
  // `path` and exits; returned once it handles the signal.
  static ChildProcess Recording(int signal, const std::string& name, const std::string& path) {
    ChildProcess child({"/bin/sh", "-c", "trap 'echo " + name + " > \"$0\"; exit 0' " + name +
                                             "; while :; do sleep 0.1; done",
                        path});
    child.WaitUntilMasked("SigCgt:", signal);
    return child;
  }
  // A child the test forked itself.
  static ChildProcess Adopt(pid_t pid) {
    ChildProcess child;
    child.pid_ = pid;
    return child;
  }

  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // The start time in its stat line, as Win32_Process.StartTime gives it.
  QString StartTime() const {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid_));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray line = file.readAll();
    const auto stat = wbem::proc::ParseProcStat(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    return stat && stat->startTicks ? QString::number(*stat->startTicks) : QString();
  }

  // Whether it is still running (it has not ended, or has ended unreaped as a zombie: not running).
  bool Running() const {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
  }

  // Waits up to `timeout` for it to end, and reaps it: the signal that ended it, 0 when it exited
  // by itself, nullopt while it still runs.
  std::optional<int> WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0u));
    if (pidfd < 0) return std::nullopt;
    pollfd watch{pidfd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(timeout.count()));
    ::close(pidfd);
    if (ready != 1) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    pid_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  ChildProcess() = default;

  // Until the status file's `field` (SigIgn: ignored, SigCgt: handled) holds the signal. Bounded:
  // the shell sets the disposition within moments of starting.
  void WaitUntilMasked(const char* field, int signal) const {
    const QByteArray prefix(field);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      QFile status(QStringLiteral("/proc/%1/status").arg(pid_));
      if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
          if (!line.startsWith(prefix)) continue;
          bool ok = false;
          const qulonglong mask = line.mid(prefix.size()).trimmed().toULongLong(&ok, 16);
          if (ok && (mask & (1ull << (signal - 1))) != 0) return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the child's " << field << " never held signal " << signal;
  }

  pid_t pid_ = -1;
};

}  // namespace kestrow::testing
