// Sorting the list view by a header click, and copying its selected rows.

#include "app/controls/list_view.h"
#include "app/runtime/view_batch.h"
#include "tests/support/locale_guard.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrow {
namespace {

class ListViewSort : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_unique<ListViewControl>();
    view_->resize(500, 300);
    for (const char* title : {"Name", "Size"}) {
      ColumnHeader* header = view_->ColumnHeaders().Add();
      header->SetText(QString::fromLatin1(title));
      header->SetWidth(1500);
    }
    view_->show();
    view_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }
  void AddRow(const QString& name, const QString& size) {
    view_->ListItems().Add(QString(), Variant(name)).SetSubItem(1, size);
  }
  void AddRow(const QString& name, const QString& size, std::optional<double> key) {
    view_->ListItems().Add(QString(), Variant(name)).SetSubItem(1, size, key);
  }
  void ClickHeader(int section) {
    QHeaderView* header = view_->header();
    const QPoint middle(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
  }
  QStringList Column(int column) const {
    QStringList cells;
    for (int row = 0; row < view_->model()->rowCount(); ++row) {
      cells << view_->model()->index(row, column).data().toString();
    }
    return cells;
  }
  std::unique_ptr<ListViewControl> view_;
};

// The cells of a number column as a locale shows them, each set with the number it shows: its
// digits, its decimal separator, its minus sign (with a direction mark in Arabic), a unit after a
// space. Cells that hold no number go first.
TEST_F(ListViewSort, NumbersSortByTheValueTheCellsShowInTheUsersLocale) {
  struct Cell {
    QString shown;
    std::optional<double> key;  // none: a cell set by its text alone
  };
  struct Case {
    QLocale locale;
    std::vector<Cell> cells;  // in the order expected
  };
  const QLocale ar(QLocale::Arabic, QLocale::Egypt);
  const QLocale de(QLocale::German, QLocale::Germany);
  const Case cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates),
       {{QStringLiteral("n/a"), std::nullopt}, {QStringLiteral("-51"), -51}, {QStringLiteral("0 K"), 0},
        {QStringLiteral("1.5 K"), 1.5}, {QStringLiteral("9 K"), 9}, {QStringLiteral("10 K"), 10},
        {QStringLiteral("1e+20 K"), 1e20}}},
      {de,
       {{QString(), std::nullopt}, {QStringLiteral("-2,5"), -2.5}, {QStringLiteral("0"), 0},
        {QStringLiteral("1,5 K"), 1.5}, {QStringLiteral("9 K"), 9}, {QStringLiteral("10 K"), 10},
        {QStringLiteral("1.000,5 K"), 1000.5}}},
      {ar,
       {{ar.toString(-51), -51}, {ar.toString(0) + QStringLiteral(" K"), 0}, {ar.toString(1.5) + QStringLiteral(" K"), 1.5},
        {ar.toString(9) + QStringLiteral(" K"), 9}, {ar.toString(10) + QStringLiteral(" K"), 10}, {ar.toString(4096), 4096}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    testing::LocaleGuard guard(c.locale);
    QStringList shownAscending;  // what the cells show, in the order expected
    for (const Cell& cell : c.cells) shownAscending << cell.shown;
    view_->ListItems().Clear();
    // Added in an order that is neither sorted nor reversed.
    for (int i = 0; i < shownAscending.size(); ++i) {
      const int pick = (i * 5 + 3) % static_cast<int>(shownAscending.size());
      AddRow(QString::number(pick), c.cells[static_cast<std::size_t>(pick)].shown, c.cells[static_cast<std::size_t>(pick)].key);
    }
    ASSERT_NE(Column(1), shownAscending);
    ClickHeader(1);
    EXPECT_EQ(Column(1), shownAscending);
    ClickHeader(1);
    QStringList descending(shownAscending.rbegin(), shownAscending.rend());
    EXPECT_EQ(Column(1), descending);
  }
}

