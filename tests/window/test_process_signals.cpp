// Stop Process, Continue Process and Send Signal on the selected row of the process list, through
// the list's own menu on child processes of the test: what reaches the process is read back from
// /proc or from what the child records, and nothing reaches a process the row does not stand for.

#include "app/controls/detail_window.h"
#include "tests/support/child_process.h"
#include "tests/window/listed_process_fixture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

namespace kestrow::testing::reports {
namespace {

// Chooses menu entries with their mnemonic keys on rows that stand for child processes, then
// checks the outcome outside the list: the state letter in /proc, a file the child writes, or
// whether it has ended. The fixture's `confirm` holds the answer to give and keeps the questions
// asked, so a test sets the answer before it chooses. A signal is sent by a call that runs on
// after the menu has closed, so tests wait for the calls to finish before they conclude that no
// failure was reported. The last test only looks at the entries and chooses none.
constexpr int kWaitMs = 20'000;
// How long a child is watched when nothing should happen to it. A passing test spends this time in
// full, so it is kept far below kWaitMs.
constexpr std::chrono::milliseconds kStays{300};

// The state letter of the process's stat line ('T' while stopped).
char StateOf(int pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return '?';
  const QByteArray line = file.readAll();
  // The name stands in parentheses and may itself hold spaces and parentheses, so the last one is
  // sought. In "42 (a) b) S 1" it is at index 8, and the state letter two further on, at 10. An
  // unreadable or short line gives '?', which also counts as "not T".
  const qsizetype close = line.lastIndexOf(')');
  return close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
}

// Empty while the file does not exist, so a test can poll it before the child has written
// anything. Trimming drops the line end, which lets callers compare with the bare word.
QByteArray Recorded(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

TEST(ProcessSignals, StopThenContinueWithoutAskingReadBackFromProc) {
  ChildProcess child = ChildProcess::Sleeping();
  ListedProcessTest t;
  t.List({SimpleProcess("init", 1), ListedRow("sleep", child.pid(), child.StartTime())});
  t.Select(1);

  t.Choose({Qt::Key_T});  // S&top Process
  EXPECT_TRUE(QTest::qWaitFor([&] { return StateOf(child.pid()) == 'T'; }, kWaitMs)) << "stopped";
  // Sent only after the stop has shown in /proc. Before that the state is not 'T' anyway, and the
  // wait below would end at once.
  t.Choose({Qt::Key_O});  // C&ontinue Process
  EXPECT_TRUE(QTest::qWaitFor([&] { return StateOf(child.pid()) != 'T'; }, kWaitMs)) << "running on";
  ASSERT_TRUE(t.WaitForCalls());

  EXPECT_TRUE(t.confirm.questions.isEmpty()) << "neither asks";
  EXPECT_TRUE(t.recorder.Texts().isEmpty());
  // A child that had ended would also read as "not T", so being alive is checked separately.
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(t.Names(), (QStringList{QStringLiteral("init"), QStringLiteral("sleep")}));
}

// The Status row of the Properties window that Alt+Return opens for the selected row; the window
// is closed again.
QString StatusInProperties(ListedProcessTest& t) {
  auto shown = [] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* detail = qobject_cast<DetailWindow*>(widget); detail != nullptr && detail->isVisible()) return detail;
    }
    // The cast gives both returns the same type; a bare nullptr would keep the lambda's return
    // type from being deduced.
    return static_cast<DetailWindow*>(nullptr);
  };
  t.FocusList();
  QTest::keyClick(t.window->ListView, Qt::Key_Return, Qt::AltModifier);
  if (!QTest::qWaitFor(
          [&] {
            t.dispatcher->RunPending();
            return shown() != nullptr;
          },
          kWaitMs)) {
    return QStringLiteral("(no Properties window)");
  }
  DetailWindow* detail = shown();
  QString status;
  for (int i = 0; i < detail->RowCount(); ++i) {
    // value() gives an empty string for a missing cell where at() would not allow one. The result
    // stays empty if no Status row is found.
    if (detail->Row(i).value(0) == QStringLiteral("Status")) status = detail->Row(i).value(1);
  }
  detail->close();
  // Waits until the window is out of sight, so that a second call cannot take this one for its own
  // and read the old status.
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == nullptr; }, kWaitMs)) << "the Properties window closed";
  return status;
}

