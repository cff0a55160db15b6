// The reports of the demo window over this machine's real data, checked against df's and ps's
// view of the same machine.

#include "app/runtime/shown_text.h"
#include "demo_window/frm_lumbrel.h"
#include "management/providers/disks/mount_table.h"
#include "tests/machine/bounded_command.h"
#include "tests/machine/machine_window.h"
#include "tests/machine/mount_namespace.h"
#include "tests/machine/ps_name.h"
#include "tests/support/thread_sanitizer.h"

#include <QByteArrayList>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

namespace kestrow {
namespace {

using testing::MachineWindow;

// A reference command's output, as bytes (names in it may hold bytes that are not UTF-8); empty
// if it fails or does not end within the bound.
QByteArray Run(const QString& program, const QStringList& arguments) {
  const testing::BoundedOutcome run = testing::RunBounded(program, arguments);
  return run.finished && run.status == 0 ? run.output : QByteArray();
}

// ---- disks -------------------------------------------------------------------------------------

// Mount points df lists as local filesystems of the kinds that live on a disk, as df printed them;
// none if df does not end within the bound (a filesystem that does not answer holds it).
std::optional<QByteArrayList> LocalDiskMountsByDf() {
  static const QSet<QByteArray> diskKinds = {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs", "zfs"};
  const testing::BoundedOutcome df =
      testing::RunBounded(QStringLiteral("df"), {QStringLiteral("-l"), QStringLiteral("--output=fstype,target")});
  if (!df.finished) return std::nullopt;
  QByteArrayList mounts;
  const QByteArrayList lines = df.output.split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype space = line.indexOf(' ');
    if (space < 0) continue;
    if (diskKinds.contains(line.left(space))) mounts << line.mid(space).trimmed();
  }
  return mounts;
}

// A mount of the table: its path's bytes and its filesystem type.
struct TableMount {
  QByteArray path;
  QString fsType;
};

// The mount of the table that a line's mount point is. The table is read as the program reads it
// (its escapes undone: "\\012" is a newline), and each mount point shown as the program shows
// outside text, which shows no two alike. Of mounts stacked on one point the latest counts.
std::optional<TableMount> MountShownAs(const QString& shown) {
  std::map<std::string, TableMount> byPath;
  for (const wbem::disks::MountRecord& r : wbem::disks::ReadMountTable("/proc/self/mountinfo").records) {
    byPath[r.target] = {QByteArray::fromStdString(r.target), QString::fromStdString(r.fsType)};
  }
  for (const auto& [path, mount] : byPath) {
    if (ShownText(path) == shown) return mount;
  }
  return std::nullopt;
}

// Two lines name the same drive with nearly the same free space: a figure that moved by less than
// a few megabytes between the two checks, while other programs wrote, counts as the same.
bool SameDriveNearlySameSpace(const QString& a, const QString& b) {
  static const QRegularExpression figure(QStringLiteral(R"(^(Vol .* has only )([\d,]+\.\d+) MEG free!$)"));
  const QRegularExpressionMatch ma = figure.match(a);
  const QRegularExpressionMatch mb = figure.match(b);
  if (!ma.hasMatch() || !mb.hasMatch() || ma.captured(1) != mb.captured(1)) return false;
  const double fa = ma.captured(2).remove(u',').toDouble();
  const double fb = mb.captured(2).remove(u',').toDouble();
  return std::fabs(fa - fb) <= 16.0;
}

bool SameReport(const QStringList& a, const QStringList& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && !SameDriveNearlySameSpace(a[i], b[i])) return false;
  }
  return true;
}

TEST(ReportsOnMachine, BothDiskChecksGiveTheSameLinesInTheSameOrder) {
  MachineWindow w;
  ASSERT_TRUE(w.messages.isEmpty()) << w.messages.join(u'|').toStdString();
  w.window->txtMinSize->setText(QStringLiteral("1e12"));
  // Free space moves while other programs write; a few tries find two quiet moments.
  QStringList byEnum;
  QStringList byQuery;
  for (int attempt = 0; attempt < 5; ++attempt) {
    w.window->cmdCheckDiskEnum_Click();
    byEnum = w.Lines();
    w.window->cmdCheckDiskQuery_Click();
    byQuery = w.Lines();
    if (byEnum == byQuery) break;
  }
  EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join(u'|').toStdString();
  EXPECT_FALSE(byEnum.isEmpty());
  if (byEnum != byQuery) {
    EXPECT_TRUE(SameReport(byEnum, byQuery)) << byEnum.join(u'|').toStdString() << "\n"
                                             << byQuery.join(u'|').toStdString();
  }
}

