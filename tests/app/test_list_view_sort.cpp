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
    view_->ColumnHeaders().Item(2)->SetSortKind(SortKind::Number);
    view_->show();
    view_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }
  void AddRow(const QString& name, const QString& size) {
    view_->ListItems().Add(QString(), Variant(name)).SetSubItem(1, size);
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

// The cells of a number column as a locale shows them: its digits, its decimal separator, its
// minus sign (with a direction mark in Arabic), a unit after a space. Cells that hold no number go
// first.
TEST_F(ListViewSort, NumbersSortByTheValueTheCellsShowInTheUsersLocale) {
  struct Case {
    QLocale locale;
    QStringList shownAscending;  // what the cells show, in the order expected
  };
  const QLocale ar(QLocale::Arabic, QLocale::Egypt);
  const QLocale de(QLocale::German, QLocale::Germany);
  const Case cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates),
       {QStringLiteral("n/a"), QStringLiteral("-51"), QStringLiteral("0 K"), QStringLiteral("1.5 K"),
        QStringLiteral("9 K"), QStringLiteral("10 K"), QStringLiteral("1e+20 K")}},
      {de,
       {QString(), QStringLiteral("-2,5"), QStringLiteral("0"), QStringLiteral("1,5 K"), QStringLiteral("9 K"),
        QStringLiteral("10 K"), QStringLiteral("1.000,5 K")}},
      {ar,
       {ar.toString(-51), ar.toString(0) + QStringLiteral(" K"), ar.toString(1.5) + QStringLiteral(" K"),
        ar.toString(9) + QStringLiteral(" K"), ar.toString(10) + QStringLiteral(" K"), ar.toString(4096)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    testing::LocaleGuard guard(c.locale);
    view_->ListItems().Clear();
    // Added in an order that is neither sorted nor reversed.
    for (int i = 0; i < c.shownAscending.size(); ++i) {
      const int pick = (i * 5 + 3) % static_cast<int>(c.shownAscending.size());
      AddRow(QString::number(pick), c.shownAscending[pick]);
    }
    ASSERT_NE(Column(1), c.shownAscending);
    ClickHeader(1);
    EXPECT_EQ(Column(1), c.shownAscending);
    ClickHeader(1);
    QStringList descending(c.shownAscending.rbegin(), c.shownAscending.rend());
    EXPECT_EQ(Column(1), descending);
  }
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
