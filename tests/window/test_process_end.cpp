// Ending a listed process from the process list: Delete (End Process) and Shift+Delete (Kill
// Process) on the selected row ask first, end exactly the listed process through the service,
// and take its row away once it has exited; refusals come in the failure box and keep the row.

#include "app/controls/context_menu.h"
#include "app/runtime/handler_gate.h"
#include "management/providers/processes/process_provider.h"
#include "reports/process_exit_watch.h"
#include "tests/support/child_process.h"
#include "tests/support/confirm_recorder.h"
#include "tests/window/process_list_fixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kestrow::testing::reports {
namespace {

// How long a process may take to exit once it is signalled, and how long one that should stay is
// watched for.
constexpr int kExitMs = 10'000;
constexpr std::chrono::milliseconds kStays{300};

// startTime is the process's start in clock ticks, as decimal text. Together with the PID it tells
// one process from a later one given the same number, so a test that wants its request carried out
// must pass the real value.
Row ListedProcess(const char* name, int pid, const QString& startTime) {
  Row row = SimpleProcess(name, pid);
  row.push_back({QStringLiteral("StartTime"), startTime});
  return row;
}

// Goes through the provider's own parser, so the text has the form the provider compares. Gives an
// empty string when the file cannot be opened, the line does not parse or it holds no start time.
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
    // Clearing first leaves exactly one whole row selected, which is what the two actions need to
    // be enabled. Set confirm.answer before calling Press, as the question comes up during the key
    // press.
    window->ListView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(window->ListView, key.key(), key.keyboardModifiers());
  }

  QStringList Names() const {
    QStringList names;
    for (const QStringList& row : Rows()) names << row.front();
    return names;
  }

  // Delivers what the window is told (the exit of a process comes through the dispatcher) until
  // `count` rows are left; false when they are not within the time a process may take to exit.
  bool WaitForRows(int count) {
    return QTest::qWaitFor(
        [&] {
          dispatcher->RunPending();
          return Names().size() == count;
        },
        kExitMs);
  }

  // Whether anything could still take a row away: a call running, a process being watched for
  // its exit, or news of either waiting to be delivered. When none, the rows stay as they are.
  bool NothingPending() const {
    return !CallsRunning() && window->ListView->findChildren<ProcessExitWatch*>().isEmpty() &&
           dispatcher->Queued() == 0;
  }

  QAction* Entry(const QString& text) const {
    for (QAction* action : window->ListView->actions()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  }

  // Replies to each question with `answer` and keeps the texts in `questions`, so no dialog waits
  // for a user.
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
  EXPECT_TRUE(t.NothingPending());
  EXPECT_EQ(t.Names(), kListed);
  EXPECT_TRUE(child.Running());
  EXPECT_TRUE(t.recorder.Texts().isEmpty());
}

TEST(ProcessEnd, ConfirmedEndEndsTheProcessAndItsRowGoesOnceItHasExited) {
  ChildProcess child = ChildProcess::Sleeping();
  ProcessEndTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()));
  t.confirm.answer = true;
  t.Press(1, Qt::Key_Delete);

  EXPECT_TRUE(t.WaitForRows(2));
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
  EXPECT_TRUE(t.WaitForRows(2));
  EXPECT_EQ(t.Names(), (QStringList{QStringLiteral("init"), QStringLiteral("tail")}));
  EXPECT_TRUE(t.recorder.Texts().isEmpty());
}

TEST(ProcessEnd, KillEndsAProcessThatIgnoresTheRequestToEnd) {
  ChildProcess child = ChildProcess::IgnoringSigterm();
  ProcessEndTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()));
  t.confirm.answer = true;
  t.Press(1, Qt::Key_Delete);
  ASSERT_TRUE(t.WaitForCalls());
  EXPECT_EQ(child.WaitForEnd(kStays), std::nullopt) << "it ignores SIGTERM";
  t.dispatcher->RunPending();
  EXPECT_EQ(t.Names(), kListed) << "its row stays while it runs";

  t.Press(1, Qt::SHIFT | Qt::Key_Delete);
  EXPECT_EQ(t.confirm.questions.last(),
            QStringLiteral("Kill the process \"sleep\" (PID %1)? It ends at once, without a chance to save its work.")
                .arg(child.pid()));
  EXPECT_TRUE(t.WaitForRows(2));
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
  ASSERT_TRUE(t.WaitForCalls());

  EXPECT_EQ(t.recorder.Texts(),
            QStringList{QStringLiteral("Error: Not found: process %1 has ended, and its PID now belongs to another "
                                       "process; nothing was signalled [0x80041002]")
                            .arg(child.pid())});
  EXPECT_TRUE(child.Running());
  // The row was another process's: it goes.
  EXPECT_EQ(t.Names(), (QStringList{QStringLiteral("init"), QStringLiteral("tail")}));
  EXPECT_TRUE(t.NothingPending());
}

