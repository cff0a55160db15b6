#pragma once
// Running a machine test again in a mount namespace of its own (`unshare --mount`), where it may
// mount what it needs without touching the machine's mounts. Needs root; the test is skipped, with
// the reason, where that is not allowed. A line of the run's output that starts with "skipped:"
// is shown in the test's own output.
//
//   TEST(Suite, Name) {
//     if (NamespaceDir().isEmpty()) return RunAgainInMountNamespace();
//     ... mounts under NamespaceDir() and checks ...
//   }

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

namespace kestrow::testing {

inline const char* const kDirVariable = "KESTROW_MOUNT_NAMESPACE_DIR";

// The directory this run mounts under, when it is the run inside the namespace.
inline QString NamespaceDir() { return qEnvironmentVariable(kDirVariable); }

struct Outcome {
  int status = -1;
  QString output;
};

inline Outcome Run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = {}) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  if (!env.isEmpty()) process.setProcessEnvironment(env);
  process.start(program, arguments);
  if (!process.waitForStarted(10000)) return {-1, program + QStringLiteral(" does not start")};
  if (!process.waitForFinished(240000)) {
    process.kill();
    process.waitForFinished(10000);
    return {-1, program + QStringLiteral(" did not finish: ") + QString::fromLocal8Bit(process.readAll())};
  }
  const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return {status, QString::fromLocal8Bit(process.readAll())};
}

// Runs the current test again, alone, in a mount namespace of its own, and takes on its outcome.
inline void RunAgainInMountNamespace() {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make mounts of its own";
  const Outcome probe = Run(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")});
  if (probe.status != 0) GTEST_SKIP() << "unshare --mount is refused here: " << probe.output.toStdString();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const QString name = QString::fromLatin1(test->test_suite_name()) + u'.' + QString::fromLatin1(test->name());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kDirVariable), dir.path());
  const Outcome run = Run(QStringLiteral("unshare"),
                          {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                           QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + name},
                          env);
  // What the run says it left out, it says here too.
  for (const QString& line : run.output.split(u'\n')) {
    if (line.startsWith(QStringLiteral("skipped:"))) std::printf("%s\n", line.toUtf8().constData());
  }
  if (run.output.contains(QStringLiteral("[  SKIPPED ] 1 test"))) {
    GTEST_SKIP() << "in the namespace: " << run.output.section(QStringLiteral("[  SKIPPED ]"), 0, 0).right(400).toStdString();
  }
  EXPECT_EQ(run.status, 0) << run.output.toStdString();
  EXPECT_TRUE(run.output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << run.output.toStdString();
}

}  // namespace kestrow::testing
