#pragma once
// The list view's rows as a table model: cells of text, each with an optional sort key, a tag and
// a key per row, and the order a sort gave them. Rows are kept in the order they are added
// ("stored rows", which the handles name); the view shows them in that order or in a sort's
// ("view rows"). Raises the list view's errors for a stale handle or a key used twice.

#include "app/controls/list_view.h"
#include "app/controls/packed_row.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace kestrow {

class ListViewModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // The rows the view has been told of (see AppendRow).
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Sorts every row by the column, stably: equal cells keep the order they had (see row_sort.h).
  // A column outside the headers forgets the sort and leaves the rows where they are.
  void sort(int column, Qt::SortOrder order) override;

  // Columns.
  int HeaderCount() const { return static_cast<int>(headerTexts_.size()); }
  void AppendHeader();
  void ClearHeaders();
  const QString& HeaderText(int section) const { return headerTexts_.at(static_cast<std::size_t>(section)); }
  void SetHeaderText(int section, const QString& text);

  // Rows.
  int RowCount() const { return static_cast<int>(rows_.size()); }
  // Returns the new row's stored place. While a view update batch is open the view is not told;
  // it learns of all the batch's rows in one insertion when the batch ends.
  int AppendRow(const QString& key, QString text);
  // Removes a row, wherever the view shows it; the rows after it move up, sorted or not, and
  // every handle becomes stale.
  void RemoveRow(int viewRow);
  void ClearRows();
  int StoredRow(int viewRow) const;
  int ViewRow(int storedRow) const;

  // Cells and tags, by stored row. A NaN key is no key: the cell sorts by its text.
  QString Cell(int row, int column) const { return rows_[static_cast<std::size_t>(row)].Cell(column); }
  void SetCell(int row, int column, const QString& text, double sortKey);
  double SortKey(int row, int column) const;  // NaN for a cell without one
  QString Tag(int row) const { return rows_[static_cast<std::size_t>(row)].Tag(); }
  void SetTag(int row, const QString& tag);
  // The stored row of a row whose tag is `tag`; -1 for none. The tags are indexed on first use
  // and the index kept as rows come and go, until a clear.
  int FindTag(const QString& tag) const;

  // Whether every row stands in the sort's order (rows appended after a sort stand below it).
  bool AllRowsSorted() const { return sortColumn_ >= 0 && order_.size() == rows_.size(); }
  // A new row with all its content, shown at once: at its place in the sort while every row is
  // sorted, else at the end. Returns its stored row.
  int InsertRow(const RowContent& content);
  // Sets the cells of `row` that differ from `content`, telling the view of those alone, and
  // moves the row to its sorted place when its cell in the sort's column changed.
  void UpdateRow(int row, const RowContent& content);

  // The column the rows are sorted by (-1 while they stand in the order they were added in).
  int SortColumn() const { return sortColumn_; }
  Qt::SortOrder SortOrder() const { return sortOrder_; }

  // Handles: a handle from before the last clear names a row that is gone, even if a new one
  // has its place (IndexOutOfBounds); a sub-item outside the columns raises InvalidPropertyValue.
  unsigned Generation() const { return generation_; }
  void CheckRow(int row, unsigned generation) const;
  void CheckSubItem(std::int16_t index) const;

 private:
  // Whether row a goes before row b in the sort by `column`, as SortRows orders them; kNewRow
  // stands for `incoming`, a row not yet stored.
  static constexpr int kNewRow = -1;
  std::function<bool(int a, int b)> OrderOf(int column, Qt::SortOrder order, const RowContent* incoming) const;
  // Moves a shown row to where the sort puts it among the others, if that is elsewhere.
  void PlaceSorted(int stored);
  // Content with more sub-items than the columns raises InvalidPropertyValue.
  void CheckContent(const RowContent& content) const;
  void ShowAppendedRows();
  void SetSortKey(int row, int column, double key);
  void ForgetOrder();

  std::vector<QString> headerTexts_;
  std::deque<PackedRow> rows_;  // grows in blocks, never copying the rows it holds
  int shownRows_ = 0;           // rows_[0, shownRows_) are known to the view
  QSet<QString> keys_;
  // Keys by stored row, as long as the last row that has one: most lists have none.
  std::vector<QString> keyOf_;
  // [column][stored row], NaN for none; each column as long as its last row with a key, so a
  // column whose cells have none costs nothing. A deque grows without copying what it holds.
  std::vector<std::deque<double>> sortKeys_;
  unsigned generation_ = 0;  // the count of clears
  // The view's order after a sort: order_[view row] is the stored row and viewOf_ the inverse,
  // both over the rows there were at the sort; rows added since (and all rows when empty) stand
  // where they were added.
  std::vector<int> order_;
  std::vector<int> viewOf_;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  // Stored rows by tag, once looked for (FindTag).
  mutable QHash<QString, int> tagRow_;
  mutable bool tagsIndexed_ = false;
};

}  // namespace kestrow