// A cell set with a number sorts by it and never by its text, which may show the number scaled,
// in another locale's form or as a word.
struct KeyCase {
  const char* name;
  QLocale locale;
  std::vector<std::pair<QString, double>> ascending;  // shown text and key, in the order expected
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class ListViewSortKeys : public ListViewSort, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ListViewSortKeys, ACellWithANumberSortsByItWhateverItsTextShows) {
  const KeyCase& c = GetParam();
  testing::LocaleGuard guard(c.locale);
  QStringList shownAscending;
  for (const auto& [shown, key] : c.ascending) shownAscending << shown;
  for (int i = 0; i < shownAscending.size(); ++i) {
    const auto& [shown, key] = c.ascending[static_cast<std::size_t>((i + 1) % shownAscending.size())];
    AddRow(QString::number(i), shown, key);
  }
  ASSERT_NE(Column(1), shownAscending);
  ClickHeader(1);
  EXPECT_EQ(Column(1), shownAscending);
  ClickHeader(1);
  EXPECT_EQ(Column(1), QStringList(shownAscending.rbegin(), shownAscending.rend()));
  // The model gives each key under its sort role.
  for (int row = 0; row < view_->model()->rowCount(); ++row) {
    const QModelIndex cell = view_->model()->index(row, 1);
    const auto& expected = c.ascending[c.ascending.size() - 1 - static_cast<std::size_t>(row)];
    EXPECT_EQ(cell.data(ListViewControl::SortKeyRole), QVariant(expected.second)) << expected.first.toStdString();
  }
}

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kArabic(QLocale::Arabic, QLocale::Egypt);

INSTANTIATE_TEST_SUITE_P(
    Cases, ListViewSortKeys,
    ::testing::Values(
        KeyCase{"ScaledUnits", kEnglish,
                {{QStringLiteral("2 K"), 2048}, {QStringLiteral("900 K"), 921600}, {QStringLiteral("1.5 M"), 1572864}}},
        KeyCase{"AnotherLocalesSeparators", kEnglish,
                {{QStringLiteral("2,5"), 2.5}, {QStringLiteral("999"), 999}, {QStringLiteral("1.000"), 1000}}},
        KeyCase{"AnotherLocalesDigits", kEnglish,
                {{QStringLiteral("9"), 9}, {kArabic.toString(10), 10}, {kArabic.toString(1000), 1000}}},
        KeyCase{"AWord", kEnglish, {{QStringLiteral("-3"), -3}, {QStringLiteral("5"), 5}, {QStringLiteral("high"), 10}}},
        KeyCase{"LatinDigitsUnderArabic", kArabic,
                {{kArabic.toString(2), 2}, {QStringLiteral("3.5"), 3.5}, {QStringLiteral("1,000"), 1000}}}),
    [](const ::testing::TestParamInfo<KeyCase>& param) { return std::string(param.param.name); });

// Setting a cell's text alone takes its key away: it sorts by its text again, before the cells
// that have one.
TEST_F(ListViewSort, ACellSetByItsTextAloneLosesItsKey) {
  AddRow(QStringLiteral("a"), QStringLiteral("1"), 1);
  ListItem b = view_->ListItems().Add(QString(), Variant(QStringLiteral("b")));
  b.SetSubItem(1, QStringLiteral("2"), 2);
  AddRow(QStringLiteral("c"), QStringLiteral("3"), 3);
  b.SetSubItem(1, QStringLiteral("20"));
  EXPECT_FALSE(view_->model()->index(1, 1).data(ListViewControl::SortKeyRole).isValid());
  ClickHeader(1);
  EXPECT_EQ(Column(0), (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));
}

// The keys go with the rows: a row added after a clear has no key in a cell never set, and
// sorts as a cell without one.
TEST_F(ListViewSort, KeysGoWithClear) {
  AddRow(QStringLiteral("a"), QStringLiteral("20"), 20);
  AddRow(QStringLiteral("b"), QStringLiteral("10"), 10);
  view_->ListItems().Clear();
  view_->ListItems().Add(QString(), Variant(QStringLiteral("x")));
  view_->ListItems().Add(QString(), Variant(QStringLiteral("y")));
  EXPECT_FALSE(view_->model()->index(0, 1).data(ListViewControl::SortKeyRole).isValid());
  EXPECT_FALSE(view_->model()->index(1, 1).data(ListViewControl::SortKeyRole).isValid());
  ClickHeader(1);
  if (view_->SortOrder() != Qt::AscendingOrder) ClickHeader(1);
  EXPECT_EQ(Column(0), (QStringList{QStringLiteral("x"), QStringLiteral("y")})) << "equal cells keep their order";
}