TEST(ProcessSignals, AStoppedProcessShowsAsStoppedInItsProperties) {
  ChildProcess child = ChildProcess::Sleeping();
  ListedProcessTest t;
  t.List({ListedRow("sleep", child.pid(), child.StartTime())});
  t.Select(0);
  t.Choose({Qt::Key_T});  // S&top Process
  ASSERT_TRUE(QTest::qWaitFor([&] { return StateOf(child.pid()) == 'T'; }, kWaitMs));
  EXPECT_EQ(StatusInProperties(t), QStringLiteral("stopped"));
  t.Choose({Qt::Key_O});  // C&ontinue Process
  ASSERT_TRUE(QTest::qWaitFor([&] { return StateOf(child.pid()) != 'T'; }, kWaitMs));
  // Only "stopped" is ruled out, since a process that goes on may be found running or sleeping.
  EXPECT_NE(StatusInProperties(t), QStringLiteral("stopped"));
  ASSERT_TRUE(t.WaitForCalls());
  EXPECT_TRUE(t.recorder.Texts().isEmpty());
}

TEST(ProcessSignals, HangupAsksThenReachesTheSelectedChildAndNoOther) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString chosenRecord = dir.filePath(QStringLiteral("chosen"));
  const QString otherRecord = dir.filePath(QStringLiteral("other"));
  // Each child has its own file, so the record shows which of the two the signal reached.
  ChildProcess chosen = ChildProcess::Recording(SIGHUP, "HUP", QFile::encodeName(chosenRecord).toStdString());
  ChildProcess other = ChildProcess::Recording(SIGHUP, "HUP", QFile::encodeName(otherRecord).toStdString());
  ListedProcessTest t;
  t.List({ListedRow("chosen", chosen.pid(), chosen.StartTime()), ListedRow("other", other.pid(), other.StartTime())});
  t.Select(0);
  t.confirm.answer = true;

  t.Choose({Qt::Key_S, Qt::Key_H});  // Send &Signal, &Hangup (SIGHUP)
  EXPECT_EQ(t.confirm.questions,
            QStringList{QStringLiteral("Send the hangup signal (SIGHUP) to the process \"chosen\" (PID %1)? A program "
                                       "that does not handle it ends.")
                            .arg(chosen.pid())});
  EXPECT_TRUE(QTest::qWaitFor([&] { return Recorded(chosenRecord) == "HUP"; }, kWaitMs));
  // An exit code of 0 shows that the child handled the signal itself; the default action would
  // have ended it by the signal instead.
  EXPECT_EQ(chosen.WaitForEnd(), std::optional<int>(0)) << "its trap exits";
  EXPECT_TRUE(t.WaitForCalls());
  // The exit reaches the list through the dispatcher.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        t.dispatcher->RunPending();
        return t.Names() == QStringList{QStringLiteral("other")};
      },
      kWaitMs))
      << "its row goes once it has exited";
  // Looked at only after the chosen child has ended, when a signal sent to both would have had
  // time to arrive.
  EXPECT_EQ(other.WaitForEnd(kStays), std::nullopt);
  EXPECT_TRUE(Recorded(otherRecord).isEmpty()) << "no other process had it";
  EXPECT_TRUE(t.recorder.Texts().isEmpty());
}

TEST(ProcessSignals, CancelSendsNothing) {
  ChildProcess child = ChildProcess::Sleeping();
  ListedProcessTest t;
  t.List({ListedRow("sleep", child.pid(), child.StartTime())});
  t.Select(0);
  t.confirm.answer = false;
  t.Choose({Qt::Key_S, Qt::Key_K});  // Send &Signal, &Kill (SIGKILL)
  EXPECT_EQ(t.confirm.questions,
            QStringList{QStringLiteral("Kill the process \"sleep\" (PID %1)? It ends at once, without a chance to save "
                                       "its work.")
                            .arg(child.pid())});
  // Checked straight after the menu choice, without running events first, so a call begun by the
  // choice would still have to be counted here.
  EXPECT_FALSE(t.CallsRunning()) << "nothing was called";
  EXPECT_EQ(child.WaitForEnd(kStays), std::nullopt);
  EXPECT_EQ(t.Names(), QStringList{QStringLiteral("sleep")});
}

// Every entry, on a row listed when its PID belonged to an earlier process: refused, the process
// that has the PID now is left as it was, and the stale row goes.
struct EntryCase {
  // Ends the name of the generated test, so it must be unique and made of letters and digits only.
  const char* name;
  // One key for an entry in the list's own menu, two for one inside Send Signal: the first opens
  // the submenu and the second chooses in it.
  std::vector<Qt::Key> keys;
  const char* signal;
};

class ReusedPidTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ReusedPidTest, IsRefusedAndNothingIsSignalled) {
  const EntryCase& c = GetParam();
  ChildProcess child = ChildProcess::Sleeping();
  ListedProcessTest t;
  t.List({ListedRow("sleep", child.pid(), QString::number(child.StartTime().toULongLong() - 1))});
  t.Select(0);
  // Agreeing to any question makes sure that the refusal comes from the start time and not from a
  // cancelled prompt.
  t.confirm.answer = true;
  if (c.keys.size() == 1) {
    t.Choose({c.keys[0]});
  } else {
    t.Choose({c.keys[0], c.keys[1]});
  }
  ASSERT_TRUE(t.WaitForCalls());
  EXPECT_EQ(t.recorder.Texts(),
            QStringList{QStringLiteral("Error: Not found: process %1 has ended, and its PID now belongs to another "
                                       "process; nothing was signalled [0x80041002]")
                            .arg(child.pid())});
  EXPECT_EQ(child.WaitForEnd(kStays), std::nullopt);
  // A stopped process has not ended, so the wait above would miss a SIGSTOP; the state letter
  // shows it.
  EXPECT_NE(StateOf(child.pid()), 'T');
  EXPECT_TRUE(t.Names().isEmpty()) << "the stale row went";
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ReusedPidTest,
    ::testing::Values(EntryCase{"Stop", {Qt::Key_T}, "SIGSTOP"}, EntryCase{"Continue", {Qt::Key_O}, "SIGCONT"},
                      EntryCase{"Hangup", {Qt::Key_S, Qt::Key_H}, "SIGHUP"},
                      EntryCase{"Interrupt", {Qt::Key_S, Qt::Key_I}, "SIGINT"},
                      EntryCase{"Quit", {Qt::Key_S, Qt::Key_Q}, "SIGQUIT"},
                      EntryCase{"User1", {Qt::Key_S, Qt::Key_1}, "SIGUSR1"},
                      EntryCase{"User2", {Qt::Key_S, Qt::Key_2}, "SIGUSR2"},
                      EntryCase{"Terminate", {Qt::Key_S, Qt::Key_T}, "SIGTERM"},
                      EntryCase{"Kill", {Qt::Key_S, Qt::Key_K}, "SIGKILL"}),
    [](const ::testing::TestParamInfo<EntryCase>& param) { return std::string(param.param.name); });

TEST(ProcessSignals, TheEntriesAreOfferedForOneSelectedRowWithTipsAndNamesForAScreenReader) {
  ListedProcessTest t;
  // The PIDs are mere labels, since no entry is chosen in this test.
  t.List({SimpleProcess("a", 2), SimpleProcess("b", 3)});
  QStringList texts;
  QList<QAction*> entries;
  for (QAction* action : t.window->ListView->actions()) {
    if (action->text() == QStringLiteral("S&top Process") || action->text() == QStringLiteral("C&ontinue Process") ||
        action->text() == QStringLiteral("Send &Signal")) {
      entries << action;
    }
  }
  ASSERT_EQ(entries.size(), 3);
  // Actions are listed in the order they were added and Send Signal comes after the other two, so
  // it is the last one collected.
  QMenu* submenu = entries.last()->menu();
  ASSERT_NE(submenu, nullptr);
  for (QAction* action : submenu->actions()) {
    texts << action->text();
    // The submenu's seven entries join the three above, so the checks below cover all ten.
    entries << action;
  }
  EXPECT_EQ(texts, (QStringList{QStringLiteral("&Hangup (SIGHUP)"), QStringLiteral("&Interrupt (SIGINT)"),
                                QStringLiteral("&Quit (SIGQUIT)"), QStringLiteral("User &1 (SIGUSR1)"),
                                QStringLiteral("User &2 (SIGUSR2)"), QStringLiteral("&Terminate (SIGTERM)"),
                                QStringLiteral("&Kill (SIGKILL)")}));
  for (const QAction* action : entries) {
    EXPECT_FALSE(action->toolTip().isEmpty()) << action->text().toStdString();
    EXPECT_TRUE(action->shortcut().isEmpty()) << "no keys of their own";
    EXPECT_FALSE(action->isEnabled()) << "nothing selected: " << action->text().toStdString();
  }
  t.Select(0);
  for (const QAction* action : entries) EXPECT_TRUE(action->isEnabled());
  // Adds the second row to the first without clearing it, which takes the selection past the
  // single row that the entries need.
  t.window->ListView->selectionModel()->select(t.window->ListView->model()->index(1, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
  for (const QAction* action : entries) EXPECT_FALSE(action->isEnabled()) << "two selected";
}

}  // namespace
}  // namespace kestrow::testing::reports
