// "Keep Up to Date" over a scripted provider whose processes start, end, change and reuse PIDs
// between updates: the rows, the cells touched (none of an unchanged row), and what the user has
// (selection, current row, focus, the top row shown, the sort) kept; updates around an open
// context menu and an open confirmation box; a failing update; never two updates at once.

#include "app/controls/context_menu.h"
#include "app/controls/message_box.h"
#include "management/object_model/result_codes.h"
#include "reports/process_updates.h"
#include "tests/window/process_list_fixture.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace kestrow::testing::reports {
namespace {

// Runs the window's process list against a scripted provider and checks what one update after
// another does to it. A test sets the provider's rows, opens the window with one listing, changes
// the rows and runs an update. The update's worker reads the provider and posts to the dispatcher,
// and what it posted takes effect when the test calls RunPending, so a test can stop between
// reading and applying. Results are read back through the view's model, its signals and the
// recorded messages, with the PID in column 1 naming the row.
struct Figures {
  const char* name;
  int pid;
  int start = 100;
  int threads = 1;
  int workingSet = 4096;
};

// The thread count lands in column 5 and the working set in column 3, where 8192 shows as "8 K".
// StartTime has no column: it goes into the row's tag beside the PID.
Row ProcessRow(const Figures& f) {
  Row row = Process(QString::fromUtf8(f.name), QString::number(f.pid), std::int32_t{20}, QString::number(f.workingSet),
                    std::int32_t{1}, std::int32_t{f.threads}, std::int32_t{3});
  row.emplace_back(QStringLiteral("StartTime"), QString::number(f.start));
  return row;
}

std::vector<Row> RowsOf(const std::vector<Figures>& processes) {
  std::vector<Row> rows;
  for (const Figures& f : processes) rows.push_back(ProcessRow(f));
  return rows;
}

class ProcessUpdatesTest : public ::testing::Test, public ProcessListTest {
 public:
  // The rows must be in place before the listing, since its expected count is taken from them. The
  // window is made active because a focus check needs an active window. The item is checked last,
  // when there is a list to keep up to date.
  void Open(const std::vector<Figures>& running) {
    processes->ReplaceRows(RowsOf(running));
    MakeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ListAll(static_cast<int>(running.size()));
    Updates().Action()->setChecked(true);
  }

  ProcessUpdates& Updates() { return window->Processes().Updates(); }

  // One update, as the timer starts it, run to its completion.
  void Update() {
    Updates().UpdateNow();
    // An update that was refused would also leave Updating() false, and the loop below would then
    // pass as if one had completed.
    ASSERT_TRUE(Updates().Updating());
    for (int spins = 0; Updates().Updating() && spins < 2000; ++spins) {
      // The wait is for one more post than now, 10 ms at most. A post that came just before costs
      // that one wait and is still run by RunPending. 2000 spins bound the waiting to about 20
      // seconds.
      dispatcher->WaitForPosted(dispatcher->PostedTotal() + 1, std::chrono::milliseconds(10));
      dispatcher->RunPending();
    }
    ASSERT_FALSE(Updates().Updating());
  }

  // The cells come in the order the view shows them, so the sort is visible in the result.
  QStringList Column(int column) const {
    QStringList cells;
    for (const QStringList& row : Rows()) cells << row[column];
    return cells;
  }