void CheckEveryLocalFixedDiskIsListedWithItsFreeMegabytes() {
  MachineWindow w;
  w.window->txtMinSize->setText(QStringLiteral("1e12"));
  w.window->cmdCheckDiskEnum_Click();
  ASSERT_TRUE(w.messages.isEmpty()) << w.messages.join(u'|').toStdString();
  const QStringList lines = w.Lines();

  static const QRegularExpression shape(QStringLiteral(R"(^Vol (.+) \[(.*)\] has only (\d{1,3}(?:,\d{3})*\.\d[1-9]?) MEG free!$)"));
  static const QSet<QString> notFixed = {QStringLiteral("tmpfs"),  QStringLiteral("ramfs"), QStringLiteral("devtmpfs"),
                                         QStringLiteral("nfs"),    QStringLiteral("nfs4"),  QStringLiteral("cifs"),
                                         QStringLiteral("smb3"),   QStringLiteral("fuse.sshfs"), QStringLiteral("9p"),
                                         QStringLiteral("iso9660"), QStringLiteral("udf")};
  QSet<QString> listed;
  for (const QString& line : lines) {
    const QRegularExpressionMatch m = shape.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    const QString mount = m.captured(1);
    listed.insert(mount);
    const std::optional<TableMount> table = MountShownAs(mount);
    ASSERT_TRUE(table) << "not a mount point: " << mount.toStdString();
    EXPECT_FALSE(notFixed.contains(table->fsType)) << mount.toStdString() << " is " << table->fsType.toStdString();

    struct statvfs vfs {};
    ASSERT_EQ(statvfs(table->path.constData(), &vfs), 0) << mount.toStdString();
    const double freeMegabytes = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize) / 1048576.0;
    const double shown = QString(m.captured(3)).remove(u',').toDouble();
    EXPECT_NEAR(shown, freeMegabytes, 64.0) << line.toStdString();  // others write meanwhile
  }
  const std::optional<QByteArrayList> byDf = LocalDiskMountsByDf();
  if (!byDf) {
    std::printf("skipped: df did not end within %lld s (a filesystem that does not answer?): the lines are not "
                "held against df's local disks\n",
                static_cast<long long>(testing::kReferenceBound.count()));
    return;
  }
  for (const QByteArray& mount : *byDf) {
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                            [&](const QString& shown) { return testing::ShownAsPrinted(shown, mount); }))
        << "df's local disk " << mount.toStdString() << " is missing";
  }
}

TEST(ReportsOnMachine, AHugeThresholdListsEveryLocalFixedDiskWithItsFreeMegabytes) {
  CheckEveryLocalFixedDiskIsListedWithItsFreeMegabytes();
}

// The same where mount points hold what the program escapes and df prints as "?": a newline, a
// tab, and a "?" of a mount point's own, which df shows alike and the program apart.
TEST(ReportsOnMachine, MountPointsWithControlCharactersAreComparedAsShown) {
  if (testing::NamespaceDir().isEmpty()) return testing::RunAgainInMountNamespace();
  if (QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4")).isEmpty()) GTEST_SKIP() << "no mkfs.ext4";
  const QByteArray dir = QFile::encodeName(testing::NamespaceDir());
  for (const QByteArray& name : {QByteArray("nl\nline"), QByteArray("tab\tx"), QByteArray("tab?x")}) {
    const QString image = testing::NamespaceDir() + QStringLiteral("/") + QString::number(qHash(name)) + QStringLiteral(".img");
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64{16} << 20));
    file.close();
    const testing::Outcome made = testing::Run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image});
    ASSERT_EQ(made.status, 0) << made.output.toStdString();
    const QByteArray at = dir + '/' + name;
    ASSERT_EQ(::mkdir(at.constData(), 0755), 0);
    const testing::Outcome mounted =
        testing::Run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, QFile::decodeName(at)});
    if (mounted.status != 0) GTEST_SKIP() << "no loop mount here: " << mounted.output.toStdString();
  }
  CheckEveryLocalFixedDiskIsListedWithItsFreeMegabytes();
}

// ---- processes ---------------------------------------------------------------------------------

struct PsProcess {
  QByteArray name;  // as ps printed it
  QString priority;
  QString threads;
  QString workingSet;  // the resident size as the list shows it
  bool operator==(const PsProcess&) const = default;
};

