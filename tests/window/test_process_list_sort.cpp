// The process list once filled: a header click sorts by that column, a second reverses, a new
// listing shows its rows in that sort once it completes; selected rows copy as the cells show
// them, with the header line if asked; List1 copies its line.

#include "app/controls/item_view_copy.h"
#include "tests/window/process_list_fixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace kestrow::testing::reports {
namespace {

const Variant kNull = Variant::null();

// Ties in every column, names that differ only in case, a name that collates apart from its code
// points, negative and zero values, "9 K" against "10 K", a fraction of a K, Nulls.
void AddSortRows(ScriptedProvider& processes) {
  //                      Name                       PID                      Priority           Working Set                  Page Faults                  Threads             Handles
  processes.AddRow(Process(QStringLiteral("bash"),   QStringLiteral("10"),  std::int32_t{20},  QStringLiteral("9216"),   std::int32_t{5},        std::int32_t{1},  std::int32_t{3}));
  processes.AddRow(Process(QStringLiteral("Bash"),   QStringLiteral("9"),   std::int32_t{-51}, QStringLiteral("10240"),  std::int32_t{0},        std::int32_t{4},  std::int32_t{0}));
  processes.AddRow(Process(QStringLiteral("apt"),    QStringLiteral("100"), std::int32_t{0},   QStringLiteral("1536"),   std::int32_t{12},       std::int32_t{1},  std::int32_t{100}));
  processes.AddRow(Process(QStringLiteral("zsh"),    QStringLiteral("2"),   std::int32_t{20},  kNull,                    kNull,                  std::int32_t{2},  std::int32_t{7}));
  processes.AddRow(Process(QStringLiteral("BASH"),   QStringLiteral("31"),  std::int32_t{-2},  QStringLiteral("0"),      QStringLiteral("3000000000"), std::int32_t{1}, std::int32_t{3}));
  processes.AddRow(Process(QStringLiteral("éclair"), QStringLiteral("7"),   std::int32_t{39},  QStringLiteral("102400"), std::int32_t{7},        std::int32_t{16}, std::int32_t{21}));
}
const QStringList kServiceOrder = {"10", "9", "100", "2", "31", "7"};

struct SortCase {
  const char* name;
  int column;  // 0-based
  QStringList ascending;   // the PIDs after one click
  QStringList descending;  // after a second click
};

void PrintTo(const SortCase& c, std::ostream* out) { *out << c.name; }

class SortedListTest : public ProcessListTest {
 public:
  void Open() {
    AddSortRows(*processes);
    MakeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ListAll(6);
  }
  void ClickHeader(int section) {
    QHeaderView* header = window->ListView->header();
    const QPoint middle(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
  }
  QStringList Pids() const {
    QStringList pids;
    for (const QStringList& row : Rows()) pids << row[1];
    return pids;
  }
  // What the view shows, row by row, as the copied text should give it.
  QString ShownRows(const std::vector<int>& viewRows) const {
    QStringList lines;
    const QAbstractItemModel* model = window->ListView->model();
    for (const int row : viewRows) {
      QStringList cells;
      for (int c = 0; c < model->columnCount(); ++c) cells << model->index(row, c).data().toString();
      lines << cells.join(u'\t');
    }
    return lines.join(u'\n');
  }
  void ClickRow(int viewRow, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    ListViewControl* view = window->ListView;
    const QRect cell = view->visualRect(view->model()->index(viewRow, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, cell.center());
  }
};

class ProcessSortTest : public ::testing::TestWithParam<SortCase>, public SortedListTest {};

// ---- type-ahead ---------------------------------------------------------------------------------

// The column (0-based) of the cell clicked before typing.
class TypeAheadTest : public ::testing::TestWithParam<int>, public SortedListTest {
 public:
  void ClickCell(int viewRow, int column) {
    ListViewControl* view = window->ListView;
    view->scrollTo(view->model()->index(viewRow, column));
    const QRect cell = view->visualRect(view->model()->index(viewRow, column));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  }
  QString SelectedName() const {
    const QModelIndexList rows = window->ListView->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.front().data().toString() : QStringLiteral("<%1 rows>").arg(rows.size());
  }
};

// Typing a name goes to its row, whichever cell was clicked: the Name column is searched.
TEST_P(TypeAheadTest, TypingANameSelectsItsRowWhicheverCellWasClicked) {
  Open();
  ClickCell(0, GetParam());
  ASSERT_EQ(SelectedName(), QStringLiteral("bash"));
  window->ListView->setFocus();
  QTest::keyClicks(window->ListView, QStringLiteral("zs"));
  EXPECT_EQ(SelectedName(), QStringLiteral("zsh"));
  EXPECT_EQ(window->ListView->currentIndex().row(), 3);
  EXPECT_TRUE(IsIdle(*window));
}

// Typing what no name starts with leaves the selection and the clicked cell where they were.
TEST_P(TypeAheadTest, TypingWhatNoNameStartsWithChangesNothing) {
  Open();
  ClickCell(2, GetParam());
  window->ListView->setFocus();
  QTest::keyClicks(window->ListView, QStringLiteral("qq"));
  EXPECT_EQ(SelectedName(), QStringLiteral("apt"));
  EXPECT_EQ(window->ListView->currentIndex(), window->ListView->model()->index(2, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(ClickedColumns, TypeAheadTest, ::testing::Range(0, 7),
                         [](const ::testing::TestParamInfo<int>& param) { return "column" + std::to_string(param.param); });

TEST_P(ProcessSortTest, AHeaderClickSortsByItsColumnAndASecondReverses) {
  Open();
  ASSERT_EQ(Pids(), kServiceOrder);
  const QHeaderView* header = window->ListView->header();
  EXPECT_EQ(header->sortIndicatorSection(), -1);  // no indicator before a click

  ClickHeader(GetParam().column);
  EXPECT_EQ(Pids(), GetParam().ascending);
  EXPECT_EQ(header->sortIndicatorSection(), GetParam().column);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
  EXPECT_TRUE(header->isSortIndicatorShown());

  ClickHeader(GetParam().column);
  EXPECT_EQ(Pids(), GetParam().descending);
  EXPECT_EQ(header->sortIndicatorSection(), GetParam().column);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);

  // Sorting changes the order only: the cells, the headers, the heading and the idle window stay.
  EXPECT_EQ(Headers().size(), 7);
  EXPECT_EQ(window->Label1->text(), QStringLiteral("Win32 Processes currently running:"));
  EXPECT_TRUE(IsIdle(*window));
  EXPECT_TRUE(recorder.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Columns, ProcessSortTest,
    ::testing::Values(
        // Case-insensitive, by the locale ("é" with "e"); the three spellings of bash keep their order.
        SortCase{"Name", 0, {"100", "10", "9", "31", "7", "2"}, {"2", "7", "10", "9", "31", "100"}},
        SortCase{"PID", 1, {"2", "7", "9", "10", "31", "100"}, {"100", "31", "10", "9", "7", "2"}},
        SortCase{"Priority", 2, {"9", "31", "100", "10", "2", "7"}, {"7", "10", "2", "100", "31", "9"}},
        // "0 K" twice (a Null and a zero), "1.5 K", "9 K", "10 K", "100 K".
        SortCase{"WorkingSet", 3, {"2", "31", "100", "10", "9", "7"}, {"7", "9", "10", "100", "2", "31"}},
        SortCase{"PageFaults", 4, {"9", "2", "10", "7", "100", "31"}, {"31", "100", "7", "10", "9", "2"}},
        SortCase{"Threads", 5, {"10", "100", "31", "2", "9", "7"}, {"7", "9", "2", "10", "100", "31"}},
        SortCase{"Handles", 6, {"9", "10", "31", "2", "7", "100"}, {"100", "7", "2", "10", "31", "9"}}),
    [](const auto& param) { return std::string(param.param.name); });

// However the new listing is asked for, its rows come in the service's order and show in the
// chosen sort, with its indicator, once the listing completes.
struct RelistCase {
  const char* name;
  std::function<void(SortedListTest&)> relist;  // starts the listing
};

void PrintTo(const RelistCase& c, std::ostream* out) { *out << c.name; }

class KeptSortTest : public ::testing::TestWithParam<RelistCase>, public SortedListTest {};

TEST_P(KeptSortTest, ANewListingShowsItsRowsInTheChosenSortOnceItCompletes) {
  AddSortRows(*processes);
  MakeWindow();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QTest::mouseClick(window->cmdGetProcesses, Qt::LeftButton);
  ASSERT_TRUE(dispatcher->WaitForPosted(6 + 1));
  dispatcher->RunPending();
  ClickHeader(3);
  ClickHeader(3);  // by working set, descending
  ASSERT_EQ(Pids(), (QStringList{"7", "9", "10", "100", "2", "31"}));
  processes->AddRow(Process(QStringLiteral("new"), QStringLiteral("55"), std::int32_t{20}, QStringLiteral("20480"),
                            std::int32_t{1}, std::int32_t{1}, std::int32_t{1}));

  Gate release;
  processes->SetBeforeEachRow([&](int row) {
    if (row == 3) release.Wait();
  });
  const int before = dispatcher->PostedTotal();
  GetParam().relist(*this);
  ASSERT_TRUE(dispatcher->WaitForPosted(before + 3));
  dispatcher->RunPending();
  EXPECT_EQ(Pids(), (QStringList{"10", "9", "100"})) << "while listing, the rows stand as they come";
  release.Open();
  ASSERT_TRUE(dispatcher->WaitForPosted(before + 7 + 1));
  dispatcher->RunPending();

  const QHeaderView* header = window->ListView->header();
  EXPECT_EQ(Pids(), (QStringList{"7", "55", "9", "10", "100", "2", "31"}));
  EXPECT_EQ(header->sortIndicatorSection(), 3);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_TRUE(header->isSortIndicatorShown());
  EXPECT_EQ(window->ListView->SortColumn(), 3);
  EXPECT_EQ(window->ListView->SortOrder(), Qt::DescendingOrder);
  EXPECT_TRUE(IsIdle(*window));
  EXPECT_TRUE(recorder.messages.empty());

  // And a click on the column reverses it again.
  ClickHeader(3);
  EXPECT_EQ(Pids(), (QStringList{"2", "31", "100", "10", "9", "55", "7"}));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, KeptSortTest,
    ::testing::Values(RelistCase{"TheButton", [](SortedListTest& s) { QTest::mouseClick(s.window->cmdGetProcesses, Qt::LeftButton); }},
                      RelistCase{"F5", [](SortedListTest& s) { QTest::keyClick(s.window.get(), Qt::Key_F5); }},
                      RelistCase{"AfterADiskCheck",
                                 [](SortedListTest& s) {
                                   QTest::mouseClick(s.window->cmdCheckDiskEnum, Qt::LeftButton);
                                   QTest::mouseClick(s.window->cmdGetProcesses, Qt::LeftButton);
                                 }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(ProcessSortTest, WhileListingTheWindowIsDisabledAndAHeaderClickSortsNothing) {
  AddSortRows(*processes);
  Gate release;
  processes->SetBeforeEachRow([&](int row) {
    if (row == 3) release.Wait();
  });
  MakeWindow();
  window->cmdGetProcesses_Click();
  ASSERT_TRUE(dispatcher->WaitForPosted(3));
  dispatcher->RunPending();
  ClickHeader(1);
  EXPECT_EQ(Pids(), (QStringList{"10", "9", "100"}));
  EXPECT_EQ(window->ListView->header()->sortIndicatorSection(), -1);
  release.Open();
  ASSERT_TRUE(dispatcher->WaitForPosted(7));
  dispatcher->RunPending();
  EXPECT_EQ(Pids(), kServiceOrder);
  EXPECT_TRUE(IsIdle(*window));
}

TEST_F(ProcessSortTest, SelectedRowsCopyAsTheCellsShowThemInTheViewsOrder) {
  Open();
  ClickHeader(3);  // by working set: 2, 31, 100, 10, 9, 7
  ListViewControl* view = window->ListView;
  QClipboard* clipboard = QGuiApplication::clipboard();

  ClickRow(4);                         // 9
  ClickRow(1, Qt::ControlModifier);    // 31
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), ShownRows({1, 4}));
  EXPECT_EQ(clipboard->text(), QStringLiteral("BASH\t31\t-2\t0 K\t3000000000\t1\t3\nBash\t9\t-51\t10 K\t0\t4\t0"));

  ClickRow(2);
  ClickRow(3, Qt::ShiftModifier);
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), ShownRows({2, 3}));

  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  view->CopyAction()->trigger();  // the context menu's Copy
  EXPECT_EQ(clipboard->text(), ShownRows({0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(clipboard->text().count(u'\n'), 5);

  // Selecting and copying change nothing else.
  EXPECT_EQ(Pids(), (QStringList{"2", "31", "100", "10", "9", "7"}));
  EXPECT_TRUE(IsIdle(*window));
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ProcessSortTest, BothListsOfferCopyInTheirContextMenus) {
  MakeWindow();
  auto texts = [](const QWidget* w) {
    QStringList t;
    for (const QAction* a : w->actions()) t << a->text();
    return t;
  };
  // Each list's one kept menu, opened on request.
  EXPECT_EQ(window->ListView->contextMenuPolicy(), Qt::CustomContextMenu);
  // The copy entries come first; the process entries after them have tests of their own.
  EXPECT_EQ(texts(window->ListView).mid(0, 3), (QStringList{"&Copy", "Copy with &Headers", "Select &All"}));
  EXPECT_EQ(window->List1->contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_EQ(texts(window->List1), (QStringList{"&Copy", "Copy &All"}));
}

TEST_F(ProcessSortTest, CopyWithHeadersGivesTheHeaderLineThenTheSelectedRowsAsCopyDoes) {
  Open();
  ClickHeader(1);  // by PID: 2, 7, 9, 10, 31, 100
  ListViewControl* view = window->ListView;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("before"));
  EXPECT_FALSE(view->CopyWithHeadersAction()->isEnabled()) << "nothing is selected";
  view->CopyWithHeadersAction()->trigger();
  EXPECT_EQ(clipboard->text(), QStringLiteral("before"));
  // Nor does the text it copies hold the header line alone.
  EXPECT_EQ(SelectedRowsWithHeaderText(*view), QString());

  const QString header = QStringLiteral("Name\tPID\tPriority\tWorking Set\tPage Faults\t# Threads\t# Handles");
  ClickRow(4);                       // 31
  ClickRow(1, Qt::ControlModifier);  // 7
  EXPECT_TRUE(view->CopyWithHeadersAction()->isEnabled());
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  const QString copied = clipboard->text();
  EXPECT_EQ(copied, ShownRows({1, 4}));

  // From the context menu by its access key.
  QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
  QWidget* menu = QApplication::activePopupWidget();
  ASSERT_NE(menu, nullptr);
  QTest::keyClick(menu, Qt::Key_H);
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(clipboard->text(), header + u'\n' + copied);
  EXPECT_EQ(clipboard->text(),
            header + QStringLiteral("\néclair\t7\t39\t100 K\t7\t16\t21\nBASH\t31\t-2\t0 K\t3000000000\t1\t3"));

  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  view->CopyWithHeadersAction()->trigger();
  EXPECT_EQ(clipboard->text(), header + u'\n' + ShownRows({0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(IsIdle(*window));
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ProcessSortTest, List1CopiesItsSelectedLineAndCopyAllEveryLine) {
  MakeWindow();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QListWidget* list = window->List1;
  list->clear();
  list->addItems({QStringLiteral("Vol C: [root] has only 12.5 MEG free!"), QStringLiteral("Vol D: [tab\tlabel] has only 3 MEG free!")});
  list->setFocus();
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("before"));
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);  // nothing selected
  EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(1)).center());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, list->visualItemRect(list->item(0)).center());
  EXPECT_EQ(list->selectedItems().size(), 1);  // one line at a time, as before
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("Vol C: [root] has only 12.5 MEG free!"));

  list->actions().at(1)->trigger();  // Copy All
  EXPECT_EQ(clipboard->text(), QStringLiteral("Vol C: [root] has only 12.5 MEG free!\nVol D: [tab label] has only 3 MEG free!"));
}

// Copy All on a List1 with no line has nothing to copy: what was on the clipboard stays there,
// whether the list never had a line or has just been emptied.
TEST_F(ProcessSortTest, List1CopyAllWithNoLineLeavesTheClipboardAsItWas) {
  MakeWindow();
  QListWidget* list = window->List1;
  QAction* copyAll = nullptr;
  for (QAction* action : list->actions()) {
    if (action->text() == QStringLiteral("Copy &All")) copyAll = action;
  }
  ASSERT_NE(copyAll, nullptr);
  struct Case {
    const char* name;
    QStringList linesBefore;  // what the list held before it was emptied
  };
  const Case cases[] = {
      {"never filled", {}},
      {"emptied after a report", {QStringLiteral("Vol C: [root] has only 12.5 MEG free!")}},
  };
  QClipboard* clipboard = QGuiApplication::clipboard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list->addItems(c.linesBefore);
    list->clear();
    clipboard->setText(QStringLiteral("kept"));
    copyAll->trigger();
    EXPECT_EQ(clipboard->text(), QStringLiteral("kept"));
  }
}

}  // namespace
}  // namespace kestrow::testing::reports
