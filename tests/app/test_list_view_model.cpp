// The list view's model as Qt's own model checker sees it: every signal it sends while rows are
// added (one by one and in batches), sorted, changed, removed and cleared must leave a model that
// is consistent with what it announced.
#include "app/controls/list_view.h"
#include "app/runtime/errors.h"
#include "app/runtime/view_batch.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace kestrow {
namespace {

// The checker reports what it finds as warnings of its own category; they are kept here, and
// other messages go where they went before.
class ModelTestWarnings {
 public:
  ModelTestWarnings() {
    current_ = this;
    previous_ = qInstallMessageHandler(&Handle);
  }
  ~ModelTestWarnings() {
    qInstallMessageHandler(previous_);
    current_ = nullptr;
  }
  ModelTestWarnings(const ModelTestWarnings&) = delete;
  ModelTestWarnings& operator=(const ModelTestWarnings&) = delete;
  const QStringList& texts() const { return texts_; }

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (current_ != nullptr && context.category != nullptr && qstrcmp(context.category, "qt.modeltest") == 0) {
      current_->texts_ << text;
      return;
    }
    if (previous_ != nullptr) previous_(type, context, text);
  }
  static inline ModelTestWarnings* current_ = nullptr;
  static inline QtMessageHandler previous_ = nullptr;
  QStringList texts_;
};

class ListViewModelChecked : public ::testing::Test {
 protected:
  void SetUp() override {
    view_ = std::make_unique<ListViewControl>();
    for (const char* title : {"Name", "PID", "Memory"}) view_->ColumnHeaders().Add()->SetText(QString::fromLatin1(title));
    tester_ = std::make_unique<QAbstractItemModelTester>(view_->model(),
                                                         QAbstractItemModelTester::FailureReportingMode::Warning);
  }
  void TearDown() override { EXPECT_EQ(warnings_.texts().join(u'\n').toStdString(), ""); }

  ListItem Add(const QString& name, int pid) {
    ListItem row = view_->ListItems().Add(QString(), name);
    row.SetSubItem(1, QString::number(pid), pid);
    row.SetSubItem(2, QStringLiteral("%1 K").arg(pid * 10), pid * 10.0);
    return row;
  }
  QStringList Names() const {
    QStringList names;
    for (int row = 0; row < view_->model()->rowCount(); ++row) names << view_->model()->index(row, 0).data().toString();
    return names;
  }

