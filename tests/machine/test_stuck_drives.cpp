// The disk checks of the window over this machine while a drive stops answering, in a mount
// namespace of its own: the tests' own FUSE filesystem stands for a local userspace filesystem
// whose daemon stops answering (fuse.mergerfs, fuse.bindfs, fuseblk), for a network filesystem
// with an ext4 volume beneath it or under it (fuse.sshfs), for an overlay over it, and for one
// whose source names a path inside it. A check returns by the deadline without the
// stuck drive and with the others, the next check returns at once, the drive is read again once
// it answers, and Exit ends the program while a read is still stuck.
// Needs root and FUSE; skipped, with the reason, where the machine does not allow it.

#include "management/providers/disks/drive_reads.h"
#include "tests/machine/machine_window.h"
#include "tests/machine/mount_namespace.h"
#include "tests/machine/stuck_mounts.h"
#include "tests/window/disk_check_kinds.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <tuple>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;
using reports::DiskCheck;
using reports::kEnumCheck;
using reports::kQueryCheck;

constexpr std::chrono::milliseconds kDeadline = wbem::disks::kDriveReadDeadline;
// What a check over a stuck drive may take beyond the deadline: the other drives' lines.
constexpr std::chrono::milliseconds kMargin = 1000ms;
// A check that does not wait for the deadline again.
constexpr std::chrono::milliseconds kAtOnce = kDeadline / 2;

// A drive that stops answering, the mounts around it and the daemon that serves it.
struct Scene {
  explicit Scene(const QString& under) : dir(under), mounts(under) {}
  const QString dir;
  StuckMounts mounts;
  FuseMount* fuse = nullptr;
  QString stuck;  // the mount point of the drive that stops answering
  QString alsoListed;  // a drive beside it that answers throughout, if any
};

struct StuckKind {
  const char* name;
  // Mounts the drive, still answering; empty when made, else why not.
  QString (*make)(Scene&);
  // Makes it stop answering.
  bool (*stick)(Scene&);
  // Makes it answer again.
  bool (*answer)(Scene&);
  // Whether its line comes back once it answers.
  bool listedAgain;
};

std::ostream& operator<<(std::ostream& out, const StuckKind& kind) { return out << kind.name; }

QString FuseAt(Scene& s, const QString& subtype, const QString& mode) {
  QString why;
  s.fuse = s.mounts.Fuse(s.stuck, subtype, mode, why);
  return why;
}

// A local userspace filesystem whose free-space request never comes back.
const StuckKind kMergerfs{
    "mergerfs_statfs_hangs",
    [](Scene& s) {
      s.stuck = s.dir + QStringLiteral("/pool");
      return FuseAt(s, QStringLiteral("mergerfs"), QStringLiteral("answer"));
    },
    [](Scene& s) { return s.fuse->Switch("statfs-hangs"); },
    [](Scene& s) { return s.fuse->Switch("answer"); },
    true};

// A local userspace filesystem where every request hangs, the open of its mount point's root too.
const StuckKind kBindfs{
    "bindfs_every_call_hangs",
    [](Scene& s) {
      s.stuck = s.dir + QStringLiteral("/bound");
      return FuseAt(s, QStringLiteral("bindfs"), QStringLiteral("answer"));
    },
    [](Scene& s) { return s.fuse->Switch("all-hang"); },
    [](Scene& s) { return s.fuse->Switch("answer"); },
    true};

// An ext4 volume mounted at N/local under a network filesystem N whose daemon is then stopped:
// the path walk to the volume waits on N.
const StuckKind kUnderStoppedSshfs{
    "ext4_under_stopped_sshfs",
    [](Scene& s) {
      QString why;
      s.fuse = s.mounts.Fuse(s.dir + QStringLiteral("/net"), QStringLiteral("sshfs"), QStringLiteral("answer"), why);
      if (!why.isEmpty()) return why;
      s.stuck = s.fuse->at + QStringLiteral("/local");
      return s.mounts.Ext4(s.stuck);
    },
    [](Scene& s) {
      s.fuse->Signal(SIGSTOP);
      return true;
    },
    [](Scene& s) {
      s.fuse->Signal(SIGCONT);
      return true;
    },
    true};

