#pragma once
// Running a reference command (df, findmnt, ps) that may never end. A filesystem that stops
// answering holds df in the kernel, where not even SIGKILL ends it while the daemon keeps the
// request (so `timeout 10 df` would wait with it): the command is given a bound, and past it
// the test kills it and goes on without waiting for it, saying what it leaves out.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace kestrow::testing {

// How long a reference command may take; on this machine they take milliseconds.
inline constexpr std::chrono::seconds kReferenceBound{10};

struct BoundedOutcome {
  bool finished = false;  // it ended within the bound
  int status = -1;        // its exit code, -1 if it ended by a signal or not at all
  QByteArray output;      // its standard output
};

// Runs `program` (looked up in PATH) with `arguments` in the C locale, its standard error going
// where the test's goes.
inline BoundedOutcome RunBounded(const QString& program, const QStringList& arguments,
                                 std::chrono::milliseconds bound = kReferenceBound) {
  std::vector<std::string> words{QFile::encodeName(program).toStdString()};
  for (const QString& a : arguments) words.push_back(QFile::encodeName(a).toStdString());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> envWords{"LC_ALL=C"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("LC_ALL=", 0) != 0) envWords.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& w : envWords) envp.push_back(w.data());
  envp.push_back(nullptr);

  BoundedOutcome outcome;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return outcome;
  }

  const auto end = std::chrono::steady_clock::now() + bound;
  const auto left = [&] {
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count()));
  };
  bool open = true;
  while (open && left() > 0) {
    pollfd p{out[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, left());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      open = false;
    } else {
      outcome.output.append(buffer, got);
    }
  }
  ::close(out[0]);
  // Its output is complete; it should be ending now.
  while (!open && left() > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      outcome.finished = true;
      outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return outcome;
    }
    if (done < 0) break;
    ::usleep(1000);
  }
  ::kill(pid, SIGKILL);  // not waited for: it may be held in the kernel until the filesystem answers
  outcome.output.clear();
  return outcome;
}

}  // namespace kestrow::testing