  ModelTestWarnings warnings_;  // before the checker, which may report while it is made
  std::unique_ptr<ListViewControl> view_;
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(ListViewModelChecked, RowsAddedSortedChangedRemovedAndCleared) {
  Add(QStringLiteral("sshd"), 30);
  ListItem bash = Add(QStringLiteral("bash"), 10);
  Add(QStringLiteral("Xorg"), 20);
  view_->sortByColumn(0, Qt::AscendingOrder);
  EXPECT_EQ(Names(), (QStringList{QStringLiteral("bash"), QStringLiteral("sshd"), QStringLiteral("Xorg")}));
  bash.SetSubItem(1, QStringLiteral("11"), 11);  // a change to a sorted row
  view_->sortByColumn(1, Qt::DescendingOrder);
  EXPECT_EQ(Names(), (QStringList{QStringLiteral("sshd"), QStringLiteral("Xorg"), QStringLiteral("bash")}));
  Add(QStringLiteral("cron"), 5);  // below the sorted rows
  view_->ListItems().Remove(2);    // from the middle of the sorted ones
  view_->ListItems().Remove(view_->ListItems().Count());
  EXPECT_EQ(Names(), (QStringList{QStringLiteral("sshd"), QStringLiteral("bash")}));
  view_->sortByColumn(2, Qt::AscendingOrder);
  view_->ListItems().Remove(1);
  EXPECT_EQ(Names(), (QStringList{QStringLiteral("sshd")}));
  view_->ListItems().Clear();
  EXPECT_EQ(view_->model()->rowCount(), 0);
  Add(QStringLiteral("init"), 1);
  view_->ColumnHeaders().Clear();
  EXPECT_EQ(view_->model()->columnCount(), 0);
}

// Rows of an open batch are announced in one insertion when it ends, or when a sort takes them in
// before that; removing and changing rows meanwhile keeps the announcements consistent.
TEST_F(ListViewModelChecked, RowsOfABatchAnnouncedOnceSortedOrNot) {
  Add(QStringLiteral("a"), 1);
  {
    const ViewUpdateBatch batch;
    for (int pid = 2; pid <= 50; ++pid) Add(QStringLiteral("p%1").arg(pid), pid).SetTag(QStringLiteral("t"));
    view_->ListItems().Remove(1);
  }
  EXPECT_EQ(view_->model()->rowCount(), 49);
  {
    const ViewUpdateBatch batch;
    for (int pid = 51; pid <= 60; ++pid) Add(QStringLiteral("p%1").arg(pid), pid);
    view_->sortByColumn(1, Qt::DescendingOrder);  // takes the batch's rows in
    EXPECT_EQ(view_->model()->rowCount(), 59);
    Add(QStringLiteral("late"), 0);
    view_->ListItems().Remove(1);
  }
  EXPECT_EQ(view_->model()->rowCount(), 59);
  EXPECT_EQ(Names().front(), QStringLiteral("p59"));
  EXPECT_EQ(Names().back(), QStringLiteral("late"));
}

RowContent Content(const QString& name, int pid, const QString& tag) {
  return {name, {{QString::number(pid), pid}, {QStringLiteral("%1 K").arg(pid * 10), pid * 10.0}}, tag};
}

// Rows kept in place: added where the sort puts them, changed cell by cell, moved when their sort
// cell changes, looked up by tag, with the checker watching every insertion, move and removal.
TEST_F(ListViewModelChecked, RowsAddedInTheirSortedPlaceChangedMovedAndFoundByTag) {
  for (int pid : {10, 30, 20}) view_->ListItems().AddKeepingSort(Content(QStringLiteral("p%1").arg(pid), pid, QString::number(pid)));
  EXPECT_EQ(Names(), (QStringList{"p10", "p30", "p20"}));  // no sort: at the end
  view_->sortByColumn(1, Qt::DescendingOrder);
  view_->ListItems().AddKeepingSort(Content(QStringLiteral("p25"), 25, QStringLiteral("25")));
  view_->ListItems().AddKeepingSort(Content(QStringLiteral("p5"), 5, QStringLiteral("5")));
  EXPECT_EQ(Names(), (QStringList{"p30", "p25", "p20", "p10", "p5"}));
  EXPECT_EQ(view_->header()->sortIndicatorSection(), 1);  // the sort and its indicator stay

  QSignalSpy changed(view_->model(), &QAbstractItemModel::dataChanged);
  std::optional<ListItem> p10 = view_->ListItems().FindByTag(QStringLiteral("10"));
  ASSERT_TRUE(p10.has_value());
  EXPECT_EQ(p10->Index(), 4);
  p10->Update(Content(QStringLiteral("p10"), 10, QString()));  // the same figures: nothing told
  EXPECT_EQ(changed.count(), 0);
  p10->Update(Content(QStringLiteral("p10"), 40, QString()));  // two cells, and it moves up
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(Names(), (QStringList{"p10", "p30", "p25", "p20", "p5"}));
  EXPECT_EQ(view_->ListItems().FindByTag(QStringLiteral("10"))->Index(), 1);
  view_->ListItems().FindByTag(QStringLiteral("30"))->Update(Content(QStringLiteral("p30"), 1, QString()));
  EXPECT_EQ(Names(), (QStringList{"p10", "p25", "p20", "p5", "p30"}));

  view_->ListItems().Remove(view_->ListItems().FindByTag(QStringLiteral("25"))->Index());
  EXPECT_FALSE(view_->ListItems().FindByTag(QStringLiteral("25")).has_value());
  EXPECT_EQ(view_->ListItems().FindByTag(QStringLiteral("5"))->Text(), QStringLiteral("p5"));
  view_->ListItems().Item(1).SetTag(QStringLiteral("ten"));
  EXPECT_FALSE(view_->ListItems().FindByTag(QStringLiteral("10")).has_value());
  EXPECT_EQ(view_->ListItems().FindByTag(QStringLiteral("ten"))->Text(), QStringLiteral("p10"));
  // More sub-items than columns: refused, nothing added.
  RowContent tooWide = Content(QStringLiteral("wide"), 7, QStringLiteral("7"));
  tooWide.subItems.push_back({QStringLiteral("x"), std::nullopt});
  EXPECT_THROW(view_->ListItems().AddKeepingSort(tooWide), RuntimeError);
  EXPECT_EQ(view_->model()->rowCount(), 4);
  view_->ListItems().Clear();
  EXPECT_FALSE(view_->ListItems().FindByTag(QStringLiteral("5")).has_value());
}

// Rows that come, go and move above the top row shown leave that row at the top.
TEST(ListViewTopRow, StaysWhileRowsComeAndGoAboveIt) {
  ListViewControl view;
  view.resize(300, 200);
  for (const char* title : {"Name", "PID"}) view.ColumnHeaders().Add()->SetText(QString::fromLatin1(title));
  for (int pid = 1; pid <= 200; ++pid) {
    view.ListItems().AddKeepingSort({QStringLiteral("p%1").arg(pid), {{QString::number(pid), pid}}, QString::number(pid)});
  }
  view.show();
  view.sortByColumn(1, Qt::AscendingOrder);
  view.scrollTo(view.model()->index(99, 0), QAbstractItemView::PositionAtTop);
  const auto top = [&view] { return view.indexAt(QPoint(0, 0)).data().toString(); };
  ASSERT_EQ(top(), QStringLiteral("p100"));
  for (int pid = 1; pid <= 5; ++pid) view.ListItems().Remove(view.ListItems().FindByTag(QString::number(pid))->Index());
  view.ListItems().AddKeepingSort({QStringLiteral("early"), {{QStringLiteral("0"), 0}}, QStringLiteral("0")});
  view.ListItems().FindByTag(QStringLiteral("150"))->Update({QStringLiteral("p150"), {{QStringLiteral("-1"), -1}}, {}});
  EXPECT_EQ(top(), QStringLiteral("p100"));
  {
    const ViewUpdateBatch batch;  // as the dispatcher delivers an update's events
    for (int pid = 6; pid <= 20; ++pid) view.ListItems().Remove(view.ListItems().FindByTag(QString::number(pid))->Index());
  }
  EXPECT_EQ(top(), QStringLiteral("p100"));
  view.ListItems().Remove(view.ListItems().FindByTag(QStringLiteral("100"))->Index());  // the top row itself goes
  EXPECT_EQ(top(), QStringLiteral("p101"));
}

}  // namespace
}  // namespace kestrow
