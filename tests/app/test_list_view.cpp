/*
 * Drives a ListViewControl through its ColumnHeaders and ListItems collections and reads the
 * outcome back through Qt: the model, the header view, the palette and the accessibility
 * interface. The collections count from 1 and the model from 0, so item 1's sub-item 2 is model
 * cell (0, 2), with column 0 holding the item's own text. Each test starts with a fresh, empty
 * control, and columns have to be added before a sub-item can be set. Refused calls are checked
 * both for the error and for leaving the existing content as it was.
 */
#include "app/runtime/errors.h"
#include "app/controls/list_view.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QHeaderView>
#include <QPalette>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace kestrow {
namespace {

class ListView : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_unique<ListViewControl>();
    view_->resize(500, 300);
  }
  // Three columns, as a report would set them up.
  void AddColumns() {
    // Every width is 900 twips, which the header shows as 60 pixels at 15 twips to the pixel.
    for (const char* title : {"Name", "PID", "Priority"}) {
      ColumnHeader* header = view_->ColumnHeaders().Add();
      header->SetText(QString::fromLatin1(title));
      header->SetWidth(900);
    }
  }
  // Reads through the model by zero-based row and column, so it checks what the view would paint
  // and not just what a ListItem handle reports.
  QString Shown(int row, int column) const {
    return view_->model()->data(view_->model()->index(row, column), Qt::DisplayRole).toString();
  }
  std::unique_ptr<ListViewControl> view_;
};

TEST_F(ListView, HeadersHaveTextAndWidthInTwips) {
  AddColumns();
  ColumnHeaders& headers = view_->ColumnHeaders();
  ASSERT_EQ(headers.Count(), 3);
  EXPECT_EQ(headers.Item(2)->Text(), QStringLiteral("PID"));
  EXPECT_FLOAT_EQ(headers.Item(2)->Width(), 900);
  // Section 1 in Qt's count is Item(2) in the collection's.
  EXPECT_EQ(view_->header()->sectionSize(1), 60);
  EXPECT_EQ(view_->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));

  headers.Item(1)->SetWidth(2300);  // 153.3 pixels
  EXPECT_EQ(view_->header()->sectionSize(0), 153);
  // The width reads back from whole pixels: 2300 / 15 is cut to 153, and 153 * 15 gives 2295. A
  // caller can't count on getting back the exact twips it set.
  EXPECT_FLOAT_EQ(headers.Item(1)->Width(), 2295);

  EXPECT_FLOAT_EQ(headers.Add()->Width(), 1440);  // a new column's width
  EXPECT_EQ(headers.Item(4)->Text(), QString());

  headers.Clear();
  EXPECT_EQ(headers.Count(), 0);
  EXPECT_EQ(view_->model()->columnCount(), 0);
}

TEST_F(ListView, RefusedHeaderCalls) {
  AddColumns();
  // With three headers the valid indexes are 1 to 3, so 0 and 4 lie just outside each end.
  for (int index : {0, 4, -1}) {
    try {
      view_->ColumnHeaders().Item(index);
      // Reached only if Item returned. The try block is used instead of EXPECT_THROW so that the
      // error number can be checked too.
      ADD_FAILURE() << "header " << index << " accepted";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), listview_errc::IndexOutOfBounds);
    }
  }
  EXPECT_THROW(view_->ColumnHeaders().Item(1)->SetWidth(-15), RuntimeError);
  // The refused width must not be stored even in part: the column still has the 900 from
  // AddColumns.
  EXPECT_FLOAT_EQ(view_->ColumnHeaders().Item(1)->Width(), 900);
}

