// The reports of the demo window over this machine's real data, checked against df's and ps's
// view of the same machine.

#include "app/message_box.h"
#include "app/qt_event_dispatcher.h"
#include "demo_window/frm_lumbrel.h"
#include "management/machine_providers.h"
#include "management/service_locator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <memory>

namespace kestrow {
namespace {

class MachineWindow {
 public:
  MachineWindow()
      : dispatcher_(std::make_shared<QtEventDispatcher>()),
        locator_(std::make_shared<wbem::ServiceLocator>(wbem::MachineProviders(), dispatcher_)) {
    previous_ = SetMessageBoxPresenter([this](const QString& text) { messages.push_back(text); });
    window = std::make_unique<frmLumbrel>(locator_);
    window->show();
  }
  ~MachineWindow() {
    window.reset();
    SetMessageBoxPresenter(std::move(previous_));
  }
  MachineWindow(const MachineWindow&) = delete;
  MachineWindow& operator=(const MachineWindow&) = delete;

  QStringList Lines() const {
    QStringList lines;
    for (int i = 0; i < window->List1->count(); ++i) lines << window->List1->item(i)->text();
    return lines;
  }

  // Clicks "Get Processes" and runs the event loop until the window is given back.
  bool ListProcesses() {
    window->cmdGetProcesses_Click();
    QElapsedTimer timer;
    timer.start();
    while (!window->isEnabled() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return window->isEnabled();
  }

  std::unique_ptr<frmLumbrel> window;
  QStringList messages;

 private:
  std::shared_ptr<QtEventDispatcher> dispatcher_;
  std::shared_ptr<wbem::ServiceLocator> locator_;
  MessageBoxPresenter previous_;
};

QString Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return QString();
  return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// ---- disks -------------------------------------------------------------------------------------

// Mount points df lists as local filesystems of the kinds that live on a disk.
QSet<QString> LocalDiskMountsByDf() {
  static const QSet<QString> diskKinds = {QStringLiteral("ext2"), QStringLiteral("ext3"), QStringLiteral("ext4"),
                                          QStringLiteral("xfs"),  QStringLiteral("btrfs"), QStringLiteral("f2fs"),
                                          QStringLiteral("jfs"),  QStringLiteral("zfs")};
  QSet<QString> mounts;
  const QStringList lines = Run(QStringLiteral("df"), {QStringLiteral("-l"), QStringLiteral("--output=fstype,target")})
                                .split(u'\n', Qt::SkipEmptyParts);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QString line = lines[i].trimmed();
    const qsizetype space = line.indexOf(u' ');
    if (space < 0) continue;
    if (diskKinds.contains(line.left(space))) mounts.insert(line.mid(space).trimmed());
  }
  return mounts;
}

// Mount point -> filesystem type, from the mount table.
QMap<QString, QString> MountKinds() {
  QMap<QString, QString> kinds;
  QFile file(QStringLiteral("/proc/self/mounts"));
  if (!file.open(QIODevice::ReadOnly)) return kinds;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 3) continue;
    QString target = QString::fromUtf8(fields[1]);
    target.replace(QStringLiteral("\\040"), QStringLiteral(" ")).replace(QStringLiteral("\\011"), QStringLiteral("\t"));
    kinds[target] = QString::fromUtf8(fields[2]);
  }
  return kinds;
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
  EXPECT_EQ(byEnum, byQuery);
}

TEST(ReportsOnMachine, AHugeThresholdListsEveryLocalFixedDiskWithItsFreeMegabytes) {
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
  const QMap<QString, QString> kinds = MountKinds();
  QSet<QString> listed;
  for (const QString& line : lines) {
    const QRegularExpressionMatch m = shape.match(line);
    ASSERT_TRUE(m.hasMatch()) << line.toStdString();
    const QString mount = m.captured(1);
    listed.insert(mount);
    ASSERT_TRUE(kinds.contains(mount)) << "not a mount point: " << mount.toStdString();
    EXPECT_FALSE(notFixed.contains(kinds[mount])) << mount.toStdString() << " is " << kinds[mount].toStdString();

    struct statvfs vfs {};
    ASSERT_EQ(statvfs(mount.toLocal8Bit().constData(), &vfs), 0) << mount.toStdString();
    const double freeMegabytes = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize) / 1048576.0;
    const double shown = QString(m.captured(3)).remove(u',').toDouble();
    EXPECT_NEAR(shown, freeMegabytes, 64.0) << line.toStdString();  // others write meanwhile
  }
  for (const QString& mount : LocalDiskMountsByDf()) {
    EXPECT_TRUE(listed.contains(mount)) << "df's local disk " << mount.toStdString() << " is missing";
  }
}

// ---- processes ---------------------------------------------------------------------------------

struct PsProcess {
  QString name;
  QString priority;
  QString threads;
  QString workingSet;  // the resident size as the list shows it
  bool operator==(const PsProcess&) const = default;
};

QMap<QString, PsProcess> PsSnapshot() {
  QMap<QString, PsProcess> processes;
  const QString out = Run(QStringLiteral("ps"), {QStringLiteral("-e"), QStringLiteral("-o"),
                                                 QStringLiteral("pid=,priority=,nlwp=,rss=,comm=")});
  static const QRegularExpression line(QStringLiteral(R"(^\s*(\d+)\s+(-?\d+)\s+(\d+)\s+(\d+)\s(.*)$)"));
  for (const QString& text : out.split(u'\n', Qt::SkipEmptyParts)) {
    const QRegularExpressionMatch m = line.match(text);
    if (!m.hasMatch()) continue;
    processes[m.captured(1)] = {m.captured(5), m.captured(2), m.captured(3), m.captured(4) + QStringLiteral(" K")};
  }
  return processes;
}

bool SameButThreads(const PsProcess& a, const PsProcess& b) {
  return a.name == b.name && a.priority == b.priority && a.workingSet == b.workingSet;
}

// One look: ps, the listing, ps again. What differs for a process that ps shows unchanged both
// times; empty when the listing agrees with ps.
QStringList DisagreementsInOneLook(MachineWindow& w, int& compared) {
  QStringList problems;
  const QMap<QString, PsProcess> before = PsSnapshot();
  if (before.isEmpty()) return {QStringLiteral("ps gave nothing")};
  if (!w.ListProcesses()) return {QStringLiteral("the listing did not complete")};
  const QMap<QString, PsProcess> after = PsSnapshot();

  QMap<QString, PsProcess> listed;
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
    const QString pid = QStringLiteral("PID ") + it.key() + QStringLiteral(" (") + it->name + QStringLiteral(")");
    if (shown == listed.end()) {
      problems << pid + QStringLiteral(" is missing");
    } else if (*shown != *it && !(it.key() == self && SameButThreads(*shown, *it))) {
      problems << pid + QStringLiteral(": listed ") + shown->name + u'/' + shown->priority + u'/' + shown->threads +
                      u'/' + shown->workingSet + QStringLiteral(", ps ") + it->name + u'/' + it->priority + u'/' +
                      it->threads + u'/' + it->workingSet;
    }
  }
  return problems;
}

TEST(ReportsOnMachine, ListingShowsEveryProcessPsShowsWithTheSameValues) {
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
