// Properties and Change Priority on the process list, driven through the real widgets over real
// child processes: the Properties window's title and lines, copying, Esc, its title once the
// process has ended; each priority read back from /proc, the row's Priority at once, the
// selected row's choice checked; a reused PID and a raise without the right refused.

#include "app/controls/detail_window.h"
#include "management/providers/processes/process_provider.h"
#include "tests/support/child_process.h"
#include "tests/window/process_list_fixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

namespace kestrow::testing::reports {
namespace {

// Lists three rows, the middle one standing for a real sleeping child, and checks what a key or
// menu choice on that row does to the window and to the child. PropertiesTest::List builds the
// window and selects the row. A test then acts, and RunUntil keeps running the dispatcher until
// the outcome shows. Outcomes are read from the visible detail windows, the recorder's failure
// texts, the row's cells, and the child's nice value through NiceOf. A test for a reused PID lists
// the child under a start time one lower than its own, so only that number is wrong.
constexpr int kWaitMs = 20'000;

// The start time goes after the columns SimpleProcess already gave the row. Together with the PID
// it tells one process from a later one under the same number, so the tests for a reused PID vary
// only this argument.
Row ListedProcess(const char* name, int pid, const QString& startTime) {
  Row row = SimpleProcess(name, pid);
  row.push_back({QStringLiteral("StartTime"), startTime});
  return row;
}

// Empty when the stat file cannot be opened, as after the process has ended, or when the line does
// not parse. An empty optional equals no number, so a comparison with nice 0 fails for a process
// that is gone instead of passing by accident.
std::optional<std::int64_t> NiceOf(pid_t pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray line = file.readAll();
  const auto stat = wbem::proc::ParseProcStat(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
  return stat ? stat->nice : std::nullopt;
}

// Whether this process may give a nice value below its own (CAP_SYS_NICE, or a nice limit).
bool MayRaisePriority(int nice) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      bool ok = false;
      // CapEff is a hexadecimal mask and CAP_SYS_NICE is its bit 23, so a value of
      // 0000000000800000 is enough. The 7 skips the label and its colon. `ok` is tested last
      // because the conversion earlier in the same expression sets it.
      if (line.startsWith("CapEff:") && (line.mid(7).trimmed().toULongLong(&ok, 16) & (1ULL << 23)) != 0 && ok) return true;
    }
  }
  rlimit limit{};
  // The limit is stored as 20 minus the lowest nice value allowed: a limit of 25 gives 20 - 25 =
  // -5, which permits -5 but not -20, and a limit of 0 gives 20, which permits no nice value at
  // all. The cast to a signed type comes first because the limit is unsigned and the subtraction
  // would wrap.
  return ::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         20 - static_cast<long long>(limit.rlim_cur) <= nice;
}

// Counts visible windows only, so one that is closed but not yet destroyed is left out. Qt
// promises no order for top-level widgets: with two windows open, front() is just one of them. The
// pointers are borrowed and may dangle once events run.
std::vector<DetailWindow*> DetailWindows() {
  std::vector<DetailWindow*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* detail = qobject_cast<DetailWindow*>(widget); detail != nullptr && detail->isVisible()) windows.push_back(detail);
  }
  return windows;
}