TEST_F(ListViewSort, TextSortsByTheLocaleIgnoringCaseAndTiesKeepTheirOrder) {
  const QStringList added = {QStringLiteral("zsh"), QStringLiteral("bash"), QStringLiteral("Éclair"),
                             QStringLiteral("BASH"), QStringLiteral("apt"), QStringLiteral("Bash")};
  for (int i = 0; i < added.size(); ++i) AddRow(added[i], QString::number(i));
  ClickHeader(0);
  // "É" goes with "E", not after "z"; the three spellings of bash stay in the order they were added.
  EXPECT_EQ(Column(0), (QStringList{QStringLiteral("apt"), QStringLiteral("bash"), QStringLiteral("BASH"),
                                    QStringLiteral("Bash"), QStringLiteral("Éclair"), QStringLiteral("zsh")}));
  ClickHeader(0);
  EXPECT_EQ(Column(0), (QStringList{QStringLiteral("zsh"), QStringLiteral("Éclair"), QStringLiteral("bash"),
                                    QStringLiteral("BASH"), QStringLiteral("Bash"), QStringLiteral("apt")}));
  EXPECT_EQ(view_->header()->sortIndicatorSection(), 0);
  EXPECT_EQ(view_->header()->sortIndicatorOrder(), Qt::DescendingOrder);
}

// Numbers inside names sort by their value, and case makes no difference, in the user's locale
// and under the C locale too (which has no collation of its own).
TEST_F(ListViewSort, NamesWithNumbersSortByTheirValueWhateverTheLocale) {
  for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale::c(),
                                QLocale(QLocale::German, QLocale::Germany)}) {
    SCOPED_TRACE(locale.name().toStdString());
    const testing::LocaleGuard guard(locale);
    view_->ListItems().Clear();
    for (const char* name : {"kworker/10", "Kworker/2", "kworker/1:0H", "kworker/2", "kworker/u8:3", "kworker/u16:0"}) {
      AddRow(QString::fromLatin1(name), QString());
    }
    ClickHeader(0);
    if (view_->SortOrder() != Qt::AscendingOrder) ClickHeader(0);
    EXPECT_EQ(Column(0), (QStringList{QStringLiteral("kworker/1:0H"), QStringLiteral("Kworker/2"), QStringLiteral("kworker/2"),
                                      QStringLiteral("kworker/10"), QStringLiteral("kworker/u8:3"),
                                      QStringLiteral("kworker/u16:0")}));
  }
}

// Handles keep naming their rows; Item(i) follows the view; the selection follows its rows.
TEST_F(ListViewSort, RowsKeepTheirHandlesAndSelectionAcrossASort) {
  AddRow(QStringLiteral("b"), QStringLiteral("2"));
  ListItem a = view_->ListItems().Add(QString(), Variant(QStringLiteral("a")));
  a.SetSubItem(1, QStringLiteral("1"));
  AddRow(QStringLiteral("c"), QStringLiteral("3"));
  view_->selectionModel()->select(view_->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

  ClickHeader(0);
  EXPECT_EQ(view_->ListItems().Item(1).Text(), QStringLiteral("a"));
  EXPECT_EQ(view_->SelectedText(), QStringLiteral("a\t1"));
  a.SetSubItem(1, QStringLiteral("11"));
  EXPECT_EQ(Column(1), (QStringList{QStringLiteral("11"), QStringLiteral("2"), QStringLiteral("3")}));

  // A row added after the sort goes below the sorted ones, and the indicator goes.
  AddRow(QStringLiteral("0"), QStringLiteral("0"));
  EXPECT_EQ(Column(0), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("0")}));
  EXPECT_EQ(view_->SortColumn(), -1);
  EXPECT_EQ(view_->header()->sortIndicatorSection(), -1);

  // Clearing the rows starts again in the order of adding.
  ClickHeader(1);
  view_->ListItems().Clear();
  EXPECT_EQ(view_->header()->sortIndicatorSection(), -1);
  AddRow(QStringLiteral("y"), QStringLiteral("2"));
  AddRow(QStringLiteral("x"), QStringLiteral("1"));
  EXPECT_EQ(Column(0), (QStringList{QStringLiteral("y"), QStringLiteral("x")}));
}

