// The program's start-up in a child process of its own: with the system refusing threads after
// a few, it reaches the window and paints it, or says in one line why it cannot; and a first
// failure that is out of memory, trapped while no allocation succeeds, is recorded as such.

#include "app/runtime/errors.h"
#include "app/start_up_limits.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <ostream>

namespace kestrow {
namespace {

constexpr int kCannotProbe = 77;
// Far beyond what a start-up takes, even with a refused thread's wait: only a hang gets here.
constexpr auto kDeadline = std::chrono::seconds(60);

struct ProbeRun {
  int status = -1;
  bool crashed = false;
  QString out;
  QString err;
};

ProbeRun RunProbe(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(KESTROW_START_UP_PROBE), arguments);
  ProbeRun run;
  if (!process.waitForStarted()) return run;
  if (!process.waitForFinished(static_cast<int>(std::chrono::milliseconds(kDeadline).count()))) {
    process.kill();
    process.waitForFinished();
    run.err = QStringLiteral("still running after the deadline: ") + QString::fromLocal8Bit(process.readAllStandardError());
    return run;
  }
  run.crashed = process.exitStatus() == QProcess::CrashExit;
  run.status = process.exitCode();
  run.out = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
  run.err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
  return run;
}

struct ThreadsCase {
  const char* name;
  int moreThreads;  // threads the system gives before it refuses
  int started;      // paint threads that start
};

void PrintTo(const ThreadsCase& c, std::ostream* out) { *out << c.name; }

class StartUpWithThreadsRefused : public ::testing::TestWithParam<ThreadsCase> {};

TEST_P(StartUpWithThreadsRefused, PaintsTheWindowWithTheThreadsItGets) {
  const ThreadsCase& c = GetParam();
  const ProbeRun run = RunProbe({QStringLiteral("threads"), QString::number(c.moreThreads), QStringLiteral("paint")});
  if (run.status == kCannotProbe) GTEST_SKIP() << run.err.toStdString();
  ASSERT_FALSE(run.crashed) << run.err.toStdString();
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(run.out, QStringLiteral("started %1 painted").arg(c.started)) << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Refusals, StartUpWithThreadsRefused,
                         ::testing::Values(ThreadsCase{"refused_after_one", 1, 1},
                                           ThreadsCase{"refused_after_two", 2, 2},
                                           ThreadsCase{"refused_after_three", 3, 3},
                                           ThreadsCase{"enough", kPaintThreads + 2, kPaintThreads}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(StartUpWithThreadsRefused, WithNoThreadAtAllTheProgramSaysSoInOneLine) {
  const ProbeRun run = RunProbe({QStringLiteral("threads"), QStringLiteral("0"), QStringLiteral("exec"),
                            QStringLiteral(KESTROW_PROGRAM), QStringLiteral("-platform"), QStringLiteral("offscreen")});
  if (run.status == kCannotProbe) GTEST_SKIP() << run.err.toStdString();
  ASSERT_FALSE(run.crashed) << run.err.toStdString();
  EXPECT_EQ(run.status, 2) << run.err.toStdString();
  // Qt warns of the thread it could not start; the program's own word is the last line.
  const QStringList lines = run.err.split(u'\n');
  EXPECT_EQ(lines.back(), QString::fromUtf8(kNoPaintThreadsReason)) << run.err.toStdString();
  EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
}

TEST(StartUpFirstFailure, OutOfMemoryWithNoAllocationLeftIsRecordedAsOutOfMemory) {
  const ProbeRun run = RunProbe({QStringLiteral("out-of-memory")});
  ASSERT_FALSE(run.crashed) << run.err.toStdString();
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(run.out, QStringLiteral("%1 Out of memory").arg(errc::OutOfMemory));
}

// Start-up raises the soft limit on descriptors to the hard one, and leaves a raised one alone.
TEST(StartUpDescriptors, TheSoftLimitRisesToTheHardOne) {
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 64) GTEST_SKIP() << "the hard limit is too low to lower the soft one below it";
  struct rlimit lowered = before;
  lowered.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  EXPECT_TRUE(RaiseDescriptorLimit());
  struct rlimit after {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  EXPECT_TRUE(RaiseDescriptorLimit());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace
}  // namespace kestrow