// A listing of "init" (PID 1), the child, and "tail"; reading one process and the methods go to
// the machine's process provider, so they reach the child.
class PropertiesTest : public ProcessListTest {
 public:
  // The provider and the rows are in place before the window is made, and the window is active
  // before any key is sent. The given process is added second, which Select(1) here and
  // PriorityCell later count on. A failed ASSERT leaves only this function, not the test that
  // called it.
  void List(const Row& process) {
    processes->SetMethods(wbem::MakeProcessProvider());
    processes->AddRow(SimpleProcess("init", 1));
    processes->AddRow(process);
    processes->AddRow(SimpleProcess("tail", 999'999));
    MakeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ListAll(3);
    window->ListView->setFocus();
    Select(1);
  }

  void Select(int viewRow) {
    const QModelIndex index = window->ListView->model()->index(viewRow, 0);
    // Replaces any earlier selection with the whole row and makes it the current one too. The
    // number is a position in the view.
    window->ListView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }

  // Runs the service's events until `done` holds.
  bool RunUntil(const std::function<bool()>& done) {
    // The dispatcher is run before each check, so `done` sees the effects of whatever has been
    // posted by then, while qWaitFor handles Qt's own events between checks. Returns false after
    // 20 seconds, so callers assert on the result.
    return QTest::qWaitFor(
        [&] {
          dispatcher->RunPending();
          return done();
        },
        kWaitMs);
  }

  // Compares the full text with its mnemonic, so the ampersand must be given: "&Properties"
  // matches and "Properties" does not. Null when no action matches.
  QAction* Action(const QString& text) const {
    for (QAction* action : window->ListView->actions()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  }

  // Null both when the action is missing and when it has no menu, which lets Choice pass either
  // case on as null.
  QMenu* PriorityMenu() const {
    QAction* submenu = Action(QStringLiteral("Change P&riority"));
    return submenu != nullptr ? submenu->menu() : nullptr;
  }

  QAction* Choice(const QString& text) const {
    QMenu* menu = PriorityMenu();
    if (menu == nullptr) return nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == text) return action;
    }
    return nullptr;
  }

  // Row 1 is the child's because List adds it between "init" and "tail"; column 2 holds the
  // priority. It holds only while the rows keep that order.
  QString PriorityCell() const { return Rows().at(1).at(2); }
};

TEST(ProcessProperties, AltReturnOpensAWindowOfEveryPropertyWhichSaysOnceTheProcessHasEnded) {
  ChildProcess child = ChildProcess::Sleeping();
  ASSERT_GT(child.pid(), 0);
  PropertiesTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()));
  QTest::keyClick(t.window->ListView, Qt::Key_Return, Qt::AltModifier);
  ASSERT_TRUE(t.RunUntil([] { return DetailWindows().size() == 1; }));
  DetailWindow* detail = DetailWindows().front();
  // Becomes null by itself when the window is destroyed, so later steps can tell a destroyed
  // window from an open one without touching a dead pointer.
  const QPointer<DetailWindow> alive = detail;
  const QString title = QStringLiteral("Properties of \"sleep\" (PID %1)").arg(child.pid());
  EXPECT_EQ(detail->windowTitle(), title);
  QTreeWidget* table = detail->Table();
  EXPECT_EQ(table->headerItem()->text(0), QStringLiteral("Property"));
  EXPECT_EQ(table->headerItem()->text(1), QStringLiteral("Value"));

  // Every property, in the class's order, with its value as the window shows such values.
  const wbem::ClassSchemaPtr schema = wbem::ProcessSchema();
  // Asserted, not just expected: the loop below uses one index for both the window's rows and the
  // schema's properties, and would run past the end of the schema if the window had more rows.
  ASSERT_EQ(detail->RowCount(), static_cast<int>(schema->properties().size()));
  std::map<QString, QString> values;
  for (int i = 0; i < detail->RowCount(); ++i) {
    EXPECT_EQ(detail->Row(i).at(0), schema->properties()[static_cast<std::size_t>(i)].name);
    values[detail->Row(i).at(0)] = detail->Row(i).at(1);
  }
  EXPECT_EQ(values["Handle"], QString::number(child.pid()));
  EXPECT_EQ(values["ProcessId"], QString::number(child.pid()));
  // The child was started by this test, so its parent is this very process.
  EXPECT_EQ(values["ParentProcessId"], QString::number(::getpid()));
  EXPECT_EQ(values["Name"], QStringLiteral("sleep"));
  EXPECT_EQ(values["CommandLine"], QStringLiteral("/bin/sleep 60"));
  EXPECT_TRUE(values["ExecutablePath"].endsWith(QStringLiteral("/sleep"))) << values["ExecutablePath"].toStdString();
  EXPECT_FALSE(values["UserName"].isEmpty());
  EXPECT_TRUE(values["WorkingSetSize"].endsWith(QStringLiteral(" K")));
  EXPECT_EQ(values["StartTime"], child.StartTime());
  EXPECT_TRUE(QDateTime::fromString(values["CreationDate"], QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid())
      << values["CreationDate"].toStdString();

  // Ctrl+C copies the selected lines, tab-separated.
  detail->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(detail));
  table->setFocus();
  table->clearSelection();
  // Rows follow the class's order, as checked above, so a property's index in the schema is also
  // its row in the table.
  const int commandLine = schema->indexOf(QStringLiteral("CommandLine"));
  // CommandLine is selected before Handle, yet the text expected below has Handle first: the copy
  // follows the order of the rows, not the order of selection.
  table->topLevelItem(commandLine)->setSelected(true);
  table->topLevelItem(0)->setSelected(true);
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("Handle\t%1\nCommandLine\t/bin/sleep 60").arg(child.pid()));

  // Once the process has ended the title says so, and the lines stay.
  const pid_t pid = child.pid();
  { ChildProcess ended = std::move(child); }
  // The news of its end comes through the dispatcher.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        t.dispatcher->RunPending();
        // Stops at either outcome, the window gone or its title changed. Testing `alive` first
        // keeps windowTitle() from being called on a null pointer, and the assertion that follows
        // tells the two outcomes apart.
        return !alive || alive->windowTitle() != title;
      },
      kWaitMs));
  ASSERT_TRUE(alive);
  EXPECT_EQ(detail->windowTitle(), title + QStringLiteral(", which has ended"));
  EXPECT_EQ(detail->Row(commandLine), (QStringList{QStringLiteral("CommandLine"), QStringLiteral("/bin/sleep 60")}));
  // Compared with the saved number because `child` has been moved from by now.
  EXPECT_EQ(detail->Row(0), (QStringList{QStringLiteral("Handle"), QString::number(pid)}));

  // Esc closes it, and only it.
  QTest::keyClick(table, Qt::Key_Escape);
  // Waits for the object to be destroyed, which is more than being hidden.
  EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, kWaitMs));
  EXPECT_TRUE(t.window->isVisible());
  EXPECT_TRUE(t.recorder.Texts().isEmpty()) << t.recorder.Texts().join(u'\n').toStdString();
}