// A screen reader hears the header's text as its name and the sort order as its description.
TEST_F(ListViewSort, TheSortedHeaderTellsItsOrderToAssistiveTechnology) {
  AddRow(QStringLiteral("b"), QStringLiteral("2"));
  AddRow(QStringLiteral("a"), QStringLiteral("1"));
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view_.get());
  ASSERT_NE(table, nullptr);
  auto headerCell = [table](const QString& name) -> QAccessibleInterface* {
    for (int i = 0; i < table->childCount(); ++i) {
      QAccessibleInterface* child = table->child(i);
      if (child != nullptr && child->role() == QAccessible::ColumnHeader && child->text(QAccessible::Name) == name) {
        return child;
      }
    }
    return nullptr;
  };
  ASSERT_NE(headerCell(QStringLiteral("Size")), nullptr);
  EXPECT_EQ(headerCell(QStringLiteral("Size"))->text(QAccessible::Description), QString());

  ClickHeader(1);
  ASSERT_NE(headerCell(QStringLiteral("Size")), nullptr);
  EXPECT_EQ(headerCell(QStringLiteral("Size"))->text(QAccessible::Description), QStringLiteral("sorted ascending"));
  EXPECT_EQ(headerCell(QStringLiteral("Name"))->text(QAccessible::Description), QString());
  ClickHeader(1);
  EXPECT_EQ(headerCell(QStringLiteral("Size"))->text(QAccessible::Description), QStringLiteral("sorted descending"));
  ClickHeader(0);
  EXPECT_EQ(headerCell(QStringLiteral("Name"))->text(QAccessible::Description), QStringLiteral("sorted ascending"));
  EXPECT_EQ(headerCell(QStringLiteral("Size"))->text(QAccessible::Description), QString());
}

TEST_F(ListViewSort, SelectedRowsCopyInTheViewsOrderWithTabsAndLineBreaksKeptOutOfCells) {
  AddRow(QStringLiteral("b"), QStringLiteral("2"));
  AddRow(QStringLiteral("two\nlines\tand tab"), QStringLiteral("3"));
  AddRow(QStringLiteral("a"), QStringLiteral("1"));
  view_->setFocus();
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("before"));

  EXPECT_FALSE(view_->CopyAction()->isEnabled());  // nothing selected: nothing to copy
  QTest::keyClick(view_.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

  QTest::keyClick(view_.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(view_->CopyAction()->isEnabled());
  QTest::keyClick(view_.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text(), QStringLiteral("b\t2\ntwo lines and tab\t3\na\t1"));

  ClickHeader(1);
  view_->CopyAction()->trigger();
  EXPECT_EQ(clipboard->text(), QStringLiteral("a\t1\nb\t2\ntwo lines and tab\t3"));

  view_->ListItems().Clear();
  EXPECT_FALSE(view_->CopyAction()->isEnabled());
}

// Rows that came in one batch and are not shown yet take part in a sort, also a reversal; the
// header and the model agree on the sort afterwards, and handles, Item(i) and cells follow.
TEST_F(ListViewSort, RowsOfAnOpenBatchTakePartInASortAndTheIndicatorStays) {
  AddRow(QStringLiteral("b"), QStringLiteral("2"));
  AddRow(QStringLiteral("c"), QStringLiteral("3"));
  ClickHeader(1);
  std::optional<ListItem> late;
  {
    const ViewUpdateBatch batch;
    AddRow(QStringLiteral("a"), QStringLiteral("1"));
    late.emplace(view_->ListItems().Add(QString(), Variant(QStringLiteral("d"))));
    late->SetSubItem(1, QStringLiteral("4"));
    EXPECT_EQ(view_->model()->rowCount(), 2);  // not shown until the batch ends
    ClickHeader(1);                            // the same header again: reversed
    EXPECT_EQ(view_->model()->rowCount(), 4);
    EXPECT_EQ(view_->SortColumn(), 1);
    EXPECT_EQ(view_->SortOrder(), Qt::DescendingOrder);
    EXPECT_EQ(view_->header()->sortIndicatorSection(), 1);
    EXPECT_EQ(view_->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  }
  EXPECT_EQ(view_->model()->rowCount(), 4);
  EXPECT_EQ(Column(0), (QStringList{QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
  EXPECT_EQ(view_->ListItems().Item(1).Text(), QStringLiteral("d"));
  EXPECT_EQ(view_->ListItems().Item(4).Text(), QStringLiteral("a"));
  late->SetSubItem(1, QStringLiteral("44"));
  EXPECT_EQ(Column(1), (QStringList{QStringLiteral("44"), QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")}));
  // A click on the same header flips what it shows.
  ClickHeader(1);
  EXPECT_EQ(view_->SortOrder(), Qt::AscendingOrder);
  EXPECT_EQ(Column(0), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
}

}  // namespace
}  // namespace kestrow