TEST(ProcessEnd, AProcessThatHasEndedSinceItWasListedLosesItsRow) {
  pid_t pid = -1;
  QString startTime;
  {
    ChildProcess child = ChildProcess::Sleeping();
    pid = child.pid();
    startTime = child.StartTime();
  }  // ended and reaped
  ProcessEndTest t;
  t.List(ListedProcess("sleep", pid, startTime));
  t.confirm.answer = true;
  t.Press(1, Qt::Key_Delete);
  ASSERT_TRUE(t.WaitForCalls());

  ASSERT_EQ(t.recorder.Texts().size(), 1);
  EXPECT_TRUE(t.recorder.Texts()[0].startsWith(QStringLiteral("Error: Not found: process %1 has").arg(pid)))
      << t.recorder.Texts()[0].toStdString();
  EXPECT_EQ(t.Names(), (QStringList{QStringLiteral("init"), QStringLiteral("tail")}));
}

// A zombie has ended already and waits for its parent (here this test) to collect it: it keeps its
// row, which is true until then, and the message says so, naming the parent.
TEST(ProcessEnd, AZombieKeepsItsRowAndTheMessageNamesItsParent) {
  ChildProcess child({"/bin/true"});
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);  // a zombie now
  ProcessEndTest t;
  t.List(ListedProcess("true", child.pid(), child.StartTime()));
  t.confirm.answer = true;
  t.Press(1, Qt::SHIFT | Qt::Key_Delete);
  ASSERT_TRUE(t.WaitForCalls());

  EXPECT_EQ(t.recorder.Texts(),
            QStringList{QStringLiteral("Error: Generic failure: process %1 has already ended and waits for its parent "
                                       "(PID %2) to collect it; nothing was signalled [0x80041001]")
                            .arg(child.pid())
                            .arg(::getpid())});
  EXPECT_EQ(t.Names(), (QStringList{QStringLiteral("init"), QStringLiteral("true"), QStringLiteral("tail")}));
  EXPECT_TRUE(t.NothingPending());
}

// The outcome of the call, and the news that the process has exited, wait like every event from
// outside while a handler runs (here one whose message box is open): the row goes once none runs.
TEST(ProcessEnd, TheRowGoesOnlyOnceNoHandlerRuns) {
  ChildProcess child = ChildProcess::Sleeping();
  ProcessEndTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()));
  t.confirm.answer = true;
  {
    HandlerScope running;  // another handler, its box open
    const int before = t.dispatcher->PostedTotal();
    t.Press(1, Qt::SHIFT | Qt::Key_Delete);
    ASSERT_TRUE(child.WaitForEnd().has_value()) << "the service's worker signals it meanwhile";
    ASSERT_TRUE(t.dispatcher->WaitForPosted(before + 2)) << "the call's outcome was not told";
    EXPECT_EQ(t.dispatcher->RunPending(), 0);
    EXPECT_EQ(t.Names(), kListed);
  }
  EXPECT_TRUE(t.WaitForRows(2));
  EXPECT_TRUE(t.recorder.Texts().isEmpty());
}

TEST(ProcessEnd, TheNewsOfTheExitWaitsWhileAHandlerRuns) {
  ChildProcess child = ChildProcess::IgnoringSigterm();
  ProcessEndTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()));
  t.confirm.answer = true;
  t.Press(1, Qt::Key_Delete);
  ASSERT_TRUE(t.WaitForCalls());
  ASSERT_EQ(t.window->ListView->findChildren<ProcessExitWatch*>().size(), 1) << "its exit is watched";
  {
    HandlerScope running;  // another handler, its box open
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    ASSERT_TRUE(child.WaitForEnd().has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.dispatcher->Queued() == 1; }, kExitMs)) << "the exit was not told";
    EXPECT_EQ(t.dispatcher->RunPending(), 0);
    EXPECT_EQ(t.Names(), kListed);
  }
  EXPECT_EQ(t.dispatcher->RunPending(), 1);
  EXPECT_EQ(t.Names(), (QStringList{QStringLiteral("init"), QStringLiteral("tail")}));
}

// A call whose outcome has not been delivered when the list is listed again, or the window
// closes, is let go: what it would have done to the old rows does not reach the new ones, and
// nothing waits for it.
struct LetGoCase {
  const char* name;
  void (*act)(ProcessEndTest&);
};

class ProcessEndLetGo : public ::testing::TestWithParam<LetGoCase> {};