TEST_F(ListView, RowsShowTheirTextAndSubItems) {
  AddColumns();
  ListItems& items = view_->ListItems();
  ListItem first = items.Add(QString(), Variant(QStringLiteral("init")));
  first.SetSubItem(1, QStringLiteral("1"));
  first.SetSubItem(2, QStringLiteral("20"));
  // A number is accepted as item text and shown in its decimal form.
  ListItem second = items.Add(QString(), Variant(std::int32_t{42}));

  ASSERT_EQ(items.Count(), 2);
  EXPECT_EQ(view_->model()->rowCount(), 2);
  EXPECT_EQ(Shown(0, 0), QStringLiteral("init"));
  EXPECT_EQ(Shown(0, 1), QStringLiteral("1"));
  EXPECT_EQ(Shown(0, 2), QStringLiteral("20"));
  EXPECT_EQ(Shown(1, 0), QStringLiteral("42"));
  EXPECT_EQ(Shown(1, 2), QString());  // not set yet
  // Item(1) makes a new handle to the same row, so it sees the cells written through the first
  // handle.
  EXPECT_EQ(items.Item(1).SubItem(2), QStringLiteral("20"));
  EXPECT_EQ(items.Item(2).Text(), QStringLiteral("42"));
  EXPECT_EQ(second.SubItem(1), QString());
}

TEST_F(ListView, SubItemsSetInAnyOrderAndOverwrittenKeepEveryOtherCell) {
  // A row keeps its cells together: changing one, longer, shorter or empty, leaves its neighbours.
  for (const char* title : {"A", "B", "C", "D", "E"}) view_->ColumnHeaders().Add()->SetText(QString::fromLatin1(title));
  ListItem row = view_->ListItems().Add(QString(), Variant(QStringLiteral("name")));
  // The steps fill cells out of order, then empty 3, lengthen 1, shorten 4 and refill 3, with
  // non-ASCII text in one of them. Sub-item 2 is still empty while cells on both sides of it
  // change.
  const std::vector<std::pair<std::int16_t, QString>> steps = {
      {3, QStringLiteral("three")}, {1, QStringLiteral("1")},   {4, QStringLiteral("\u00e9\u00e8 four")},
      {3, QString()},               {2, QStringLiteral("two")}, {1, QStringLiteral("one, longer now")},
      {4, QStringLiteral("4")},     {3, QStringLiteral("3")}};
  // Position 0 is the item's text, so a sub-item's index is also its position in this list.
  QStringList expected{QStringLiteral("name"), QString(), QString(), QString(), QString()};
  for (const auto& [index, text] : steps) {
    row.SetSubItem(index, text);
    expected[index] = text;
    // The whole row is compared after each step, through the handle and then through the model, so
    // a disturbed neighbour is reported at the step that caused it.
    QStringList got{row.Text()};
    for (std::int16_t i = 1; i <= 4; ++i) got << row.SubItem(i);
    EXPECT_EQ(got, expected) << "after setting " << index;
    for (int column = 0; column < 5; ++column) EXPECT_EQ(Shown(0, column), expected[column]);
  }
}

TEST_F(ListView, ItemTextFromEveryKindOfValue) {
  AddColumns();
  struct Case {
    Variant value;
    QString shown;
  };
  // Null and an empty Variant both give empty text and not an error. Numbers become their plain
  // decimal form, and a string is kept character for character, punctuation included.
  const Case cases[] = {
      {Variant::null(), QString()},
      {Variant(), QString()},
      {Variant(12.5), QStringLiteral("12.5")},
      {Variant(std::int16_t{-3}), QStringLiteral("-3")},
      {Variant(QStringLiteral("kworker/0:1 (x)")), QStringLiteral("kworker/0:1 (x)")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view_->ListItems().Add(QString(), c.value).Text(), c.shown);
  }
}

TEST_F(ListView, SubItemOutsideTheColumnsIsRefused) {
  AddColumns();
  ListItem item = view_->ListItems().Add(QString(), Variant(QStringLiteral("a")));
  item.SetSubItem(2, QStringLiteral("kept"));
  // Three columns leave room for sub-items 1 and 2 only. Index 0 is refused and does not stand for
  // the item's own text, and 3 would need a fourth column.
  for (std::int16_t index : {std::int16_t{0}, std::int16_t{3}, std::int16_t{-1}}) {
    try {
      item.SetSubItem(index, QStringLiteral("x"));
      ADD_FAILURE() << "sub-item " << index << " accepted";
    } catch (const RuntimeError& e) {
      // A bad sub-item index raises a different error from a bad header index, which gives
      // listview_errc::IndexOutOfBounds.
      EXPECT_EQ(e.number(), errc::InvalidPropertyValue);
    }
  }
  EXPECT_EQ(item.Text(), QStringLiteral("a"));
  EXPECT_EQ(item.SubItem(2), QStringLiteral("kept"));
  // The refused index 3 did not add a column to make room for itself.
  EXPECT_EQ(view_->model()->columnCount(), 3);
}