  // The cells the view was told of, as (PID, column), while `changes` ran.
  std::set<std::pair<QString, int>> TouchedCells(const std::function<void()>& changes) {
    QAbstractItemModel* model = window->ListView->model();
    std::set<std::pair<QString, int>> touched;
    const QMetaObject::Connection connection =
        QObject::connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
          // One signal may cover a block of cells, so it is spread into single ones. The PID is
          // read while the signal is handled, because row numbers shift when rows come and go
          // later in the same update.
          for (int r = from.row(); r <= to.row(); ++r) {
            for (int c = from.column(); c <= to.column(); ++c) touched.insert({model->index(r, 1).data().toString(), c});
          }
        });
    changes();
    // The handler holds a reference to the local set and must be gone before this returns.
    QObject::disconnect(connection);
    return touched;
  }

  // Asks for the row under the viewport's top left pixel; an empty string means that no row is
  // there.
  QString TopRowPid() const {
    const QModelIndex top = window->ListView->indexAt(QPoint(0, 0));
    return top.isValid() ? window->ListView->model()->index(top.row(), 1).data().toString() : QString();
  }

  // Gives -1 for a PID that is not listed. A row number found here holds until the next update
  // moves rows.
  int ViewRowOf(const QString& pid) const {
    const QAbstractItemModel* model = window->ListView->model();
    for (int r = 0; r < model->rowCount(); ++r) {
      if (model->index(r, 1).data().toString() == pid) return r;
    }
    return -1;
  }
};

TEST_F(ProcessUpdatesTest, TheItemIsInTheListsMenuUncheckedAtFirst) {
  // Open is not used here, because it checks the item and this test needs the state of a new
  // window.
  processes->ReplaceRows({});
  MakeWindow();
  QAction* item = Updates().Action();
  EXPECT_EQ(item->text(), QStringLiteral("Keep &Up to Date"));
  EXPECT_TRUE(item->isCheckable());
  EXPECT_FALSE(item->isChecked());
  EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_U));
  EXPECT_TRUE(window->ListView->actions().contains(item));
}