TEST_P(ProcessEndLetGo, TheCallIsReleased) {
  ChildProcess child = ChildProcess::Sleeping();
  ProcessEndTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()));
  t.confirm.answer = true;
  const int before = t.dispatcher->PostedTotal();
  t.Press(1, Qt::Key_Delete);
  ASSERT_TRUE(t.dispatcher->WaitForPosted(before + 2)) << "the call's outcome was not told";
  ASSERT_TRUE(t.CallsRunning()) << "its outcome is not delivered yet";
  EXPECT_TRUE(IsIdle(*t.window)) << "the window is not held for the call";

  GetParam().act(t);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        t.dispatcher->RunPending();
        return t.NothingPending();
      },
      kExitMs))
      << "the released call watched the process";
  EXPECT_EQ(t.Names(), kListed);
  EXPECT_TRUE(t.recorder.Texts().isEmpty());
  EXPECT_EQ(child.WaitForEnd(), std::optional<int>(SIGTERM)) << "what the service had done stays done";
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ProcessEndLetGo,
    ::testing::Values(LetGoCase{"Relisted", [](ProcessEndTest& test) { test.ListAll(3); }},
                      LetGoCase{"WindowClosed", [](ProcessEndTest& test) { test.window->close(); }}),
    [](const ::testing::TestParamInfo<LetGoCase>& param) { return std::string(param.param.name); });

// What no signal ends is not offered: PID 1 and kernel threads get both entries off, and their
// tips say why; another row gets them back with their own tips.
TEST(ProcessEnd, ThePidOneAndKernelThreadsCannotBeEnded) {
  Row kernel = ListedProcess("kworker/0:1", 77, QStringLiteral("12"));
  kernel.push_back({QStringLiteral("KernelThread"), Variant::boolean(true)});
  ProcessEndTest t;
  t.List(kernel);
  QAction* end = t.Entry(QStringLiteral("&End Process"));
  QAction* kill = t.Entry(QStringLiteral("&Kill Process"));
  ASSERT_TRUE(end != nullptr && kill != nullptr);
  const QString endTip = end->toolTip();
  const QString killTip = kill->toolTip();

  struct Expected {
    int viewRow;
    bool offered;
    QString why;
  };
  for (const Expected& e : {Expected{0, false, QStringLiteral("PID 1 is the system's first process: a signal does not end it")},
                            Expected{1, false, QStringLiteral("A kernel thread: a signal does not end it")},
                            Expected{2, true, QString()}}) {
    t.Press(e.viewRow, Qt::Key_Delete);
    t.Press(e.viewRow, Qt::SHIFT | Qt::Key_Delete);
    for (QAction* action : {end, kill}) {
      EXPECT_EQ(action->isEnabled(), e.offered) << e.viewRow;
      const QString tip = e.offered ? (action == end ? endTip : killTip) : e.why;
      EXPECT_EQ(action->toolTip(), tip) << e.viewRow;
      EXPECT_EQ(action->statusTip(), tip) << e.viewRow;
      EXPECT_EQ(action->whatsThis(), tip) << e.viewRow;
    }
    if (!e.offered) {
      EXPECT_TRUE(t.confirm.questions.isEmpty()) << "Delete asked for row " << e.viewRow;
    }
  }
  EXPECT_EQ(t.confirm.questions.size(), 2);  // the last row's: asked and cancelled
  // The list's menu shows its entries' tips.
  const QMenu* menu = KeptContextMenu(t.window->ListView);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->toolTipsVisible());
}

// A process of another user that is neither PID 1 nor a kernel thread; 0 when there is none.
pid_t AnotherUsersProcess() {
  const QDir proc(QStringLiteral("/proc"));
  for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool isPid = false;
    const int pid = entry.toInt(&isPid);
    if (!isPid || pid <= 1) continue;
    struct ::stat st {};
    if (::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &st) != 0 || st.st_uid == ::geteuid()) {
      continue;
    }
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = file.readAll();
    const auto stat = wbem::proc::ParseProcStat(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    if (stat && stat->flags && (*stat->flags & wbem::proc::kKernelThreadFlag) == 0 && stat->state != 'Z') return pid;
  }
  return 0;
}

TEST(ProcessEnd, AnotherUsersProcessIsRefusedAndKeepsItsRow) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may end every process; this runs in the unprivileged run";
  const pid_t other = AnotherUsersProcess();
  if (other == 0) GTEST_SKIP() << "no process of another user runs here";
  ProcessEndTest t;
  t.List(ListedProcess("sleep", other, StartTimeOf(other)));
  t.confirm.answer = true;
  t.Press(1, Qt::Key_Delete);
  ASSERT_TRUE(t.WaitForCalls());

  EXPECT_EQ(t.recorder.Texts(), QStringList{QStringLiteral("Error: Access denied: process %1 cannot be ended: Operation "
                                                           "not permitted [0x80041003]")
                                                .arg(other)});
  EXPECT_TRUE(t.NothingPending());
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
  selection->select(model->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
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
