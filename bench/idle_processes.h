#pragma once
// Idle processes for the benchmarks: children started for a run and ended after it.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace kestrow::bench {

// Idle processes on demand: a small helper process, forked before any thread starts, forks
// children that only wait for a signal. Each dies with its parent; the helper dies with the
// benchmark, and ends its children when told or when the benchmark goes.
class IdleProcesses {
 public:
  // `name`: the name the children give themselves; empty for the one they inherit.
  explicit IdleProcesses(const char* name) {
    int commands[2];
    int replies[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    helper_ = ::fork();
    if (helper_ == 0) {
      ::close(commands[1]);
      ::close(replies[0]);
      Serve(parent, commands[0], replies[1], name);
    }
    ::close(commands[0]);
    ::close(replies[1]);
    commands_ = commands[1];
    replies_ = replies[0];
  }
  ~IdleProcesses() {
    if (commands_ >= 0) ::close(commands_);  // the helper ends its children, then itself
    if (replies_ >= 0) ::close(replies_);
    if (helper_ > 0) ::waitpid(helper_, nullptr, 0);
  }
  IdleProcesses(const IdleProcesses&) = delete;
  IdleProcesses& operator=(const IdleProcesses&) = delete;

  // Grows or shrinks the idle children to `count`; returns how many there are.
  int Resize(int count) {
    if (commands_ < 0) return 0;
    if (::write(commands_, &count, sizeof count) != sizeof count) return 0;
    int now = 0;
    if (::read(replies_, &now, sizeof now) != sizeof now) return 0;
    return now;
  }

 private:
  [[noreturn]] static void Serve(pid_t parent, int commands, int replies, const char* name) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    const pid_t self = ::getpid();
    std::vector<pid_t> children;
    children.reserve(65536);
    int wanted = 0;
    while (::read(commands, &wanted, sizeof wanted) == sizeof wanted) {
      while (static_cast<int>(children.size()) < wanted) {
        const pid_t child = ::fork();
        if (child < 0) break;
        if (child == 0) {
          ::prctl(PR_SET_PDEATHSIG, SIGKILL);
          if (::getppid() != self) ::_exit(0);
          if (name[0] != '\0') ::prctl(PR_SET_NAME, name, 0, 0, 0);
          for (;;) ::pause();
        }
        children.push_back(child);
      }
      while (static_cast<int>(children.size()) > wanted) {
        ::kill(children.back(), SIGKILL);
        ::waitpid(children.back(), nullptr, 0);
        children.pop_back();
      }
      const int now = static_cast<int>(children.size());
      if (::write(replies, &now, sizeof now) != sizeof now) break;
    }
    for (const pid_t child : children) ::kill(child, SIGKILL);
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);
    ::_exit(0);
  }

  pid_t helper_ = -1;
  int commands_ = -1;
  int replies_ = -1;
};

}  // namespace kestrow::bench