QMap<QString, PsProcess> PsSnapshot() {
  QMap<QString, PsProcess> processes;
  const QByteArray out = Run(QStringLiteral("ps"), {QStringLiteral("-e"), QStringLiteral("-o"),
                                                    QStringLiteral("pid=,priority=,nlwp=,rss=,comm=")});
  static const QRegularExpression line(QStringLiteral(R"(^\s*(\d+)\s+(-?\d+)\s+(\d+)\s+(\d+)\s)"));
  for (const QByteArray& bytes : out.split('\n')) {
    // Read as Latin-1, one character a byte: the name starts where the match ends.
    const QRegularExpressionMatch m = line.match(QString::fromLatin1(bytes));
    if (!m.hasMatch()) continue;
    processes[m.captured(1)] = {bytes.mid(m.capturedEnd(0)), m.captured(2), m.captured(3),
                                m.captured(4) + QStringLiteral(" K")};
  }
  return processes;
}

// A row of the list as ps showed the process: the name through the program's rule
// (testing::ShownAsPrinted), the figures alike.
struct ListedProcess {
  QString name;
  QString priority;
  QString threads;
  QString workingSet;
};

bool SameButThreads(const ListedProcess& listed, const PsProcess& ps) {
  return testing::ShownAsPsPrinted(listed.name, ps.name) && listed.priority == ps.priority &&
         listed.workingSet == ps.workingSet;
}

bool Same(const ListedProcess& listed, const PsProcess& ps) {
  return SameButThreads(listed, ps) && listed.threads == ps.threads;
}

// One look: ps, the listing, ps again. What differs for a process that ps shows unchanged both
// times; empty when the listing agrees with ps.
QStringList DisagreementsInOneLook(MachineWindow& w, int& compared) {
  QStringList problems;
  const QMap<QString, PsProcess> before = PsSnapshot();
  if (before.isEmpty()) return {QStringLiteral("ps gave nothing")};
  if (!w.ListProcesses()) return {QStringLiteral("the listing did not complete")};
  const QMap<QString, PsProcess> after = PsSnapshot();

  QMap<QString, ListedProcess> listed;
  ListItems& rows = w.window->ListView->ListItems();
  for (int i = 1; i <= rows.Count(); ++i) {
    const ListItem row = rows.Item(i);
    listed[row.SubItem(1)] = {row.Text(), row.SubItem(2), row.SubItem(5), row.SubItem(3)};
  }
  compared = 0;
  // This process's own threads include the provider's readers while it reads.
  const QString self = QString::number(::getpid());
  for (auto it = before.begin(); it != before.end(); ++it) {
    const auto later = after.find(it.key());
    if (later == after.end() || *later != *it) continue;  // gone, or its figures moved while we looked
    ++compared;
    const auto shown = listed.find(it.key());
    const QString psName = QString::fromUtf8(it->name);
    const QString pid = QStringLiteral("PID ") + it.key() + QStringLiteral(" (") + psName + QStringLiteral(")");
    if (shown == listed.end()) {
      problems << pid + QStringLiteral(" is missing");
    } else if (!Same(*shown, *it) && !(it.key() == self && SameButThreads(*shown, *it))) {
      problems << pid + QStringLiteral(": listed ") + shown->name + u'/' + shown->priority + u'/' + shown->threads +
                      u'/' + shown->workingSet + QStringLiteral(", ps ") + psName + u'/' + it->priority + u'/' +
                      it->threads + u'/' + it->workingSet;
    }
  }
  return problems;
}

TEST(ReportsOnMachine, ListingShowsEveryProcessPsShowsWithTheSameValues) {
  KESTROW_SKIP_UNDER_THREAD_SANITIZER("it compares the whole machine with ps, which changes under a run ten times slower");
  MachineWindow w;
  // Between two looks of ps a process can end and another take its PID and name, or a kernel
  // worker change its name there and back: a disagreement counts only if every look shows one
  // for that process.
  QStringList persistent;
  int compared = 0;
  for (int look = 0; look < 3; ++look) {
    const QStringList problems = DisagreementsInOneLook(w, compared);
    if (look == 0) {
      persistent = problems;
    } else {
      QStringList still;
      for (const QString& p : problems) {
        const QString who = p.section(u' ', 0, 1);
        for (const QString& q : persistent) {
          if (q.section(u' ', 0, 1) == who) still << p;
        }
      }
      persistent = still;
    }
    if (persistent.isEmpty()) break;
  }
  EXPECT_TRUE(persistent.isEmpty()) << persistent.join(u'\n').toStdString();
  EXPECT_GT(compared, 0);
  EXPECT_TRUE(w.messages.isEmpty()) << w.messages.join(u'|').toStdString();
}

}  // namespace
}  // namespace kestrow
