#pragma once
// A small ext4 filesystem in a file, made by mkfs.ext4 (no root needed), for tests that read a
// device's superblock: an image stands in for the device.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace kestrow::testing {

// Makes a 2 MiB ext4 image at `path`, labelled `label` unless it is empty. Empty when made; else
// why not (mkfs.ext4 is not installed, or fails).
inline QString MakeExt4Image(const QString& path, const QString& label) {
  // An ordinary user's PATH may lack the sbin directories.
  QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4"));
  if (mkfs.isEmpty()) {
    mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
  }
  if (mkfs.isEmpty()) return QStringLiteral("no mkfs.ext4 here");
  QStringList arguments{QStringLiteral("-q"), QStringLiteral("-F")};
  if (!label.isEmpty()) arguments << QStringLiteral("-L") << label;
  arguments << path << QStringLiteral("2M");
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(mkfs, arguments);
  if (!process.waitForStarted(10000)) return QStringLiteral("mkfs.ext4 does not start");
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished(10000);
    return QStringLiteral("mkfs.ext4 does not finish");
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return QStringLiteral("mkfs.ext4 fails: ") + QString::fromLocal8Bit(process.readAll());
  }
  return {};
}

// A loop device over an image file, detached when it goes. Needs root: `why` says why there is
// none.
class LoopDevice {
 public:
  explicit LoopDevice(const QString& image) {
    QString losetup = QStandardPaths::findExecutable(QStringLiteral("losetup"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (losetup.isEmpty()) losetup = QStandardPaths::findExecutable(QStringLiteral("losetup"));
    if (losetup.isEmpty()) {
      why = QStringLiteral("no losetup here");
      return;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(losetup, {QStringLiteral("-f"), QStringLiteral("--show"), image});
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
      why = QStringLiteral("no loop device to be had (it needs root): ") + QString::fromLocal8Bit(process.readAll());
      return;
    }
    path = QString::fromLocal8Bit(process.readAll()).trimmed();
    losetup_ = losetup;
  }
  ~LoopDevice() {
    if (path.isEmpty()) return;
    QProcess process;
    process.start(losetup_, {QStringLiteral("-d"), path});
    process.waitForFinished(60000);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  QString path;  // "/dev/loopN"; empty when there is none
  QString why;

 private:
  QString losetup_;
};

}  // namespace kestrow::testing