// An ext4 volume at Q/vol, then a network filesystem that never answers mounted over Q: the
// volume's path now walks into it. Once it answers, that path leads into it, not to the volume.
const StuckKind kUnderSshfsMountedOver{
    "ext4_under_sshfs_mounted_over_it",
    [](Scene& s) {
      s.stuck = s.dir + QStringLiteral("/q/vol");
      return s.mounts.Ext4(s.stuck);
    },
    [](Scene& s) {
      QString why;
      s.fuse = s.mounts.Fuse(s.dir + QStringLiteral("/q"), QStringLiteral("sshfs"), QStringLiteral("all-hang"), why);
      EXPECT_TRUE(why.isEmpty()) << why.toStdString();
      return why.isEmpty();
    },
    [](Scene& s) { return s.fuse->Switch("answer"); },
    false};

// A userspace filesystem that answers throughout, whose source names a path inside another that
// stops answering, under a directory of /dev that anyone may write (a tmpfs of this namespace's
// own over /dev/shm): whatever looks the source up as a device node must not wait on it.
const StuckKind kSourceInsideStuckFuse{
    "source_names_a_path_in_a_stuck_fuse_under_dev",
    [](Scene& s) {
      const QString shm = QStringLiteral("/dev/shm");
      QString why = s.mounts.Tmpfs(shm);
      if (!why.isEmpty()) return why;
      s.stuck = shm + QStringLiteral("/kestrow/mnt");
      why = FuseAt(s, QStringLiteral("mergerfs"), QStringLiteral("answer"));
      if (!why.isEmpty()) return why;
      s.alsoListed = s.dir + QStringLiteral("/named");
      s.mounts.Fuse(s.alsoListed, QStringLiteral("mergerfs"), QStringLiteral("answer"), why, s.stuck + QStringLiteral("/x"));
      return why;
    },
    [](Scene& s) { return s.fuse->Switch("all-hang"); },
    [](Scene& s) { return s.fuse->Switch("answer"); },
    true};

// A FUSE daemon over a block device (fuseblk, as ntfs-3g mounts), stopped.
const StuckKind kFuseblkStopped{
    "fuseblk_daemon_stopped",
    [](Scene& s) {
      QString device;
      QString why = s.mounts.LoopDevice(device);
      if (!why.isEmpty()) return why;
      s.stuck = s.dir + QStringLiteral("/ntfs");
      s.fuse = s.mounts.Fuse(s.stuck, QStringLiteral("blk"), QStringLiteral("answer"), why, device);
      return why;
    },
    [](Scene& s) {
      s.fuse->Signal(SIGSTOP);
      return true;
    },
    [](Scene& s) {
      s.fuse->Signal(SIGCONT);
      return true;
    },
    true};

// An overlay without an upper layer whose top lower layer is a FUSE filesystem that stops
// answering: the overlay's free space is that layer's.
const StuckKind kOverlayOverStuckFuse{
    "overlay_over_a_stuck_fuse",
    [](Scene& s) {
      QString why;
      s.fuse = s.mounts.Fuse(s.dir + QStringLiteral("/lower"), QStringLiteral("mergerfs"), QStringLiteral("answer"), why);
      if (!why.isEmpty()) return why;
      const QString below = s.dir + QStringLiteral("/lower2");
      if (!QDir().mkpath(below)) return QStringLiteral("cannot make ") + below;
      s.stuck = s.dir + QStringLiteral("/overlay");
      return s.mounts.Overlay(s.stuck, {s.fuse->at, below});
    },
    [](Scene& s) { return s.fuse->Switch("all-hang"); },
    [](Scene& s) { return s.fuse->Switch("answer"); },
    true};

struct CheckOutcome {
  QStringList lines;
  std::chrono::milliseconds took{};
  // The longest the window's thread went without running its events during the check: between
  // two ticks of a 5 ms timer, or from the click to the first tick.
  std::chrono::milliseconds longestHold{};
  bool abandoned = false;  // it had not returned by the watchdog, which aborted the connections
};

