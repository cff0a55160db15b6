// The disk provider on this machine, held against df: every drive df shows is listed, with the
// same free space and size (df runs between two readings of the provider, so what changed
// meanwhile lies between them).
#include "management/providers/disks/disk_provider.h"
#include "management/providers/disks/fs_kinds.h"
#include "tests/machine/bounded_command.h"
#include "tests/support/printed_as.h"
#include "tests/support/thread_sanitizer.h"

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrow::wbem {
namespace {

struct DfLine {
  std::string fsType;
  QByteArray target;  // as df printed it
  qulonglong avail = 0;
  qulonglong size = 0;
};

// df -B1 --output=fstype,avail,size,target: three fields without spaces, then the mount point.
// None if df does not end within the bound (a filesystem that does not answer holds it).
std::optional<std::vector<DfLine>> RunDf() {
  const testing::BoundedOutcome df =
      testing::RunBounded(QStringLiteral("df"), {QStringLiteral("-B1"), QStringLiteral("--output=fstype,avail,size,target")});
  if (!df.finished) return std::nullopt;
  std::vector<DfLine> lines;
  const QList<QByteArray> rows = df.output.split('\n');
  for (qsizetype i = 1; i < rows.size(); ++i) {  // the first row is the heading
    const QByteArray& row = rows[i];
    qsizetype pos = 0;
    QByteArray fields[3];
    bool complete = true;
    for (auto& field : fields) {
      while (pos < row.size() && row[pos] == ' ') ++pos;
      const qsizetype start = pos;
      while (pos < row.size() && row[pos] != ' ') ++pos;
      field = row.mid(start, pos - start);
      complete = complete && !field.isEmpty();
    }
    if (!complete || pos + 1 >= row.size()) continue;
    DfLine line;
    line.fsType = fields[0].toStdString();
    bool availOk = false, sizeOk = false;
    line.avail = fields[1].toULongLong(&availOk);
    line.size = fields[2].toULongLong(&sizeOk);
    line.target = row.mid(pos + 1);
    if (availOk && sizeOk) lines.push_back(line);  // "-" for a figure df could not read
  }
  return lines;
}

struct Reading {
  std::int32_t driveType = -1;
  std::optional<qulonglong> free;
  std::optional<qulonglong> size;
};

std::optional<qulonglong> Bytes(const Variant& v) {
  if (v.kind() != VariantKind::Text) return std::nullopt;
  bool ok = false;
  const qulonglong n = v.text().toULongLong(&ok);
  return ok ? std::optional(n) : std::nullopt;
}

// Every drive, its space read at once.
std::map<QString, Reading> ReadProvider() {
  std::map<QString, Reading> drives;
  MakeDiskProvider()->Enumerate(
      [&](SWbemObjectPtr d) {
        Reading r;
        r.driveType = d->Get(QStringLiteral("DriveType")).longValue();
        r.free = Bytes(d->Get(QStringLiteral("FreeSpace")));
        r.size = Bytes(d->Get(QStringLiteral("Size")));
        drives[d->Get(QStringLiteral("DeviceID")).text()] = r;
        return true;
      },
      {});
  return drives;
}

// The drive that df printed as `target`: the one shown as its bytes through the program's rule,
// else one that df's placeholders may stand for (testing::ShownAsPrinted).
std::map<QString, Reading>::const_iterator FindDrive(const std::map<QString, Reading>& drives, const QByteArray& target) {
  const auto exact = drives.find(ShownText(std::string_view(target.constData(), static_cast<std::size_t>(target.size()))));
  if (exact != drives.end()) return exact;
  return std::find_if(drives.begin(), drives.end(),
                      [&](const auto& drive) { return testing::ShownAsPrinted(drive.first, target); });
}

bool Between(qulonglong value, qulonglong a, qulonglong b, qulonglong slack) {
  const qulonglong low = std::min(a, b);
  const qulonglong high = std::max(a, b);
  return value + slack >= low && value <= high + slack;
}

TEST(DisksVsDf, EveryDriveOfDfHasTheSameFigures) {
  KESTROW_SKIP_UNDER_THREAD_SANITIZER("it compares every drive with df, whose figures change under a run ten times slower");
  const auto before = ReadProvider();
  const std::optional<std::vector<DfLine>> ran = RunDf();
  const auto after = ReadProvider();
  if (!ran) {
    std::printf("skipped: df did not end within %lld s (a filesystem that does not answer?): nothing to compare\n",
                static_cast<long long>(testing::kReferenceBound.count()));
    GTEST_SKIP() << "df did not end within the bound";
  }
  const std::vector<DfLine>& df = *ran;
  ASSERT_FALSE(df.empty()) << "df gave nothing";
  constexpr qulonglong kSlack = 4ull << 20;  // writes between two adjacent reads

  int compared = 0;
  for (const DfLine& line : df) {
    const disks::FsKind kind = disks::KindOfFilesystem(line.fsType);
    if (kind == disks::FsKind::Pseudo) continue;  // devtmpfs and the like: not drives here
    SCOPED_TRACE(line.target.toStdString() + " (" + line.fsType + ")");
    const auto a = FindDrive(before, line.target);
    const auto b = FindDrive(after, line.target);
    ASSERT_TRUE(a != before.end() && b != after.end()) << "df shows a drive the provider does not list";
    ASSERT_TRUE(a->second.free && a->second.size && b->second.free && b->second.size);
    EXPECT_TRUE(Between(line.avail, *a->second.free, *b->second.free, kSlack))
        << "df " << line.avail << ", provider " << *a->second.free << " and " << *b->second.free;
    EXPECT_TRUE(Between(line.size, *a->second.size, *b->second.size, kSlack))
        << "df " << line.size << ", provider " << *a->second.size << " and " << *b->second.size;
    switch (kind) {
      case disks::FsKind::Ram:
        EXPECT_EQ(a->second.driveType, 6);
        break;
      case disks::FsKind::Network:
        EXPECT_EQ(a->second.driveType, 4);
        break;
      case disks::FsKind::Local:
        EXPECT_TRUE(a->second.driveType == 2 || a->second.driveType == 3 || a->second.driveType == 5 ||
                    a->second.driveType == 6)
            << a->second.driveType;
        break;
      default:
        break;
    }
    ++compared;
  }
  EXPECT_GT(compared, 0);

  // df leaves out only filesystems without blocks; the provider lists those too.
  for (const auto& drive : before) {
    const QString& mountPoint = drive.first;
    const Reading& reading = drive.second;
    const bool inDf = std::any_of(df.begin(), df.end(),
                                  [&](const DfLine& l) { return testing::ShownAsPrinted(mountPoint, l.target); });
    if (!inDf) {
      EXPECT_TRUE(!reading.size || *reading.size == 0) << mountPoint.toStdString() << " is missing from df";
    }
  }
}

TEST(DisksVsDf, LabelsOfExtBtrfsAndXfsAreReadFromTheFilesystem) {
  int checked = 0;
  MakeDiskProvider()->Enumerate(
      [&](SWbemObjectPtr d) {
        const QString type = d->Get(QStringLiteral("FileSystem")).text();
        if (type == QLatin1String("ext4") || type == QLatin1String("btrfs") || type == QLatin1String("xfs")) {
          EXPECT_EQ(d->Get(QStringLiteral("VolumeName")).kind(), VariantKind::Text)
              << d->Get(QStringLiteral("DeviceID")).text().toStdString();
          ++checked;
        }
        if (type == QLatin1String("tmpfs")) {
          EXPECT_TRUE(d->Get(QStringLiteral("VolumeName")).isNull())
              << d->Get(QStringLiteral("DeviceID")).text().toStdString();
        }
        return true;
      },
      {});
  if (checked == 0) GTEST_SKIP() << "no ext4, btrfs or xfs drive on this machine";
}

}  // namespace
}  // namespace kestrow::wbem
