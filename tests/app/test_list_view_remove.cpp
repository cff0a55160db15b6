// Removing rows from the list view and the tags that rows keep: what the view shows afterwards,
// sorted or not, and what happens to handles, keys, tags and the selection.
#include "app/runtime/errors.h"
#include "app/controls/list_view.h"
#include "app/runtime/view_batch.h"

#include <QItemSelectionModel>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace kestrow {
namespace {

// Gives each test a new control with two columns, so sub-item 1 is the only one that can be set.
// The rows come from Add, and Shown turns the whole view into one list that can be compared at
// once.
class ListViewRemove : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_unique<ListViewControl>();
    for (const char* title : {"Name", "PID"}) view_->ColumnHeaders().Add()->SetText(QString::fromLatin1(title));
  }
  // Rows named by their PID, added in the order given, each tagged "tag" + PID.
  void Add(std::initializer_list<int> pids) {
    for (const int pid : pids) {
      ListItem row = view_->ListItems().Add(QString(), QStringLiteral("p%1").arg(pid));
      // The third argument is the cell's sort key, so the PID column sorts by number and not by
      // the text shown.
      row.SetSubItem(1, QString::number(pid), pid);
      row.SetTag(QStringLiteral("tag%1").arg(pid));
    }
  }
  // What the view shows, top down: each row's name and, after a colon, its tag.
  QStringList Shown() const {
    QStringList shown;
    const QAbstractItemModel* model = view_->model();
    for (int r = 0; r < model->rowCount(); ++r) {
      // The name comes from the model's row r and the tag from Item(r + 1), two separate paths to
      // the same row. If a tag slipped to another row, the pair would no longer match, as in
      // "p1:tag2".
      shown << model->data(model->index(r, 0)).toString() + u':' + view_->ListItems().Item(r + 1).Tag();
    }
    return shown;
  }
  std::unique_ptr<ListViewControl> view_;
};

struct RemoveCase {
  const char* name;
  int sortColumn;  // -1: as added
  Qt::SortOrder order;
  int removeIndex;  // 1-based, as the view shows the rows
  QStringList shown;
  QStringList byPidDown;  // then sorted by PID, down: each row by its own number
};

void PrintTo(const RemoveCase& c, std::ostream* out) { *out << c.name; }

class ListViewRemoveTable : public ListViewRemove, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(ListViewRemoveTable, TheOtherRowsStayInTheOrderShownWithTheirTags) {
  const RemoveCase& c = GetParam();
  Add({3, 1, 2});
  if (c.sortColumn >= 0) view_->sortByColumn(c.sortColumn, c.order);
  view_->ListItems().Remove(c.removeIndex);
  EXPECT_EQ(Shown(), c.shown);
  EXPECT_EQ(view_->ListItems().Count(), 2);
  view_->sortByColumn(1, Qt::DescendingOrder);
  EXPECT_EQ(Shown(), c.byPidDown);
  // Rows added afterwards come below.
  Add({4});
  EXPECT_EQ(Shown().last(), QStringLiteral("p4:tag4"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListViewRemoveTable,
    ::testing::Values(RemoveCase{"FirstAsAdded", -1, Qt::AscendingOrder, 1, {"p1:tag1", "p2:tag2"}, {"p2:tag2", "p1:tag1"}},
                      RemoveCase{"LastAsAdded", -1, Qt::AscendingOrder, 3, {"p3:tag3", "p1:tag1"}, {"p3:tag3", "p1:tag1"}},
                      // The first shown is not the first stored: the sort keys left are those of the rows left.
                      RemoveCase{"FirstSortedUp", 1, Qt::AscendingOrder, 1, {"p2:tag2", "p3:tag3"}, {"p3:tag3", "p2:tag2"}},
                      RemoveCase{"MiddleSortedUp", 1, Qt::AscendingOrder, 2, {"p1:tag1", "p3:tag3"}, {"p3:tag3", "p1:tag1"}},
                      RemoveCase{"FirstSortedDown", 1, Qt::DescendingOrder, 1, {"p2:tag2", "p1:tag1"}, {"p2:tag2", "p1:tag1"}},
                      RemoveCase{"LastSortedDown", 1, Qt::DescendingOrder, 3, {"p3:tag3", "p2:tag2"}, {"p3:tag3", "p2:tag2"}}),
    [](const ::testing::TestParamInfo<RemoveCase>& param) { return std::string(param.param.name); });

TEST_F(ListViewRemove, HandlesGoStaleAndAnIndexOutsideTheRowsIsRefused) {
  Add({1, 2, 3});
  // After the removal, p3 stands at position 2. The handle must throw and not quietly read p3,
  // even though its own row p2 still exists at position 1.
  const ListItem kept = view_->ListItems().Item(2);  // its place now holds the row after it
  view_->ListItems().Remove(1);
  try {
    (void)kept.Text();
    ADD_FAILURE() << "a handle from before the removal still works";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), listview_errc::IndexOutOfBounds);
  }
  // Two rows are left, so 3, valid before the removal, is now one past the end.
  for (const int index : {0, 3}) {
    try {
      view_->ListItems().Remove(index);
      ADD_FAILURE() << "removed row " << index;
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), listview_errc::IndexOutOfBounds);
    }
  }
  // Neither the stale handle nor the refused removals changed the remaining rows.
  EXPECT_EQ(Shown(), (QStringList{QStringLiteral("p2:tag2"), QStringLiteral("p3:tag3")}));
}