// One click of `check`, which the watchdog ends by aborting the FUSE connections if it has not
// returned by `bound`.
CheckOutcome Click(MachineWindow& w, const DiskCheck& check, Scene& scene, std::chrono::milliseconds bound) {
  Watchdog watchdog(bound, [&scene] { scene.mounts.AbortAll(); });
  QElapsedTimer timer;
  timer.start();
  qint64 lastTick = 0;
  qint64 longest = 0;
  QTimer ticks;
  ticks.setInterval(5);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    longest = std::max(longest, timer.elapsed() - lastTick);
    lastTick = timer.elapsed();
  });
  ticks.start();
  (w.window.get()->*check.click)();
  ticks.stop();
  CheckOutcome outcome;
  outcome.took = std::chrono::milliseconds(timer.elapsed());
  outcome.longestHold = std::chrono::milliseconds(std::max(longest, timer.elapsed() - lastTick));
  outcome.abandoned = watchdog.Disarm();
  outcome.lines = w.Lines();
  return outcome;
}

class StuckDrives : public ::testing::TestWithParam<std::tuple<StuckKind, DiskCheck>> {};

TEST_P(StuckDrives, TheCheckReturnsByTheDeadlineWithoutTheStuckDriveAndTheNextAtOnce) {
  if (NamespaceDir().isEmpty()) return RunAgainInMountNamespace();
  const QString why = WhyNoStuckMounts();
  if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
  const auto& [kind, check] = GetParam();
  Scene scene(NamespaceDir());
  const QString healthy = scene.dir + QStringLiteral("/healthy");
  const QString noHealthy = scene.mounts.Ext4(healthy);
  if (!noHealthy.isEmpty()) GTEST_SKIP() << noHealthy.toStdString();
  const QString notMade = kind.make(scene);
  ASSERT_TRUE(notMade.isEmpty()) << notMade.toStdString();

  MachineWindow w;
  w.window->txtMinSize->setText(QStringLiteral("1e12"));
  const auto shown = [](const CheckOutcome& o) { return o.lines.join(u'\n').toStdString(); };

  // While it answers, the drive is listed with the others.
  const CheckOutcome answering = Click(w, check, scene, kDeadline + kMargin);
  ASSERT_FALSE(answering.abandoned);
  ASSERT_TRUE(HasLineFor(answering.lines, scene.stuck)) << shown(answering);
  ASSERT_TRUE(HasLineFor(answering.lines, healthy)) << shown(answering);
  const auto alsoListed = [&](const CheckOutcome& o) { return scene.alsoListed.isEmpty() || HasLineFor(o.lines, scene.alsoListed); };
  ASSERT_TRUE(alsoListed(answering)) << shown(answering);

  ASSERT_TRUE(kind.stick(scene));
  const CheckOutcome first = Click(w, check, scene, kDeadline + kMargin);
  ASSERT_FALSE(first.abandoned) << "the check did not return within " << (kDeadline + kMargin).count()
                                << " ms; the FUSE connection was aborted to end it";
  std::printf("stuck: the first check took %lld ms, the window's thread held at most %lld ms\n",
              static_cast<long long>(first.took.count()), static_cast<long long>(first.longestHold.count()));
  EXPECT_LE(first.took, kDeadline + kMargin);
  // Meanwhile the window ran its events: it was never held for anything like the deadline (the
  // bound leaves room for a loaded machine).
  EXPECT_LT(first.longestHold, kDeadline / 4);
  EXPECT_FALSE(HasLineFor(first.lines, scene.stuck)) << shown(first);
  EXPECT_TRUE(HasLineFor(first.lines, healthy)) << shown(first);
  EXPECT_TRUE(alsoListed(first)) << shown(first);

  // The drive still stuck: the next check neither waits for it nor reads it again.
  const CheckOutcome second = Click(w, check, scene, kDeadline + kMargin);
  ASSERT_FALSE(second.abandoned) << "the second check did not return within " << (kDeadline + kMargin).count() << " ms";
  std::printf("stuck: the second check took %lld ms\n", static_cast<long long>(second.took.count()));
  EXPECT_LE(second.took, kAtOnce);
  EXPECT_FALSE(HasLineFor(second.lines, scene.stuck)) << shown(second);
  EXPECT_TRUE(HasLineFor(second.lines, healthy)) << shown(second);
  EXPECT_TRUE(alsoListed(second)) << shown(second);

  // Answering again, it is read as before: its line comes back within moments.
  ASSERT_TRUE(kind.answer(scene));
  QElapsedTimer sinceAnswer;
  sinceAnswer.start();
  CheckOutcome later;
  do {
    later = Click(w, check, scene, kDeadline + kMargin);
    ASSERT_FALSE(later.abandoned) << "a check after the drive answered again did not return";
    if (HasLineFor(later.lines, scene.stuck) == kind.listedAgain) break;
    QThread::msleep(50);
  } while (sinceAnswer.elapsed() < (kDeadline + kMargin).count());
  EXPECT_EQ(HasLineFor(later.lines, scene.stuck), kind.listedAgain) << shown(later);
  EXPECT_TRUE(HasLineFor(later.lines, healthy)) << shown(later);
  EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(KindsAndChecks, StuckDrives,
                         ::testing::Combine(::testing::Values(kMergerfs, kBindfs, kUnderStoppedSshfs, kUnderSshfsMountedOver,
                                                              kSourceInsideStuckFuse, kFuseblkStopped, kOverlayOverStuckFuse),
                                            ::testing::Values(kEnumCheck, kQueryCheck)),
                         [](const ::testing::TestParamInfo<StuckDrives::ParamType>& param) {
                           return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
                         });

// The program, in a process of its own, runs a check while a drive is stuck, then Exit is
// clicked: the program ends, though the thread that reads the drive is still held. The drive is
// an ext4 under a stopped network filesystem: the kernel has not handed the request to the
// daemon, so it lets the held thread end with the process. (A daemon that has taken a request
// and never answers keeps even a killed process until its connection is aborted.)
TEST(StuckDrivesExit, ExitWhileAReadIsStuckEndsTheProgram) {
  if (NamespaceDir().isEmpty()) return RunAgainInMountNamespace();
  const QString why = WhyNoStuckMounts();
  if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
  Scene scene(NamespaceDir());
  const QString healthy = scene.dir + QStringLiteral("/healthy");
  const QString noHealthy = scene.mounts.Ext4(healthy);
  if (!noHealthy.isEmpty()) GTEST_SKIP() << noHealthy.toStdString();
  const QString notMade = kUnderStoppedSshfs.make(scene);
  ASSERT_TRUE(notMade.isEmpty()) << notMade.toStdString();
  ASSERT_TRUE(kUnderStoppedSshfs.stick(scene));

  QProcess program;
  program.setProcessChannelMode(QProcess::MergedChannels);
  // In a sanitized build, LeakSanitizer stops every thread at the end to scan it, and a thread
  // held in the kernel never stops: the program's end is checked without it.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
  env.insert(QStringLiteral("ASAN_OPTIONS"), asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(KESTROW_CHECK_THEN_EXIT), {QStringLiteral("enum"), QStringLiteral("1e12")});
  ASSERT_TRUE(program.waitForStarted(10000));
  // Starting, the check by the deadline, and Exit.
  constexpr std::chrono::milliseconds kBound = kDeadline + 8000ms;
  const bool ended = program.waitForFinished(static_cast<int>(kBound.count()));
  if (!ended) {
    scene.mounts.AbortAll();
    program.waitForFinished(10000);
  }
  const QString output = QString::fromUtf8(program.readAll());
  ASSERT_TRUE(ended) << "the program did not end within " << kBound.count() << " ms of its start:\n" << output.toStdString();
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
  QStringList lines;
  for (const QString& line : output.split(u'\n')) {
    if (line.startsWith(QStringLiteral("line: "))) lines << line.mid(6);
  }
  EXPECT_TRUE(HasLineFor(lines, healthy)) << output.toStdString();
  EXPECT_FALSE(HasLineFor(lines, scene.stuck)) << output.toStdString();
  EXPECT_FALSE(output.contains(QStringLiteral("message: "))) << output.toStdString();
}

}  // namespace
}  // namespace kestrow::testing
