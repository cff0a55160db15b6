#pragma once
// Mounts that stop answering, for tests that run in a mount namespace of their own
// (tests/machine/mount_namespace.h): the tests' own FUSE filesystem (kestrow_stuck_fs), mounted as
// any fuse.SUBTYPE and told to hold its requests or stopped with SIGSTOP, and ext4 volumes on loop
// devices beside or beneath it.
//
// A caller held by a FUSE daemon waits in the kernel until the daemon answers, and once the
// daemon has taken the request not even SIGKILL ends it: every cleanup, and the watchdog that
// keeps a failing test from waiting for good, first aborts the connection (the kernel then
// answers every waiting request with an error), then kills the daemon and detaches the mounts.

#include "management/providers/disks/mount_table.h"
#include "tests/machine/mount_namespace.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrow::testing {

// Why stuck mounts cannot be made here; empty if they can (as root, in the namespace).
inline QString WhyNoStuckMounts() {
#ifndef KESTROW_STUCK_FS
  return QStringLiteral("built without libfuse3 (libfuse3-dev), so without the test filesystem");
#else
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) return QStringLiteral("no FUSE here (/dev/fuse cannot be opened)");
  ::close(fuse);
  if (QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4")).isEmpty()) return QStringLiteral("no mkfs.ext4");
  return {};
#endif
}

// Where the kernel's FUSE connections are controlled; mounted here if it is not yet.
inline QString FuseConnectionsDir() {
  static const QString dir = QStringLiteral("/sys/fs/fuse/connections");
  static const bool mounted = [] {
    for (const wbem::disks::MountRecord& r : wbem::disks::ReadMountTable("/proc/self/mountinfo").records) {
      if (r.fsType == "fusectl" && r.target == "/sys/fs/fuse/connections") return true;
    }
    return ::mount("fusectl", "/sys/fs/fuse/connections", "fusectl", 0, nullptr) == 0;
  }();
  return mounted ? dir : QString();
}

// One kestrow_stuck_fs daemon and its mount.
class FuseMount {
 public:
  FuseMount() = default;
  ~FuseMount() { Release(); }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // Mounts the filesystem at `at` as fuse.`subtype`, starting in `mode` ("answer",
  // "statfs-hangs", "all-hang"). Empty when mounted; else why not.
  // `source` is the mount's source, empty for one of the daemon's own; subtype "blk" mounts it as
  // fuseblk over the block device `source`.
  QString Start(const QString& mountPoint, const QString& subtype, const QString& mode = QStringLiteral("answer"),
                const QString& source = {}) {
#ifndef KESTROW_STUCK_FS
    (void)mountPoint, (void)subtype, (void)mode, (void)source;
    return WhyNoStuckMounts();
#else
    at = mountPoint;
    if (!QDir().mkpath(at)) return QStringLiteral("cannot make ") + at;
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{at, subtype, mode};
    if (!source.isEmpty()) arguments << source;
    daemon_->start(QStringLiteral(KESTROW_STUCK_FS), arguments);
    if (!daemon_->waitForStarted(10000)) return QStringLiteral("kestrow_stuck_fs does not start");
    if (ReadLine() != "mounted") return QStringLiteral("kestrow_stuck_fs could not mount at ") + at;
    // The mount's device number names its connection; the table gives it without asking the
    // filesystem. Of mounts stacked on one point, the latest is this one.
    const std::string type = subtype == QStringLiteral("blk") ? "fuseblk" : "fuse." + subtype.toStdString();
    for (const wbem::disks::MountRecord& r : wbem::disks::ReadMountTable("/proc/self/mountinfo").records) {
      if (r.target == QFile::encodeName(at).toStdString() && r.fsType == type) {
        // The connection is named by the device number as the kernel keeps it (MKDEV).
        connection_ = (static_cast<long long>(r.major) << 20) | r.minor;
      }
    }
    if (connection_ < 0) return QStringLiteral("the mount table does not show ") + QString::fromStdString(type) + QStringLiteral(" at ") + at;
    if (FuseConnectionsDir().isEmpty()) return QStringLiteral("cannot mount fusectl on /sys/fs/fuse/connections");
    return {};
#endif
  }

  // Switches the daemon to `mode`; true once it says it has.
  bool Switch(const char* mode) {
    if (!daemon_ || daemon_->state() != QProcess::Running) return false;
    daemon_->write(QByteArray(mode) + '\n');
    daemon_->waitForBytesWritten(5000);
    return ReadLine() == "ok";
  }

  // SIGSTOP, SIGCONT.
  void Signal(int signal) const {
    if (daemon_) ::kill(static_cast<pid_t>(daemon_->processId()), signal);
  }

  // Ends every request waiting on this mount, now and later: they fail. Safe from any thread.
  void Abort() const {
    if (connection_ < 0) return;
    const QByteArray abort = QFile::encodeName(FuseConnectionsDir()) + "/" + QByteArray::number(connection_) + "/abort";
    const int fd = ::open(abort.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, "1", 1);
    ::close(fd);
  }

  // Aborts the connection, ends the daemon and detaches the mount.
  void Release() {
    if (!daemon_) return;
    Abort();
    daemon_->kill();  // SIGKILL ends a stopped daemon too
    daemon_->waitForFinished(10000);
    daemon_.reset();
    ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
  }