TEST(ProcessProperties, SeveralWindowsMayBeOpenAndGoWithTheMainWindow) {
  ChildProcess child = ChildProcess::Sleeping();
  PropertiesTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()));
  QAction* properties = t.Action(QStringLiteral("&Properties"));
  ASSERT_NE(properties, nullptr);
  EXPECT_TRUE(properties->shortcuts().contains(QKeySequence(Qt::ALT | Qt::Key_Return)));
  EXPECT_FALSE(properties->toolTip().isEmpty());
  properties->trigger();
  // A second trigger on the same row opens a second window instead of returning to the first.
  properties->trigger();
  ASSERT_TRUE(t.RunUntil([] { return DetailWindows().size() == 2; }));
  const QPointer<DetailWindow> first = DetailWindows().front();
  // No events run between this and the checks below, so the detail windows must be destroyed
  // together with the main window. A deletion left to the event loop would fail here.
  t.window.reset();
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(DetailWindows().empty());
}

TEST(ProcessProperties, AProcessWhosePidIsTakenShowsNoWindowAndSaysWhy) {
  ChildProcess child = ChildProcess::Sleeping();
  PropertiesTest t;
  // The PID is the living child's and only the start time is off: a child started at 5000 is
  // listed with 4999, as if the row were left from an earlier process.
  t.List(ListedProcess("sleep", child.pid(), QString::number(child.StartTime().toULongLong() - 1)));
  QTest::keyClick(t.window->ListView, Qt::Key_Return, Qt::AltModifier);
  ASSERT_TRUE(t.RunUntil([&] { return !t.recorder.Texts().isEmpty(); }));
  EXPECT_EQ(t.recorder.Texts(),
            QStringList{QStringLiteral("Error: Not found: process %1 has ended, and its PID now belongs to another "
                                       "process [0x80041002]")
                            .arg(child.pid())});
  EXPECT_TRUE(DetailWindows().empty());
}

TEST(ProcessPriority, TheSubmenuOffersFiveChoicesForOneSelectedRow) {
  ChildProcess child = ChildProcess::Sleeping();
  PropertiesTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()));
  QAction* submenu = t.Action(QStringLiteral("Change P&riority"));
  ASSERT_NE(submenu, nullptr);
  QMenu* menu = t.PriorityMenu();
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  for (const QAction* action : menu->actions()) texts << action->text();
  EXPECT_EQ(texts, (QStringList{"Very &High", "&High", "&Normal", "&Low", "Very L&ow"}));
  EXPECT_TRUE(submenu->isEnabled());

  // The row's priority is 20 (nice 0): Normal is checked as the submenu opens.
  Q_EMIT menu->aboutToShow();
  EXPECT_TRUE(t.Choice(QStringLiteral("&Normal"))->isChecked());
  EXPECT_FALSE(t.Choice(QStringLiteral("&Low"))->isChecked());

  QItemSelectionModel* selection = t.window->ListView->selectionModel();
  // Select without Clear adds the "tail" row to the child's row, which makes two.
  selection->select(t.window->ListView->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  EXPECT_FALSE(submenu->isEnabled()) << "two rows selected";
  // Clears the selection but leaves the current row as it is, so the submenu has to go by what is
  // selected and not by which row is current.
  selection->clearSelection();
  EXPECT_FALSE(submenu->isEnabled()) << "none selected";
}

