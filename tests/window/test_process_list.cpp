// The process listing: headers, one row per delivered object, cell rules, and completion.

#include "app/controls/message_box.h"
#include "app/runtime/qt_event_dispatcher.h"
#include "management/object_model/result_codes.h"
#include "tests/support/locale_guard.h"
#include "tests/window/process_list_fixture.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrow::testing::reports {
namespace {

// Drives the process list window from a scripted provider and checks what reaches the list view. A
// click starts a listing that posts one event per row and one more for completion, so n delivered
// rows mean n + 1 posts. In most tests the events wait in the fixture's dispatcher until the test
// runs them, which lets a test look at the window while it is still busy. The parameterised suites
// check cell text and failure messages through the same fixture. The batching test instead uses
// the Qt dispatcher and event loop, since it needs to see how rows are grouped on their way into
// the model.
const Variant kNull = Variant::null();
// In column order: the first is the item's Text(), the other six are SubItem(1) to SubItem(6). The
// expected cells in the cases below follow the same order.
const QStringList kHeaders = {QStringLiteral("Name"),        QStringLiteral("PID"),       QStringLiteral("Priority"),
                              QStringLiteral("Working Set"), QStringLiteral("Page Faults"), QStringLiteral("# Threads"),
                              QStringLiteral("# Handles")};
const QString kHeading = QStringLiteral("Win32 Processes currently running:");

TEST(ProcessList, ClickShowsTheListViewWithSevenHeadersAndReturnsWhileBusy) {
  ProcessListTest t;
  t.processes->AddRow(SimpleProcess("init", 1));
  Gate release;
  // Holds the provider ahead of its first row, so the busy-state checks below cannot race with a
  // delivery.
  t.processes->SetBeforeEachRow([&](int) { release.Wait(); });
  t.MakeWindow();
  t.window->cmdGetProcesses_Click();  // returns although the service has not delivered anything

  EXPECT_EQ(t.window->Label1->text(), kHeading);
  EXPECT_TRUE(IsBusy(*t.window));
  EXPECT_TRUE(t.window->List1->isHidden());
  EXPECT_FALSE(t.window->ListView->isHidden());
  EXPECT_EQ(t.Headers(), kHeaders);
  // In twips. For example 2300 / 15 is 153.3, kept as 153 pixels, which reads back as 2295 and is
  // 5 off; 900 is exactly 60 pixels and comes back unchanged.
  const float widths[] = {2300, 900, 700, 1100, 1100, 1100, 1100};
  // The control keeps whole pixels: 15 twips each here, so a width is within half a pixel.
  for (int i = 1; i <= 7; ++i) EXPECT_NEAR(t.window->ListView->ColumnHeaders().Item(i)->Width(), widths[i - 1], 7.5) << i;
  EXPECT_EQ(t.window->ListView->ListItems().Count(), 0);

  release.Open();
  // One row plus the completion. Waiting only shows that both are queued; the window changes when
  // RunPending executes them on this thread.
  ASSERT_TRUE(t.dispatcher->WaitForPosted(2));
  t.dispatcher->RunPending();
  EXPECT_EQ(t.window->ListView->ListItems().Count(), 1);
  EXPECT_TRUE(IsIdle(*t.window));
  EXPECT_EQ(t.window->Label1->text(), kHeading);
  EXPECT_TRUE(t.recorder.messages.empty());
}

TEST(ProcessList, RowsAppearOneByOneAsTheyArriveAndTheWindowStaysBusyUntilCompletion) {
  ProcessListTest t;
  for (int pid = 1; pid <= 4; ++pid) t.processes->AddRow(SimpleProcess("p", pid));
  Gate release;
  t.processes->SetBeforeEachRow([&](int row) {
    // Rows are counted from 0 here, so the provider stops after delivering two rows and before the
    // third.
    if (row == 2) release.Wait();
  });
  t.MakeWindow();
  t.window->cmdGetProcesses_Click();
  // Two rows and no completion, which is why the window must still be busy after they have run.
  ASSERT_TRUE(t.dispatcher->WaitForPosted(2));
  t.dispatcher->RunPending();
  EXPECT_EQ(t.window->ListView->ListItems().Count(), 2);
  EXPECT_TRUE(IsBusy(*t.window));

  release.Open();
  // The total counts from the start, including the two posts already run: four rows and the
  // completion.
  ASSERT_TRUE(t.dispatcher->WaitForPosted(5));
  t.dispatcher->RunPending();
  ASSERT_EQ(t.window->ListView->ListItems().Count(), 4);
  // Items are numbered from 1 and each PID equals its place in the provider, so this checks the
  // order of arrival as well as the content.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(t.window->ListView->ListItems().Item(i).SubItem(1), QString::number(i));
  EXPECT_TRUE(IsIdle(*t.window));
}

TEST(ProcessList, ASecondListingShowsSevenHeadersAndOnlyItsOwnRows) {
  ProcessListTest t;
  t.processes->AddRow(SimpleProcess("first", 1));
  t.processes->AddRow(SimpleProcess("second", 2));
  t.MakeWindow();
  t.ListAll(2);
  ASSERT_EQ(t.window->ListView->ListItems().Count(), 2);

  // The provider keeps its earlier rows, so the second listing delivers all three. If the click
  // did not clear the view first, there would be 2 + 3 = 5 items, and the headers could double in
  // the same way.
  t.processes->AddRow(SimpleProcess("third", 3));
  t.ListAll(3);
  EXPECT_EQ(t.Headers(), kHeaders);
  ASSERT_EQ(t.window->ListView->ListItems().Count(), 3);
  EXPECT_EQ(t.window->ListView->ListItems().Item(3).Text(), QStringLiteral("third"));
  EXPECT_TRUE(t.recorder.messages.empty());
}

TEST(ProcessList, NoObjectsGivesTheHeadersAndNoMessage) {
  ProcessListTest t;
  t.MakeWindow();
  // Only the completion is posted. An empty result is a normal end: the window goes idle and no
  // message appears.
  t.ListAll(0);
  EXPECT_EQ(t.Headers(), kHeaders);
  EXPECT_EQ(t.window->ListView->ListItems().Count(), 0);
  EXPECT_TRUE(t.recorder.messages.empty());
  EXPECT_TRUE(IsIdle(*t.window));
}

// ---- cells -------------------------------------------------------------------------------------

struct CellCase {
  // Becomes the suffix of the test's name through the generator at the end of the suite, so it has
  // to be unique and may hold only letters and digits.
  const char* name;
  Row row;
  QStringList cells;
};

void PrintTo(const CellCase& c, std::ostream* out) { *out << c.name; }

// Inherits the fixture next to the GoogleTest base, so the tests use its members directly where
// the plain tests go through a local object.
class ProcessCellTest : public ::testing::TestWithParam<CellCase>, public ProcessListTest {};

TEST_P(ProcessCellTest, EachCellFollowsItsColumnRule) {
  processes->AddRow(GetParam().row);
  MakeWindow();
  ListAll(1);
  ASSERT_EQ(window->ListView->ListItems().Count(), 1);
  EXPECT_EQ(RowCells(window->ListView->ListItems().Item(1)), GetParam().cells);
  EXPECT_TRUE(recorder.messages.empty()) << recorder.Texts().join(u'|').toStdString();
}

// Arguments follow the column order. The working set arrives in bytes and is shown divided by 1024
// with " K": 1536 gives 1.5 K, 1 gives 0.0009765625 K without rounding, and 17179869184 gives
// 16777216 K. Null counters become 0. Numbers may come as text or as numeric types and must read
// the same, and 4294967296 checks that a counter beyond 32 bits is not cut.
INSTANTIATE_TEST_SUITE_P(
    Columns, ProcessCellTest,
    ::testing::Values(
        CellCase{"Plain",
                 Process(QStringLiteral("bash"), QStringLiteral("4242"), std::int32_t{20}, QStringLiteral("4096"),
                         std::int32_t{1234}, std::int32_t{1}, std::int32_t{4}),
                 {"bash", "4242", "20", "4 K", "1234", "1", "4"}},
        CellCase{"FractionalKilobytes",
                 Process(QStringLiteral("a"), QStringLiteral("1"), std::int32_t{0}, QStringLiteral("1536"),
                         std::int32_t{0}, std::int32_t{0}, std::int32_t{0}),
                 {"a", "1", "0", "1.5 K", "0", "0", "0"}},
        CellCase{"NullCountersGiveZero",
                 Process(QStringLiteral("zombie"), QStringLiteral("77"), kNull, kNull, kNull, kNull, kNull),
                 {"zombie", "77", "0", "0 K", "0", "0", "0"}},
        CellCase{"NumbersRatherThanText",
                 Process(QStringLiteral("n"), std::int32_t{9}, Variant(25.0), Variant(3072.0), Variant(std::int16_t{7}),
                         QStringLiteral("12"), Variant(8.0)),
                 {"n", "9", "25", "3 K", "7", "12", "8"}},
        CellCase{"LargeAndNegative",
                 Process(QStringLiteral("Web Content (x) [y]"), QStringLiteral("2147483647"), QStringLiteral("-51"),
                         QStringLiteral("17179869184"), QStringLiteral("4294967296"), std::int32_t{512},
                         std::int32_t{65536}),
                 {"Web Content (x) [y]", "2147483647", "-51", "16777216 K", "4294967296", "512", "65536"}},
        CellCase{"OddWorkingSet",
                 Process(QStringLiteral("odd"), QStringLiteral("5"), std::int32_t{19}, QStringLiteral("1"),
                         std::int32_t{0}, std::int32_t{0}, std::int32_t{0}),
                 {"odd", "5", "19", "0.0009765625 K", "0", "0", "0"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ProcessList, WorkingSetUsesTheUsersDecimalSeparator) {
  // Declared before the fixture, so the locale is in force when the window is built and is
  // restored only after the window has gone.
  const LocaleGuard german(QLocale(QLocale::German, QLocale::Germany));
  ProcessListTest t;
  t.processes->AddRow(SimpleProcess("a", 1));
  t.processes->AddRow(Process(QStringLiteral("b"), QStringLiteral("2"), std::int32_t{0}, QStringLiteral("1536"),
                              std::int32_t{0}, std::int32_t{0}, std::int32_t{0}));
  t.MakeWindow();
  t.ListAll(2);
  ASSERT_EQ(t.window->ListView->ListItems().Count(), 2);
  // 4096 bytes divide evenly, so no separator appears; only the 1536-byte row shows the comma.
  EXPECT_EQ(t.window->ListView->ListItems().Item(1).SubItem(3), QStringLiteral("4 K"));
  EXPECT_EQ(t.window->ListView->ListItems().Item(2).SubItem(3), QStringLiteral("1,5 K"));
}

// The name does not identify a row. Equal names must neither merge nor be rejected, and the PIDs
// tell the two apart.
TEST(ProcessList, TwoProcessesOfOneNameGiveTwoRows) {
  ProcessListTest t;
  t.processes->AddRow(SimpleProcess("sh", 10));
  t.processes->AddRow(SimpleProcess("sh", 11));
  t.MakeWindow();
  t.ListAll(2);
  ASSERT_EQ(t.window->ListView->ListItems().Count(), 2);
  EXPECT_EQ(t.window->ListView->ListItems().Item(1).Text(), QStringLiteral("sh"));
  EXPECT_EQ(t.window->ListView->ListItems().Item(2).Text(), QStringLiteral("sh"));
  EXPECT_EQ(t.window->ListView->ListItems().Item(1).SubItem(1), QStringLiteral("10"));
  EXPECT_EQ(t.window->ListView->ListItems().Item(2).SubItem(1), QStringLiteral("11"));
}

// ---- a listing that fails after it started ------------------------------------------------------

struct CompletionCase {
  // Signed, while the message prints the same 32 bits as unsigned, so -1 ends in [0xFFFFFFFF].
  // Positive values such as 1 count as failures too.
  std::int32_t code;
  const char* description;  // what the provider said; "" for nothing
  // The whole text expected. A code with no wording of its own, such as 1 or E_CALL_CANCELLED,
  // falls back to "The listing failed" when the provider gave no description.
  const char* message;
};

// This suite has no name generator, so its cases are only numbered and the message is what
// identifies one in the output.
void PrintTo(const CompletionCase& c, std::ostream* out) { *out << c.message; }

class FailedListingTest : public ::testing::TestWithParam<CompletionCase>, public ProcessListTest {};

TEST_P(FailedListingTest, KeepsTheRowsGivesTheWindowBackThenReports) {
  processes->AddRow(SimpleProcess("a", 1));
  processes->AddRow(SimpleProcess("b", 2));
  processes->AddRow(SimpleProcess("never", 3));
  // The failure comes after two rows, so the third one added is not delivered.
  processes->FailAfter(2, GetParam().code, QString::fromUtf8(GetParam().description));
  MakeWindow();
  ListAll(2);

  EXPECT_EQ(window->ListView->ListItems().Count(), 2);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].text, QString::fromUtf8(GetParam().message));
  // The recorder notes the window's state at the moment of the message, which the idle check after
  // the listing could not show.
  EXPECT_TRUE(recorder.messages[0].windowIdle) << "pointers and the window are restored before the message";
  EXPECT_TRUE(IsIdle(*window));
  EXPECT_EQ(window->Label1->text(), kHeading);
  EXPECT_EQ(Headers(), kHeaders);
}

// The provider's description when it gave one, the code's text otherwise; the code in hexadecimal
// digits of it taken as unsigned, without padding.
INSTANTIATE_TEST_SUITE_P(
    Codes, FailedListingTest,
    ::testing::Values(
        CompletionCase{wbem::E_PROVIDER_FAILURE, "", "Error: Provider failure [0x80041004]"},
        CompletionCase{wbem::E_ACCESS_DENIED, "", "Error: Access denied [0x80041003]"},
        CompletionCase{wbem::E_PROVIDER_FAILURE, "Provider failure: cannot read stat: Too many open files",
                       "Error: Provider failure: cannot read stat: Too many open files [0x80041004]"},
        CompletionCase{wbem::E_OUT_OF_MEMORY, "Out of memory: cannot read statm: Cannot allocate memory",
                       "Error: Out of memory: cannot read statm: Cannot allocate memory [0x80041006]"},
        CompletionCase{wbem::E_CALL_CANCELLED, "", "Error: The listing failed [0x80041032]"},
        CompletionCase{-1, "", "Error: The listing failed [0xFFFFFFFF]"},
        CompletionCase{1, "", "Error: The listing failed [0x1]"},
        CompletionCase{1, "whatever the provider said", "Error: whatever the provider said [0x1]"},
        CompletionCase{0x7FFFFFFF, "", "Error: The listing failed [0x7FFFFFFF]"},
        CompletionCase{0x2A0, "", "Error: The listing failed [0x2A0]"},
        CompletionCase{static_cast<std::int32_t>(0x0ABCDEF0u), "", "Error: The listing failed [0xABCDEF0]"}));

// The program's dispatcher, counting what is posted to it.
class CountingDispatcher final : public EventDispatcher {
 public:
  void Post(std::function<void()> event) override {
    // Queued first and counted second: once the counter reads n, at least n events are already in
    // the queue.
    inner.Post(std::move(event));
    ++posted;
  }
  void PostPrepared(PreparedEvent& event) noexcept override {
    inner.PostPrepared(event);
    ++posted;
  }
  // Passed on without counting, so the total stays at one per row plus the completion.
  void WakeUp(PreparedEvent& event) noexcept override { inner.WakeUp(event); }
  QtEventDispatcher inner;
  // Atomic because the posts come from another thread while the test thread polls the value.
  std::atomic<int> posted{0};
};

TEST(ProcessListBatches, RowsOfOneTimeSliceEnterTheViewAsOneInsertionEachThroughTheRowHandler) {
  constexpr int kRows = 1000;  // all of them fit the dispatcher's queue
  auto processes = std::make_shared<ScriptedProvider>(wbem::ProcessSchema());
  std::vector<QStringList> expected;
  for (int pid = 1; pid <= kRows; ++pid) {
    processes->AddRow(SimpleProcess("p", pid));
    expected.push_back({QStringLiteral("p"), QString::number(pid), QStringLiteral("20"), QStringLiteral("4 K"),
                        QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("3")});
  }
  // Failing after the last row makes the completion raise a message, which serves as the end
  // signal and as the moment to inspect the view.
  processes->FailAfter(kRows, wbem::E_PROVIDER_FAILURE, QStringLiteral("gone"));
  auto dispatcher = std::make_shared<CountingDispatcher>();
  auto locator = std::make_shared<wbem::ServiceLocator>(RegistryOf({processes}), dispatcher);
  // Not shown: painting is not what is tested, and Qt paints with pooled threads that the thread
  // checker cannot see into.
  frmLumbrel window(locator);

  // A real message box runs an event loop of its own: the view must hold every row by then.
  QStringList messages;
  // Stays at -1 if no message appears, which cannot be mistaken for an empty view.
  int rowsInViewAtMessage = -1;
  const MessageBoxPresenter previous = SetMessageBoxPresenter([&](const QString& text) {
    QCoreApplication::processEvents();
    rowsInViewAtMessage = window.ListView->model()->rowCount();
    messages << text;
  });

  int insertions = 0;
  int inserted = 0;
  bool appendsOnly = true;
  QObject::connect(window.ListView->model(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) {
                     // The signal's range is inclusive and starts at 0. If the first batch is rows
                     // 0 to 249, inserted becomes 250 and the next batch must begin at 250; any
                     // other start means a row went in somewhere other than the end.
                     appendsOnly = appendsOnly && first == inserted;
                     ++insertions;
                     inserted += last - first + 1;
                   });

  window.cmdGetProcesses_Click();
  // Everything is queued before the user-interface thread gets to it, as when reading outpaces
  // the window.
  QElapsedTimer waited;
  // One timer bounds both loops: up to 30 seconds for the posts, then up to 60 seconds from the
  // same start for the message. The first loop sleeps without processing events, so the queue
  // fills before any row is handled.
  waited.start();
  while (dispatcher->posted < kRows + 1 && waited.elapsed() < 30000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(dispatcher->posted, kRows + 1);
  while (messages.isEmpty() && waited.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  SetMessageBoxPresenter(previous);

  // The completion names the provider's own description of the failure.
  ASSERT_EQ(messages, QStringList{QStringLiteral("Error: gone [0x80041004]")});
  EXPECT_EQ(rowsInViewAtMessage, kRows);
  std::vector<QStringList> rows;
  for (int i = 1; i <= window.ListView->ListItems().Count(); ++i) rows.push_back(RowCells(window.ListView->ListItems().Item(i)));
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(window.ListView->model()->rowCount(), kRows);
  EXPECT_EQ(inserted, kRows);
  EXPECT_TRUE(appendsOnly);
  // Batch sizes depend on timing, so the limit is loose: at most 250 insertions for 1000 rows, or
  // four rows each on average.
  EXPECT_LE(insertions, kRows / 4) << "rows go into the view in batches, not one by one";
  // Samples 11 rows, 0 to 970, through the model, whose rows and columns count from 0, whereas the
  // full comparison above went through ListItems.
  for (int row = 0; row < kRows; row += 97) {
    for (int column = 0; column < 7; ++column) {
      EXPECT_EQ(window.ListView->model()->index(row, column).data().toString(), expected[static_cast<std::size_t>(row)][column]);
    }
  }

  // Outside the dispatcher's slices a row goes into the view at once, as before.
  ListItem row = window.ListView->ListItems().Add(QString(), Variant(QStringLiteral("direct")));
  // Set after the row has entered the view, so the model must also show later changes to a cell.
  row.SetSubItem(1, QStringLiteral("7"));
  EXPECT_EQ(window.ListView->model()->rowCount(), kRows + 1);
  // With rows counted from 0, index kRows is the one just added after the 1000 listed.
  EXPECT_EQ(window.ListView->model()->index(kRows, 1).data().toString(), QStringLiteral("7"));
}

}  // namespace
}  // namespace kestrow::testing::reports
