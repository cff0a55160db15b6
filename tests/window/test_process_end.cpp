// Ending a listed process from the process list: Delete (End Process) and Shift+Delete (Kill
// Process) on the selected row ask first, end exactly the listed process through the service,
// and take its row away once it has exited; refusals come in the failure box and keep the row.

#include "management/providers/processes/process_provider.h"
#include "tests/support/child_process.h"
#include "tests/support/confirm_recorder.h"
#include "tests/window/process_list_fixture.h"

#include <QAction>
#include <QFile>
#include <QItemSelectionModel>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace kestrow::testing::reports {
namespace {

// How long a process may take to exit once it is signalled, and how long one that should stay is
// watched for.
constexpr int kExitMs = 10'000;
constexpr std::chrono::milliseconds kStays{300};

Row ListedProcess(const char* name, int pid, const QString& startTime) {
  Row row = SimpleProcess(name, pid);
  row.push_back({QStringLiteral("StartTime"), startTime});
  return row;
}

QString StartTimeOf(int pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray line = file.readAll();
  const auto stat = wbem::proc::ParseProcStat(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
  return stat && stat->startTicks ? QString::number(*stat->startTicks) : QString();
}

// A listing of "init" (PID 1), the given process, and "tail"; methods go to the machine's
// process provider, so Terminate reaches real processes.
class ProcessEndTest : public ProcessListTest {
 public:
  // `last`: the process is listed after "tail".
  void List(const Row& process, bool last = false) {
    processes->SetMethods(wbem::MakeProcessProvider());
    processes->AddRow(SimpleProcess("init", 1));
    if (!last) processes->AddRow(process);
    processes->AddRow(SimpleProcess("tail", 999'999));
    if (last) processes->AddRow(process);
    MakeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ListAll(3);
    window->ListView->setFocus();
  }

  // Selects the row shown `viewRow`th (0-based) and presses `key` in the list.
  void Press(int viewRow, QKeyCombination key) {
    const QModelIndex index = window->ListView->model()->index(viewRow, 0);
    window->ListView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(window->ListView, key.key(), key.keyboardModifiers());
  }

  QStringList Names() const {
    QStringList names;
    for (const QStringList& row : Rows()) names << row.front();
    return names;
  }

  ConfirmRecorder confirm;
};

const QStringList kListed{QStringLiteral("init"), QStringLiteral("sleep"), QStringLiteral("tail")};

TEST(ProcessEnd, CancelKeepsTheProcessAndItsRow) {
  ChildProcess child = ChildProcess::Sleeping();
  ProcessEndTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()));
  t.confirm.answer = false;
  t.Press(1, Qt::Key_Delete);

  EXPECT_EQ(t.confirm.questions, QStringList{QStringLiteral("End the process \"sleep\" (PID %1)?").arg(child.pid())});
  EXPECT_EQ(child.WaitForEnd(kStays), std::nullopt);
  QTest::qWait(static_cast<int>(kStays.count()));
  EXPECT_EQ(t.Names(), kListed);
  EXPECT_TRUE(t.recorder.Texts().isEmpty());
}

TEST(ProcessEnd, ConfirmedEndEndsTheProcessAndItsRowGoesOnceItHasExited) {
  ChildProcess child = ChildProcess::Sleeping();
  ProcessEndTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()));
  t.confirm.answer = true;
  t.Press(1, Qt::Key_Delete);

  EXPECT_TRUE(QTest::qWaitFor([&] { return t.Names().size() == 2; }, kExitMs));
  EXPECT_EQ(t.Names(), (QStringList{QStringLiteral("init"), QStringLiteral("tail")}));
  EXPECT_EQ(child.WaitForEnd(), std::optional<int>(SIGTERM));
  EXPECT_TRUE(t.recorder.Texts().isEmpty());
}

TEST(ProcessEnd, TheRowOfAProcessListedLastGoesOnceItHasExited) {
  ChildProcess child = ChildProcess::Sleeping();
  ProcessEndTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()), true);
  ASSERT_EQ(t.Names(), (QStringList{QStringLiteral("init"), QStringLiteral("tail"), QStringLiteral("sleep")}));
  t.confirm.answer = true;
  t.Press(2, Qt::Key_Delete);

  EXPECT_EQ(child.WaitForEnd(), std::optional<int>(SIGTERM));
  EXPECT_TRUE(QTest::qWaitFor([&] { return t.Names().size() == 2; }, kExitMs));
  EXPECT_EQ(t.Names(), (QStringList{QStringLiteral("init"), QStringLiteral("tail")}));
  EXPECT_TRUE(t.recorder.Texts().isEmpty());
}