TEST_F(ProcessUpdatesTest, RowsFollowStartsEndsChangesAndAReusedPidTouchingOnlyChangedCells) {
  Open({{"init", 1}, {"editor", 2}, {"build", 3}, {"old", 4}});
  // The first update reads every process; none differs from its row, so nothing is touched.
  EXPECT_TRUE(TouchedCells([&] { Update(); }).empty());

  processes->ReplaceRows(RowsOf({{"systemd", 1},                                  // renamed itself
                                 {"editor", 2, 100, 5, 8192},                     // more threads, more memory
                                 {"reborn", 4, 200},                              // PID 4 taken by a new process
                                 {"linker", 5}}));                                // started; 3 ended
  // Init's new name is column 0; editor's memory and threads are columns 3 and 5. PID 4 now starts
  // at 200 instead of 100, so its row is another process's and reports no changed cell.
  const auto touched = TouchedCells([&] { Update(); });
  EXPECT_EQ(Column(0), QStringList({"systemd", "editor", "reborn", "linker"}));
  EXPECT_EQ(Column(1), QStringList({"1", "2", "4", "5"}));
  EXPECT_EQ(Rows()[1], QStringList({"editor", "2", "20", "8 K", "1", "5", "3"}));
  EXPECT_EQ(touched, (std::set<std::pair<QString, int>>{{"1", 0}, {"2", 3}, {"2", 5}}));
  // Item counts from 1, so 3 is the "reborn" row. A tag of "4 100" would mean that the ended
  // process's row had been reused.
  EXPECT_EQ(window->ListView->ListItems().Item(3).Tag(), QStringLiteral("4 200"));
  EXPECT_TRUE(recorder.messages.empty());

  // Nothing changed since: nothing is touched, no row comes or goes.
  QSignalSpy inserted(window->ListView->model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(window->ListView->model(), &QAbstractItemModel::rowsRemoved);
  // Changed cells alone would not show a row that was taken out and put back, hence the two spies.
  EXPECT_TRUE(TouchedCells([&] { Update(); }).empty());
  EXPECT_EQ(inserted.count(), 0);
  EXPECT_EQ(removed.count(), 0);
}

// A kernel thread that an update adds is not offered to be ended, as one a listing gave.
TEST_F(ProcessUpdatesTest, AKernelThreadAnUpdateAddsIsNotOfferedToBeEnded) {
  Open({{"init", 1}, {"editor", 2}});
  std::vector<Row> rows = RowsOf({{"init", 1}, {"editor", 2}, {"kworker/1:0", 3}});
  // The property is added to the last row, PID 3, which the listing in Open did not have.
  rows.back().emplace_back(QStringLiteral("KernelThread"), Variant::boolean(true));
  processes->ReplaceRows(rows);
  Update();
  const int row = ViewRowOf(QStringLiteral("3"));
  ASSERT_GE(row, 0);
  window->ListView->selectionModel()->select(window->ListView->model()->index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  for (QAction* action : window->ListView->actions()) {
    if (action->text() == QStringLiteral("&End Process") || action->text() == QStringLiteral("&Kill Process")) {
      EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
      EXPECT_EQ(action->toolTip(), QStringLiteral("A kernel thread: a signal does not end it"));
    }
  }
}

TEST_F(ProcessUpdatesTest, SelectionCurrentRowFocusAndTheTopRowStay) {
  std::vector<Figures> many;
  for (int pid = 1; pid <= 300; ++pid) many.push_back({"p", pid});
  Open(many);
  ListViewControl* view = window->ListView;
  view->setFocus();
  // With 300 rows the list can scroll PID 150 to the top, leaving 149 rows above it.
  view->scrollTo(view->model()->index(ViewRowOf("150"), 0), QAbstractItemView::PositionAtTop);
  ASSERT_EQ(TopRowPid(), QStringLiteral("150"));
  const QModelIndex chosen = view->model()->index(ViewRowOf("152"), 0);
  view->selectionModel()->setCurrentIndex(chosen, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Update();
  ASSERT_EQ(TopRowPid(), QStringLiteral("150"));

  // Ten processes above the top row end, one in the middle changes, five start.
  std::vector<Figures> next;
  // PIDs 11 to 300 are 290 rows and five new ones make 295. PID 150 moves from row 149 to row 139,
  // so a scroll position kept as a row number would show PID 160 at the top.
  for (int pid = 11; pid <= 300; ++pid) next.push_back({"p", pid, 100, pid == 152 ? 9 : 1});
  for (int pid = 301; pid <= 305; ++pid) next.push_back({"new", pid});
  processes->ReplaceRows(RowsOf(next));
  Update();

  EXPECT_EQ(view->model()->rowCount(), 295);
  EXPECT_EQ(TopRowPid(), QStringLiteral("150"));
  // Column 1 is asked for, so the index returned holds the PID.
  const QModelIndexList selected = view->selectionModel()->selectedRows(1);
  ASSERT_EQ(selected.size(), 1);
  EXPECT_EQ(selected.front().data().toString(), QStringLiteral("152"));
  EXPECT_EQ(view->model()->index(view->currentIndex().row(), 1).data().toString(), QStringLiteral("152"));
  // The selected row is also the one that changed: its new thread count arrived without costing it
  // the selection.
  EXPECT_EQ(view->model()->index(view->currentIndex().row(), 5).data().toString(), QStringLiteral("9"));
  EXPECT_EQ(QApplication::focusWidget(), view);
  EXPECT_TRUE(window->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ProcessUpdatesTest, TheChosenSortAndItsIndicatorStayAndRowsTakeTheirPlacesInIt) {
  Open({{"a", 1, 100, 4}, {"b", 2, 100, 3}, {"c", 3, 100, 2}, {"d", 4, 100, 1}});
  QHeaderView* header = window->ListView->header();
  header->setSortIndicator(5, Qt::DescendingOrder);  // "# Threads", as a header click sets it
  // Thread counts 4, 3, 2, 1 in descending order give the same order as the listing.
  ASSERT_EQ(Column(0), QStringList({"a", "b", "c", "d"}));
  const QModelIndex topIndex = window->ListView->model()->index(0, 0);
  window->ListView->setCurrentIndex(topIndex);
  Update();

  processes->ReplaceRows(RowsOf({{"a", 1, 100, 4}, {"b", 2, 100, 3}, {"c", 3, 100, 2}, {"d", 4, 100, 10},
                                 {"e", 5, 100, 3}}));
  Update();
  // The counts are now 10, 4, 3, 3, 2: "d" rises from last to first, and "e" ties with "b" and
  // stands after it.
  EXPECT_EQ(Column(0), QStringList({"d", "a", "b", "e", "c"}));
  EXPECT_EQ(header->sortIndicatorSection(), 5);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(window->ListView->SortColumn(), 5);
  // The current row is still "a", wherever it stands now.
  EXPECT_EQ(window->ListView->currentIndex().data().toString(), QStringLiteral("a"));
}

TEST_F(ProcessUpdatesTest, AFailingUpdateShowsOneMessageUnchecksTheItemAndKeepsEveryRow) {
  Open({{"init", 1}, {"editor", 2}, {"build", 3}});
  Update();
  processes->ReplaceRows(RowsOf({{"init", 1, 100, 7}}));
  // The provider gives one row and then fails. An update that took this partial reading as
  // complete would drop "editor" and "build".
  processes->FailAfter(1, wbem::E_ACCESS_DENIED, QStringLiteral("Access denied"));
  Update();
  EXPECT_EQ(recorder.Texts(), QStringList({"Error: Access denied [0x80041003]"}));
  EXPECT_FALSE(Updates().Action()->isChecked());
  EXPECT_EQ(Column(0), QStringList({"init", "editor", "build"}));
  // Unchecked, the timer starts nothing.
  const int enumerations = processes->EnumerationCount();
  Updates().UpdateNow();
  EXPECT_FALSE(Updates().Updating());
  EXPECT_EQ(processes->EnumerationCount(), enumerations);
}

TEST_F(ProcessUpdatesTest, AnUpdateDueWhileOneRunsWaitsForIt) {
  Open({{"init", 1}});
  Gate held;
  // The worker stops at the gate before a row, which keeps the first update running for as long as
  // the test needs.
  processes->SetBeforeEachRow([&held](int) { held.Wait(); });
  Updates().UpdateNow();
  ASSERT_TRUE(Updates().Updating());
  Updates().UpdateNow();  // due again: it waits
  held.Open();
  ASSERT_TRUE(processes->WaitForEnumerationsEnded(2));  // the listing, the first update
  EXPECT_EQ(processes->EnumerationCount(), 2);           // and no other meanwhile
  // Counts completed updates, as Updating() does not tell how many have run. Running the
  // dispatcher completes the first and lets the waiting one start.
  for (int spins = 0; Updates().UpdatesCompleted() < 2 && spins < 2000; ++spins) {
    dispatcher->WaitForPosted(dispatcher->PostedTotal() + 1, std::chrono::milliseconds(10));
    dispatcher->RunPending();
  }
  // The waiting one started once the first had completed.
  EXPECT_EQ(Updates().UpdatesCompleted(), 2);
  // One listing and two updates.
  EXPECT_EQ(processes->EnumerationCount(), 3);
}

TEST_F(ProcessUpdatesTest, UncheckingEndsARunningUpdateAtOnce) {
  Open({{"init", 1}, {"editor", 2}});
  Update();
  processes->ReplaceRows(RowsOf({{"init", 1, 100, 8}}));
  const int before = dispatcher->PostedTotal();  // counted before the worker may post
  Updates().UpdateNow();
  // Nothing runs the queue here, so the posts pile up and unchecking meets an update whose results
  // are still waiting.
  ASSERT_TRUE(dispatcher->WaitForPosted(before + 3));
  Updates().Action()->setChecked(false);
  EXPECT_FALSE(Updates().Updating());
  dispatcher->RunPending();  // what it had posted is dropped
  EXPECT_EQ(Column(0), QStringList({"init", "editor"}));
  // The provider already said 8 threads for "init" and had no "editor"; neither shows.
  EXPECT_EQ(Column(5), QStringList({"1", "1"}));
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ProcessUpdatesTest, ExitEndsARunningUpdateAtOnce) {
  Open({{"init", 1}, {"editor", 2}});
  Update();
  processes->ReplaceRows(RowsOf({{"init", 1, 100, 8}}));
  Gate held;
  processes->SetBeforeEachRow([&held](int) { held.Wait(); });
  Updates().UpdateNow();
  ASSERT_TRUE(Updates().Updating());
  window->cmdExit_Click();  // while the update's worker is still reading
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(Updates().Updating());
  held.Open();
  // The listing, the first update and the one cut short make three. The wait also keeps the gate
  // alive until the worker has finished with it.
  ASSERT_TRUE(processes->WaitForEnumerationsEnded(3));
  dispatcher->RunPending();  // nothing of it reaches the closed window
  EXPECT_EQ(Column(5), QStringList({"1", "1"}));
  EXPECT_TRUE(recorder.messages.empty());
  Updates().UpdateNow();  // and none starts again
  EXPECT_FALSE(Updates().Updating());
}

TEST_F(ProcessUpdatesTest, AnOpenConfirmationBoxHoldsTheUpdateBackUntilItCloses) {
  Open({{"init", 1}, {"editor", 2}});
  Update();
  processes->ReplaceRows(RowsOf({{"init", 1, 100, 6}, {"linker", 3}}));
  ListViewControl* view = window->ListView;
  // Row 1 is "editor", which the provider no longer has, so an update applied now would take away
  // the row being asked about.
  view->selectionModel()->setCurrentIndex(view->model()->index(1, 0),
                                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  QStringList rowsWhileAsked;
  // Starts at -1 so that a box that never opened is not mistaken for 0 tasks run.
  int ranWhileAsked = -1;
  // The presenter is called inside EndProcess in place of the box, so its body runs while the
  // question is open.
  const ConfirmPresenter previous = SetConfirmPresenter([&](const QString&) {
    const int before = dispatcher->PostedTotal();  // counted before the worker may post
    Updates().UpdateNow();
    dispatcher->WaitForPosted(before + 4);
    ranWhileAsked = dispatcher->RunPending();
    rowsWhileAsked = Column(0);
    return false;  // Cancel
  });
  window->Processes().EndProcess();
  // Put back before the checks, since the presenter refers to this test's locals.
  SetConfirmPresenter(previous);
  EXPECT_EQ(ranWhileAsked, 0);
  EXPECT_EQ(rowsWhileAsked, QStringList({"init", "editor"}));  // the row asked about stayed
  // The update begun during the question is still under way; it is now allowed to finish.
  for (int spins = 0; Updates().Updating() && spins < 2000; ++spins) {
    dispatcher->WaitForPosted(dispatcher->PostedTotal() + 1, std::chrono::milliseconds(10));
    dispatcher->RunPending();
  }
  EXPECT_EQ(Column(0), QStringList({"init", "linker"}));
}

TEST_F(ProcessUpdatesTest, AnOpenContextMenuStaysOpenWhileRowsChange) {
  Open({{"init", 1}, {"editor", 2}});
  Update();
  QMenu* menu = KeptContextMenu(window->ListView);
  ASSERT_NE(menu, nullptr);
  // popup returns at once, unlike exec, so the test can update the rows while the menu is open.
  menu->popup(window->ListView->mapToGlobal(QPoint(10, 10)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  const int items = static_cast<int>(menu->actions().size());
  processes->ReplaceRows(RowsOf({{"init", 1, 100, 3}, {"linker", 3}}));
  Update();
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(static_cast<int>(menu->actions().size()), items);
  EXPECT_EQ(Column(0), QStringList({"init", "linker"}));
  menu->close();
}

TEST_F(ProcessUpdatesTest, ADiskCheckStopsUpdatesUntilTheNextListing) {
  Open({{"init", 1}});
  Update();
  window->cmdCheckDiskEnum_Click();
  dispatcher->RunPending();
  const int enumerations = processes->EnumerationCount();
  Updates().UpdateNow();
  EXPECT_FALSE(Updates().Updating());
  window->ListView->setVisible(true);  // shown again, but by no listing: still nothing
  Updates().UpdateNow();
  EXPECT_FALSE(Updates().Updating());
  EXPECT_EQ(processes->EnumerationCount(), enumerations);
  ListAll(1);
  Update();
  // The item stayed checked throughout: the new listing was enough for updates to go on.
  EXPECT_TRUE(Updates().Action()->isChecked());
}

}  // namespace
}  // namespace kestrow::testing::reports