class ProcessPriorityChoice : public ::testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(ProcessPriorityChoice, GivesTheChildItsNiceValueAndTheRowItsPriorityAtOnce) {
  const char* const text = GetParam().first;
  const int nice = GetParam().second;
  // The child inherits this test's own nice value, so only a choice below that value is a raise.
  // From nice 0, the choice 5 runs for any user, while -5 is skipped unless the right is there.
  if (nice < ::getpriority(PRIO_PROCESS, 0) && !MayRaisePriority(nice)) {
    GTEST_SKIP() << "this user may not raise a priority to nice " << nice << " (no CAP_SYS_NICE); the refusal is tested apart";
  }
  ChildProcess child = ChildProcess::Sleeping();
  // Starting elsewhere than every choice, so that each one is a change (1 is a raise to Normal,
  // made where the user may).
  const int start = MayRaisePriority(0) ? 1 : -1;
  // Here -1 means that the child is left at the nice value it inherited; it is not a value to set.
  if (start > 0) {
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(child.pid()), start), 0);
  }
  PropertiesTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()));
  QAction* choice = t.Choice(QString::fromUtf8(text));
  ASSERT_NE(choice, nullptr);
  choice->trigger();
  // Nice -20 to 19 is shown as 0 to 39: Very High gives 0, High 15, Normal 20, Low 25 and Very Low
  // 39.
  const QString priority = QString::number(20 + nice);
  // Both must hold in the same check: the process itself has the new value and the row shows it,
  // without the list being read again by the test.
  ASSERT_TRUE(t.RunUntil([&] { return NiceOf(child.pid()) == nice && t.PriorityCell() == priority; }))
      << t.PriorityCell().toStdString();
  EXPECT_EQ(NiceOf(child.pid()), nice);
  EXPECT_TRUE(t.recorder.Texts().isEmpty()) << t.recorder.Texts().join(u'\n').toStdString();

  // Opened again, the submenu checks this choice.
  Q_EMIT t.PriorityMenu()->aboutToShow();
  // Compares pointers, so the menu must keep its actions from one opening to the next, and exactly
  // the chosen one may be checked.
  for (QAction* action : t.PriorityMenu()->actions()) EXPECT_EQ(action->isChecked(), action == choice) << action->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(MenuChoices, ProcessPriorityChoice,
                         ::testing::Values(std::make_pair("Very &High", -20), std::make_pair("&High", -5),
                                           std::make_pair("&Normal", 0), std::make_pair("&Low", 5),
                                           std::make_pair("Very L&ow", 19)));

TEST(ProcessPriority, AReusedPidIsRefusedAndNothingChanges) {
  ChildProcess child = ChildProcess::Sleeping();
  const std::optional<std::int64_t> before = NiceOf(child.pid());
  PropertiesTest t;
  t.List(ListedProcess("sleep", child.pid(), QString::number(child.StartTime().toULongLong() - 1)));
  t.Choice(QStringLiteral("Very L&ow"))->trigger();
  ASSERT_TRUE(t.RunUntil([&] { return !t.recorder.Texts().isEmpty(); }));
  EXPECT_EQ(t.recorder.Texts(),
            QStringList{QStringLiteral("Error: Not found: process %1 has ended, and its PID now belongs to another "
                                       "process; nothing was changed [0x80041002]")
                            .arg(child.pid())});
  // Compared with the value read at the start, not with 0, because the child's nice value comes
  // from whoever runs the test.
  EXPECT_EQ(NiceOf(child.pid()), before);
  EXPECT_EQ(t.PriorityCell(), QStringLiteral("20"));
}

TEST(ProcessPriority, AnOrdinaryUserRaisingAPriorityIsRefusedWithItsMessage) {
  if (MayRaisePriority(-20)) GTEST_SKIP() << "this user may raise priorities (root or CAP_SYS_NICE): nothing to refuse";
  ChildProcess child = ChildProcess::Sleeping();
  PropertiesTest t;
  t.List(ListedProcess("sleep", child.pid(), child.StartTime()));
  // Lowering needs no right, so this succeeds first and moves the row to 20 + 5 = 25. The refused
  // raise then has a value of its own to leave in place, both in /proc and in the row.
  t.Choice(QStringLiteral("&Low"))->trigger();
  ASSERT_TRUE(t.RunUntil([&] { return t.PriorityCell() == QStringLiteral("25"); }));
  t.Choice(QStringLiteral("Very &High"))->trigger();
  ASSERT_TRUE(t.RunUntil([&] { return !t.recorder.Texts().isEmpty(); }));
  EXPECT_EQ(t.recorder.Texts(),
            QStringList{QStringLiteral("Error: Access denied: process %1 may not be given the nice value -20: "
                                       "Permission denied [0x80041003]")
                            .arg(child.pid())});
  EXPECT_EQ(NiceOf(child.pid()), 5);
  EXPECT_EQ(t.PriorityCell(), QStringLiteral("25"));
}

}  // namespace
}  // namespace kestrow::testing::reports