TEST(ProcessEnd, KillEndsAProcessThatIgnoresTheRequestToEnd) {
  ChildProcess child = ChildProcess::IgnoringSigterm();
  ProcessEndTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()));
  t.confirm.answer = true;
  t.Press(1, Qt::Key_Delete);
  EXPECT_EQ(child.WaitForEnd(kStays), std::nullopt) << "it ignores SIGTERM";
  QTest::qWait(static_cast<int>(kStays.count()));
  EXPECT_EQ(t.Names(), kListed) << "its row stays while it runs";

  t.Press(1, Qt::SHIFT | Qt::Key_Delete);
  EXPECT_EQ(t.confirm.questions.last(),
            QStringLiteral("Kill the process \"sleep\" (PID %1)? It ends at once, without a chance to save its work.")
                .arg(child.pid()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return t.Names().size() == 2; }, kExitMs));
  EXPECT_EQ(t.Names(), (QStringList{QStringLiteral("init"), QStringLiteral("tail")}));
  EXPECT_EQ(child.WaitForEnd(), std::optional<int>(SIGKILL));
  EXPECT_TRUE(t.recorder.Texts().isEmpty());
}

TEST(ProcessEnd, APidTakenByALaterProcessIsRefusedAndNothingIsSignalled) {
  // The row was listed when the PID belonged to an earlier process: its start time is another.
  ChildProcess child = ChildProcess::Sleeping();
  ProcessEndTest t;
  t.List(ListedProcess("sleep", child.pid(), QString::number(child.StartTime().toULongLong() - 1)));
  t.confirm.answer = true;
  t.Press(1, Qt::SHIFT | Qt::Key_Delete);

  EXPECT_EQ(t.recorder.Texts(),
            QStringList{QStringLiteral("Error: Not found: process %1 has ended, and its PID now belongs to another "
                                       "process; nothing was signalled [0x80041002]")
                            .arg(child.pid())});
  EXPECT_EQ(child.WaitForEnd(kStays), std::nullopt);
  EXPECT_EQ(t.Names(), kListed);
}

TEST(ProcessEnd, AnotherUsersProcessIsRefusedAndKeepsItsRow) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may end every process; this runs in the unprivileged run";
  // PID 1 is root's.
  ProcessEndTest t;
  t.List(ListedProcess("sleep", 1, StartTimeOf(1)));
  t.confirm.answer = true;
  t.Press(1, Qt::Key_Delete);

  EXPECT_EQ(t.recorder.Texts(),
            QStringList{QStringLiteral("Error: Access denied: process 1 cannot be ended: Operation not permitted [0x80041003]")});
  QTest::qWait(static_cast<int>(kStays.count()));
  EXPECT_EQ(t.Names(), kListed);
}

TEST(ProcessEnd, TheListOffersEndAndKillForOneSelectedRow) {
  ProcessEndTest t;
  t.List(SimpleProcess("sleep", 2));
  QAction* end = nullptr;
  QAction* kill = nullptr;
  for (QAction* action : t.window->ListView->actions()) {
    if (action->text() == QStringLiteral("&End Process")) end = action;
    if (action->text() == QStringLiteral("&Kill Process")) kill = action;
  }
  ASSERT_TRUE(end != nullptr && kill != nullptr);
  EXPECT_EQ(end->shortcut(), QKeySequence(Qt::Key_Delete));
  EXPECT_EQ(kill->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_Delete));
  EXPECT_FALSE(end->toolTip().isEmpty());
  EXPECT_FALSE(kill->toolTip().isEmpty());

  auto offered = [&] { return std::make_pair(end->isEnabled(), kill->isEnabled()); };
  EXPECT_EQ(offered(), std::make_pair(false, false)) << "nothing selected";
  QItemSelectionModel* selection = t.window->ListView->selectionModel();
  const QAbstractItemModel* model = t.window->ListView->model();
  selection->select(model->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_EQ(offered(), std::make_pair(true, true));
  selection->select(model->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_EQ(offered(), std::make_pair(false, false)) << "two selected";

  // Delete with nothing selected asks nothing.
  selection->clearSelection();
  QTest::keyClick(t.window->ListView, Qt::Key_Delete);
  EXPECT_TRUE(t.confirm.questions.isEmpty());
}

}  // namespace
}  // namespace kestrow::testing::reports