TEST_F(ListViewRemove, ARemovedRowsKeyCanBeUsedAgain) {
  view_->ListItems().Add(QStringLiteral("a"), QStringLiteral("first"));
  view_->ListItems().Add(QStringLiteral("b"), QStringLiteral("second"));
  // Frees the key "a" and moves the row with key "b" from position 2 to 1.
  view_->ListItems().Remove(1);
  EXPECT_NO_THROW(view_->ListItems().Add(QStringLiteral("a"), QStringLiteral("again")));
  try {
    // The row that moved up still holds its key, so a second "b" must be refused.
    view_->ListItems().Add(QStringLiteral("b"), QStringLiteral("twice"));
    ADD_FAILURE() << "the kept row's key was given twice";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), listview_errc::KeyNotUnique);
  }
}

TEST_F(ListViewRemove, TheSelectionStaysOnItsRow) {
  Add({1, 2, 3});
  // Selects p3 at model row 2. Removing the first row moves it to row 1, and the selection has to
  // move along.
  view_->selectionModel()->select(view_->model()->index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view_->ListItems().Remove(1);
  const QModelIndexList selected = view_->selectionModel()->selectedRows();
  ASSERT_EQ(selected.size(), 1);
  // Checked by the row's text, since its number changes with the removal.
  EXPECT_EQ(selected.front().data().toString(), QStringLiteral("p3"));
}

TEST_F(ListViewRemove, ARowNotYetShownInABatchCanBeRemoved) {
  Add({1});
  {
    // Rows added while the batch is open are held back from the model, yet the collection already
    // counts them: p1 is 1, p2 is 2 and p3 is 3. Remove(2) therefore takes a row the view has not
    // shown.
    ViewUpdateBatch batch;
    Add({2, 3});
    view_->ListItems().Remove(2);
  }
  // Compared after the block, because the batch ends when its object goes out of scope.
  EXPECT_EQ(Shown(), (QStringList{QStringLiteral("p1:tag1"), QStringLiteral("p3:tag3")}));
}

TEST_F(ListViewRemove, TagsAreEmptyUntilSetAndGoWithClear) {
  view_->ListItems().Add(QString(), QStringLiteral("untagged"));
  Add({1});
  // The untagged row has nothing after its colon and does not pick up the tag of the row below it.
  EXPECT_EQ(Shown(), (QStringList{QStringLiteral("untagged:"), QStringLiteral("p1:tag1")}));
  view_->ListItems().Clear();
  view_->ListItems().Add(QString(), QStringLiteral("new"));
  EXPECT_EQ(view_->ListItems().Item(1).Tag(), QString());
}

}  // namespace
}  // namespace kestrow