  QString at;

 private:
  QByteArray ReadLine() {
    while (!daemon_->canReadLine()) {
      if (!daemon_->waitForReadyRead(10000)) return {};
    }
    return daemon_->readLine().trimmed();
  }

  std::unique_ptr<QProcess> daemon_;
  long long connection_ = -1;
};

// The mounts of one test: FUSE mounts and ext4 volumes, released in the order that cannot hang
// (every FUSE connection aborted first, then the daemons ended, then the rest detached, latest
// first).
class StuckMounts {
 public:
  explicit StuckMounts(QString dir) : dir_(std::move(dir)) {}
  ~StuckMounts() { Release(); }
  StuckMounts(const StuckMounts&) = delete;
  StuckMounts& operator=(const StuckMounts&) = delete;

  // A kestrow_stuck_fs mount (see FuseMount::Start); null if it could not be made, `why` then says why.
  FuseMount* Fuse(const QString& at, const QString& subtype, const QString& mode, QString& why,
                  const QString& source = {}) {
    fuse_.push_back(std::make_unique<FuseMount>());
    why = fuse_.back()->Start(at, subtype, mode, source);
    return why.isEmpty() ? fuse_.back().get() : nullptr;
  }

  // A fresh tmpfs mounted at `at` (over what is there, in this namespace only). Empty when
  // mounted; else why not.
  QString Tmpfs(const QString& at) {
    if (!QDir().mkpath(at)) return QStringLiteral("cannot make ") + at;
    const Outcome mounted = Run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs"), at});
    if (mounted.status != 0) return QStringLiteral("no tmpfs mount here: ") + mounted.output;
    others_.push_back(at);
    return {};
  }

  // An overlay at `at` of the read-only layers `lower` (upper first). Empty when mounted; else why not.
  QString Overlay(const QString& at, const QStringList& lower) {
    if (!QDir().mkpath(at)) return QStringLiteral("cannot make ") + at;
    const Outcome mounted = Run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("overlay"), QStringLiteral("overlay"),
                                                         QStringLiteral("-o"), QStringLiteral("lowerdir=") + lower.join(u':'), at});
    if (mounted.status != 0) return QStringLiteral("no overlay mount here: ") + mounted.output;
    others_.push_back(at);
    return {};
  }

  // A loop device over a fresh 16 MiB ext4 image, not mounted; its path in `device`. Empty when
  // made; else why not. Detached once the mounts are released.
  QString LoopDevice(QString& device) {
    const QString image = dir_ + QStringLiteral("/volume") + QString::number(++images_) + QStringLiteral(".img");
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64{16} << 20)) return QStringLiteral("no room for an image");
    file.close();
    const Outcome made = Run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image});
    if (made.status != 0) return QStringLiteral("mkfs.ext4 fails: ") + made.output;
    const Outcome set = Run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image});
    if (set.status != 0) return QStringLiteral("no loop device here: ") + set.output;
    device = set.output.trimmed();
    loops_.push_back(device);
    return {};
  }

  // A fresh 16 MiB ext4 volume on a loop device mounted at `at`. Empty when mounted; else why not.
  QString Ext4(const QString& at) {
    const QString image = dir_ + QStringLiteral("/volume") + QString::number(++images_) + QStringLiteral(".img");
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64{16} << 20)) return QStringLiteral("no room for an image");
    file.close();
    const Outcome made = Run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image});
    if (made.status != 0) return QStringLiteral("mkfs.ext4 fails: ") + made.output;
    if (!QDir().mkpath(at)) return QStringLiteral("cannot make ") + at;
    const Outcome mounted = Run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, at});
    if (mounted.status != 0) return QStringLiteral("no loop mount here: ") + mounted.output;
    others_.push_back(at);
    return {};
  }

  // Ends every request waiting on any of the FUSE mounts. Safe from any thread.
  void AbortAll() const {
    for (const auto& f : fuse_) f->Abort();
  }

  void Release() {
    AbortAll();
    for (auto it = fuse_.rbegin(); it != fuse_.rend(); ++it) (*it)->Release();
    fuse_.clear();
    for (auto it = others_.rbegin(); it != others_.rend(); ++it) ::umount2(QFile::encodeName(*it).constData(), MNT_DETACH);
    others_.clear();
    for (const QString& loop : loops_) Run(QStringLiteral("losetup"), {QStringLiteral("-d"), loop});
    loops_.clear();
  }

 private:
  const QString dir_;
  std::vector<std::unique_ptr<FuseMount>> fuse_;
  std::vector<QString> others_;
  std::vector<QString> loops_;
  int images_ = 0;
};

// Runs `fire` on a thread of its own if it is not disarmed within `after`: it ends what a
// failing test would otherwise wait for for good.
class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds after, std::function<void()> fire)
      : thread_([this, after, fire = std::move(fire)] {
          std::unique_lock lock(mutex_);
          if (!changed_.wait_for(lock, after, [this] { return disarmed_; })) {
            fired_ = true;
            fire();
          }
        }) {}
  ~Watchdog() { Disarm(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Stops it; true if it had fired.
  bool Disarm() {
    {
      std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool disarmed_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace kestrow::testing