TEST_F(ListView, KeysAreUniqueAndClearForgetsRows) {
  AddColumns();
  ListItems& items = view_->ListItems();
  items.Add(QStringLiteral("k1"), Variant(QStringLiteral("a")));
  items.Add(QString(), Variant(QStringLiteral("b")));
  items.Add(QString(), Variant(QStringLiteral("c")));  // no key twice is fine
  EXPECT_THROW(items.Add(QStringLiteral("k1"), Variant(QStringLiteral("d"))), RuntimeError);
  // The duplicate key is refused before a row is left behind, so the count stays at the three
  // accepted rows.
  EXPECT_EQ(items.Count(), 3);

  ListItem stale = items.Item(1);
  items.Clear();
  EXPECT_EQ(items.Count(), 0);
  EXPECT_EQ(view_->model()->rowCount(), 0);
  // The handle was taken while row 1 existed. After Clear it has to throw, as there is no row left
  // to write to.
  EXPECT_THROW(stale.SetSubItem(1, QStringLiteral("x")), RuntimeError);
  EXPECT_THROW(items.Item(1), RuntimeError);
  // This row takes the same position and the same key as the one the stale handle named, so
  // neither position nor key is enough to tell whether a handle is still valid.
  items.Add(QStringLiteral("k1"), Variant(QStringLiteral("again")));  // the key is free again
  EXPECT_EQ(items.Count(), 1);
  // A handle from before the clear never reaches the new row in its place.
  EXPECT_THROW(stale.SetSubItem(1, QStringLiteral("x")), RuntimeError);
  // The refused write left the new row's cell empty.
  EXPECT_EQ(Shown(0, 1), QString());
}

TEST_F(ListView, ReportTableInTheSystemColours) {
  EXPECT_FALSE(view_->rootIsDecorated());
  // Lets Qt measure one row and use its height for all of them, which holds only while every row
  // is equally tall.
  EXPECT_TRUE(view_->uniformRowHeights());
  EXPECT_EQ(view_->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(view_->isHeaderHidden());

  AddColumns();
  view_->ListItems().Add(QString(), Variant(QStringLiteral("a")));
  const QModelIndex cell = view_->model()->index(0, 0);
  // The edit triggers only stop the user's gestures from opening an editor; the flag is the
  // model's own statement that the cell can't be edited.
  EXPECT_FALSE(cell.flags().testFlag(Qt::ItemIsEditable));
  // No colours of the cells' own: they are painted in the palette's, which is the system's.
  EXPECT_FALSE(cell.data(Qt::ForegroundRole).isValid());
  EXPECT_FALSE(cell.data(Qt::BackgroundRole).isValid());
  // Compared with the application's palette and not with fixed colours, so the test holds under
  // any theme.
  EXPECT_EQ(view_->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text));
  EXPECT_EQ(view_->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
}

// A screen reader sees the column headers and every cell.
TEST_F(ListView, HeadersAndCellsAreAccessible) {
  view_->setAccessibleName(QStringLiteral("Processes"));
  AddColumns();
  ListItem row = view_->ListItems().Add(QString(), Variant(QStringLiteral("init")));
  row.SetSubItem(1, QStringLiteral("1"));
  row.SetSubItem(2, QStringLiteral("20"));
  view_->show();

  // Qt's accessibility cache owns the returned interface, so the test must not delete it.
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view_.get());
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Processes"));
  QAccessibleTableInterface* table = iface->tableInterface();
  ASSERT_NE(table, nullptr);
  // The header row is not counted among the table's rows.
  EXPECT_EQ(table->rowCount(), 1);
  EXPECT_EQ(table->columnCount(), 3);
  EXPECT_EQ(table->columnDescription(1), QStringLiteral("PID"));
  // Row and column count from 0 here, so this is the first item's sub-item 2.
  QAccessibleInterface* cell = table->cellAt(0, 2);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("20"));
}

}  // namespace
}  // namespace kestrow
