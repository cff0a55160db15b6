// Win32_Process on this machine, held against ps: every process that lives through both reads of
// the provider has the PID, name, priority, thread count and resident size that ps shows (its
// name cut as the kernel cuts it, see ps_name.h).
#include "management/providers/processes/proc_reader.h"
#include "management/providers/processes/process_provider.h"
#include "tests/machine/ps_name.h"
#include "tests/support/thread_sanitizer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace kestrow::wbem {
namespace {

struct Row {
  QString name;
  QByteArray printed;  // the name as ps printed it
  std::int32_t priority = 0;
  std::int32_t threads = 0;
  std::int64_t residentKiB = 0;
  std::optional<std::int32_t> handles;
};

using Listing = std::map<std::int32_t, Row>;

Listing ReadProvider() {
  Listing rows;
  MakeProcessProvider()->Enumerate(
      [&](SWbemObjectPtr object) {
        const auto get = [&](const char* name) { return object->Get(QString::fromLatin1(name)); };
        Row row;
        row.name = get("Name").text();
        row.priority = get("Priority").longValue();
        row.threads = get("ThreadCount").longValue();
        row.residentKiB = get("WorkingSetSize").text().toLongLong() / 1024;
        if (!get("HandleCount").isNull()) row.handles = get("HandleCount").longValue();
        EXPECT_EQ(get("Handle").text(), QString::number(get("ProcessId").longValue()));
        rows[get("ProcessId").longValue()] = row;
        return true;
      },
      {});
  return rows;
}

// ps in a UTF-8 locale, so that a name it prints is this program's name as far as ps shows it
// (testing::ShownAsPrinted). The name comes last and is the rest of the line after the one space
// that ends the resident size.
Listing ReadPs() {
  QProcess ps;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  ps.setProcessEnvironment(env);
  ps.start(QStringLiteral("ps"), {QStringLiteral("-e"), QStringLiteral("-o"), QStringLiteral("pid=,priority=,nlwp=,rss=,comm=")});
  EXPECT_TRUE(ps.waitForFinished(30000)) << "ps did not finish";
  EXPECT_EQ(ps.exitCode(), 0) << ps.readAllStandardError().toStdString();
  Listing rows;
  const QList<QByteArray> lines = ps.readAllStandardOutput().split('\n');
  for (const QByteArray& line : lines) {
    if (line.isEmpty()) continue;
    qsizetype at = 0;
    std::int64_t numbers[4] = {};
    bool ok = true;
    for (std::int64_t& n : numbers) {
      while (at < line.size() && line[at] == ' ') ++at;
      const qsizetype begin = at;
      while (at < line.size() && line[at] != ' ') ++at;
      n = line.mid(begin, at - begin).toLongLong(&ok);
      if (!ok) break;
    }
    EXPECT_TRUE(ok && at < line.size()) << "unexpected ps line: " << line.toStdString();
    if (!ok || at >= line.size()) continue;
    Row row;
    row.priority = static_cast<std::int32_t>(numbers[1]);
    row.threads = static_cast<std::int32_t>(numbers[2]);
    row.residentKiB = numbers[3];
    row.printed = line.mid(at + 1);
    row.name = QString::fromUtf8(row.printed);
    rows[static_cast<std::int32_t>(numbers[0])] = row;
  }
  return rows;
}

// A child of this test: one that holds exactly seven descriptors (0 to 6) and waits, or one that
// exits at once and stays a zombie until it is reaped. Each sets an odd name.
class Child {
 public:
  enum Kind { HoldsSeven, Zombie };
  Child(Kind kind, const char* name) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      ::prctl(PR_SET_NAME, name, 0, 0, 0);
      if (kind == Zombie) ::_exit(0);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
      ::dup2(ready[1], 3);
      ::close_range(4, ~0U, 0);
      ::open("/dev/null", O_RDONLY), ::open("/dev/null", O_RDONLY), ::open("/dev/null", O_RDONLY);
      const char byte = 'x';
      if (::write(3, &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    if (kind == HoldsSeven) {
      char byte = 0;
      if (::read(ready[0], &byte, 1) != 1) ADD_FAILURE() << "the child did not start";
    } else {
      for (int i = 0; i < 500 && State() != 'Z'; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(ready[0]);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::int32_t pid() const { return pid_; }
  char State() const {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid_));
    if (!stat.open(QIODevice::ReadOnly)) return '?';
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() ? '?' : line[close + 2];
  }

 private:
  pid_t pid_ = -1;
};

TEST(ProcessesVsPs, EveryProcessThatLivesThroughBothReadsMatchesPs) {
  KESTROW_SKIP_UNDER_THREAD_SANITIZER("it compares the whole machine with ps, which changes under a run ten times slower");
  const Child holder(Child::HoldsSeven, "fds) (x y");
  const Child zombie(Child::Zombie, "zombie (z)");
  // A name that ps prints otherwise than the program shows it: a right-to-left override raw, a
  // newline and a byte that is not UTF-8 as '?', a backslash raw.
  const Child odd(Child::HoldsSeven, "r\xe2\x80\xaeo\n\xe9\\x");
  ASSERT_GT(holder.pid(), 0);
  ASSERT_GT(odd.pid(), 0);
  ASSERT_GT(zombie.pid(), 0);
  ASSERT_EQ(zombie.State(), 'Z');

  // One round: the provider, ps, the provider again. A process that lives through both reads
  // must show in ps as the provider shows it. Kernel workers rename themselves and busy processes
  // change, so only a difference found in every round counts.
  struct Round {
    Listing before;
    std::map<pid_t, std::string> differences;
    int compared = 0;
    int residentCompared = 0;
  };
  const auto round = [] {
    Round r;
    r.before = ReadProvider();
    const Listing ps = ReadPs();
    const Listing after = ReadProvider();
    for (const auto& [pid, first] : r.before) {
      const auto later = after.find(pid);
      if (later == after.end() || later->second.name != first.name) continue;  // gone, or the PID reused
      const Row& second = later->second;
      const auto seen = ps.find(pid);
      std::string& why = r.differences[pid];
      if (seen == ps.end()) {
        why = "ps does not list it";
        continue;
      }
      const Row& p = seen->second;
      ++r.compared;
      if (!testing::ShownAsPsPrinted(first.name, p.printed)) {
        why += " name " + p.printed.toStdString() + " != " + first.name.toStdString();
      }
      if (first.priority == second.priority && p.priority != first.priority) {
        why += " priority " + std::to_string(p.priority) + " != " + std::to_string(first.priority);
      }
      // This process's own threads include the provider's readers while it reads.
      if (first.threads == second.threads && p.threads != first.threads && pid != getpid()) {
        why += " threads " + std::to_string(p.threads) + " != " + std::to_string(first.threads);
      }
      // Nor does its own resident size hold still: it reads ps's output and starts and ends its
      // readers between the two reads.
      const bool ownProcess = pid == getpid();
      if (!ownProcess && first.residentKiB == second.residentKiB) {
        ++r.residentCompared;
        if (p.residentKiB != first.residentKiB) {
          why += " resident " + std::to_string(p.residentKiB) + " != " + std::to_string(first.residentKiB);
        }
      } else if (!ownProcess) {
        // It changed between the reads: ps read it somewhere in between.
        const std::int64_t slack = 256;
        if (p.residentKiB < std::min(first.residentKiB, second.residentKiB) - slack ||
            p.residentKiB > std::max(first.residentKiB, second.residentKiB) + slack) {
          why += " resident " + std::to_string(p.residentKiB) + " outside the two reads";
        }
      }
      if (why.empty()) r.differences.erase(pid);
    }
    return r;
  };

  Round first = round();
  std::map<pid_t, std::string> persistent = first.differences;
  for (int again = 0; again < 4 && !persistent.empty(); ++again) {
    const Round next = round();
    for (auto it = persistent.begin(); it != persistent.end();) {
      it = next.differences.count(it->first) ? std::next(it) : persistent.erase(it);
    }
  }
  for (const auto& [pid, why] : persistent) ADD_FAILURE() << "PID " << pid << ":" << why;
  EXPECT_GE(first.compared, 3);
  EXPECT_GE(first.residentCompared * 2, first.compared) << "too few processes held still to compare sizes";
  const Listing& before = first.before;

  ASSERT_TRUE(before.count(getpid()));
  ASSERT_TRUE(before.count(holder.pid()));
  EXPECT_EQ(before.at(holder.pid()).name, QStringLiteral("fds) (x y"));
  EXPECT_EQ(before.at(holder.pid()).handles, 7);
  ASSERT_TRUE(before.count(odd.pid()));
  EXPECT_EQ(before.at(odd.pid()).name, QStringLiteral(R"(r\u202Eo\u000A\xE9\\x)"));
  ASSERT_TRUE(before.count(zombie.pid()));
  EXPECT_EQ(before.at(zombie.pid()).name, QStringLiteral("zombie (z)"));
  EXPECT_EQ(before.at(zombie.pid()).residentKiB, 0);
}

TEST(ProcessesVsPs, BothWaysOfCountingDescriptorsAgree) {
  const Child holder(Child::HoldsSeven, "holder");
  ASSERT_GT(holder.pid(), 0);
  const int root = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  for (const proc::FdCount method : {proc::FdCount::DirectorySize, proc::FdCount::CountEntries}) {
    if (method == proc::FdCount::DirectorySize && proc::ChooseFdCount(root) != method) continue;  // an older kernel
    const auto info = proc::ReadProcess(root, holder.pid(), method);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->openDescriptors, 7) << (method == proc::FdCount::DirectorySize ? "size" : "listing");
  }
  ::close(root);
}

}  // namespace
}  // namespace kestrow::wbem
