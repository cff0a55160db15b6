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

}  // namespace kestrow::testing
