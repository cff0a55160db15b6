// Process names on this machine that the kernel cut to 15 bytes: a program with a long file name
// shows in full, also once its file is removed; a process that named itself keeps its own name.
#include "management/providers/processes/process_provider.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <thread>


namespace kestrow::wbem {
namespace {

// The Name the provider gives process `pid`; nullopt when it does not list it.
std::optional<QString> ListedName(pid_t pid) {
  std::optional<QString> name;
  MakeProcessProvider()->Enumerate(
      [&](SWbemObjectPtr object) {
        if (object->Get(QStringLiteral("ProcessId")).longValue() == pid) name = object->Get(QStringLiteral("Name")).text();
        return true;
      },
      {});
  return name;
}

QByteArray KernelName(pid_t pid) {
  QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
  return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

// Waits until the kernel calls `pid` `name`: a child runs under its parent's name until it execs
// or renames itself.
bool WaitForKernelName(pid_t pid, const QByteArray& name) {
  for (int i = 0; i < 1000; ++i) {
    if (KernelName(pid) == name) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(ProcessFullNames, AProgramWithALongNameShowsInFull) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString program = dir.filePath(QStringLiteral("kestrow-long-name-sleeper"));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
  ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const testing::ChildProcess sleeper({QFile::encodeName(program).toStdString(), "60"});
  const pid_t pid = sleeper.pid();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForKernelName(pid, "kestrow-long-na")) << KernelName(pid).toStdString();

  EXPECT_EQ(ListedName(pid), QStringLiteral("kestrow-long-name-sleeper"));
  // Removed, its executable's link reads "... (deleted)".
  ASSERT_TRUE(QFile::remove(program));
  EXPECT_EQ(ListedName(pid), QStringLiteral("kestrow-long-name-sleeper"));
}

TEST(ProcessFullNames, AProcessThatNamedItselfKeepsItsName) {
  // A 15-byte name that neither this test's executable nor its command line starts with.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::prctl(PR_SET_NAME, "worker-thread-a", 0, 0, 0);
    for (;;) ::pause();
  }
  const testing::ChildProcess worker = testing::ChildProcess::Adopt(pid);
  ASSERT_TRUE(WaitForKernelName(pid, "worker-thread-a")) << KernelName(pid).toStdString();
  EXPECT_EQ(ListedName(pid), QStringLiteral("worker-thread-a"));
}

}  // namespace
}  // namespace kestrow::wbem
