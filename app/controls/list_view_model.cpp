/*
 * Keeps rows in the order they were added and translates view rows through order_ once a sort has
 * rearranged them, so sorting moves integers and not row data. Cell texts and tags sit in rows_,
 * while sort keys, row keys and the tag index run alongside by stored row and must shift together
 * when a row goes. Changes reach the view between Qt's begin and end calls; shownRows_ counts the
 * rows announced so far and lags behind rows_ while an update batch is open. InsertRow and
 * UpdateRow place one row in a standing sort by binary search, with the comparison OrderOf builds.
 */
#include "app/controls/list_view_model.h"

#include "app/controls/list_view.h"
#include "app/controls/row_sort.h"
#include "app/runtime/errors.h"
#include "app/runtime/view_batch.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <limits>
#include <utility>

namespace kestrow {
namespace {

// NaN compares unequal even to itself, so test for it with std::isnan and not with ==.
constexpr double kNoKey = std::numeric_limits<double>::quiet_NaN();

QString KeyOf(const std::vector<QString>& keys, int row) {
  return row < static_cast<int>(keys.size()) ? keys[static_cast<std::size_t>(row)] : QString();
}

// A row past the vector's end has no key, so an empty key there stores nothing. A key for row 5 in
// a vector of 2 grows it to 6, with empty strings for rows 2 to 4.
void SetKeyOf(std::vector<QString>& keys, int row, const QString& key) {
  if (row >= static_cast<int>(keys.size())) {
    if (key.isEmpty()) return;
    keys.resize(static_cast<std::size_t>(row) + 1);
  }
  keys[static_cast<std::size_t>(row)] = key;
}

void EraseKeyOf(std::vector<QString>& keys, int row) {
  if (row < static_cast<int>(keys.size())) keys.erase(keys.begin() + row);
}

}  // namespace

int ListViewModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows_; }

int ListViewModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : HeaderCount(); }

bool ListViewModel::hasChildren(const QModelIndex& parent) const {
  return !parent.isValid() && shownRows_ > 0 && !headerTexts_.empty();
}

QVariant ListViewModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int row = StoredRow(index.row());
  if (role == Qt::DisplayRole) return Cell(row, index.column());
  if (role == ListViewControl::SortKeyRole) {
    const double key = SortKey(row, index.column());
    return std::isnan(key) ? QVariant() : QVariant(key);
  }
  return {};
}

QVariant ListViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (section < 0 || section >= HeaderCount()) return {};
  switch (role) {
    case Qt::DisplayRole: return headerTexts_[static_cast<std::size_t>(section)];
    case Qt::InitialSortOrderRole: return static_cast<int>(Qt::AscendingOrder);  // a first click sorts ascending
    case Qt::AccessibleDescriptionRole:
      if (section != sortColumn_) return {};
      return sortOrder_ == Qt::AscendingOrder ? QStringLiteral("sorted ascending") : QStringLiteral("sorted descending");
    default: return {};
  }
}

Qt::ItemFlags ListViewModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void ListViewModel::AppendHeader() {
  const int section = HeaderCount();
  beginInsertColumns(QModelIndex(), section, section);
  headerTexts_.emplace_back();
  endInsertColumns();
}

// The rows, their cells and their present order stay. Only the sort column is forgotten, which
// makes AllRowsSorted false, so InsertRow then adds at the end.
void ListViewModel::ClearHeaders() {
  if (headerTexts_.empty()) return;
  beginRemoveColumns(QModelIndex(), 0, HeaderCount() - 1);
  headerTexts_.clear();
  sortColumn_ = -1;
  endRemoveColumns();
}

void ListViewModel::SetHeaderText(int section, const QString& text) {
  headerTexts_.at(static_cast<std::size_t>(section)) = text;
  Q_EMIT headerDataChanged(Qt::Horizontal, section, section);
}

// Rows added after a sort stand below the sorted ones, so stored and shown places agree for them.
int ListViewModel::AppendRow(const QString& key, QString text) {
  if (!key.isEmpty() && keys_.contains(key)) {
    Raise(listview_errc::KeyNotUnique, QStringLiteral("Key is not unique in collection"));
  }
  const int row = RowCount();
  const bool batched = ViewUpdateBatch::IsOpen();
  if (!batched) {
    // Rows still pending are announced first: an insertion at `row` presumes that the view already
    // knows rows 0 to row - 1.
    ShowAppendedRows();
    beginInsertRows(QModelIndex(), row, row);
  }
  rows_.emplace_back(std::move(text));
  if (!key.isEmpty()) {
    keys_.insert(key);
    SetKeyOf(keyOf_, row, key);
  }
  if (!batched) {
    shownRows_ = RowCount();
    endInsertRows();
  } else if (row == shownRows_) {
    // Only the first pending row asks for the flush. With 100 rows shown, row 100 matches and rows
    // 101 to 149 do not, so a single insertion covers 100 to 149.
    ViewUpdateBatch::FlushAtEnd(this, [this] { ShowAppendedRows(); });
  }
  return row;
}

void ListViewModel::ShowAppendedRows() {
  // A flush may find nothing pending, for instance after a clear within the batch, and Qt does not
  // accept an insertion of an empty range.
  if (shownRows_ >= RowCount()) return;
  beginInsertRows(QModelIndex(), shownRows_, RowCount() - 1);
  shownRows_ = RowCount();
  endInsertRows();
}

void ListViewModel::ClearRows() {
  beginResetModel();
  rows_.clear();
  rows_.shrink_to_fit();
  keys_.clear();
  keyOf_.clear();
  sortKeys_.clear();
  sortKeys_.shrink_to_fit();
  shownRows_ = 0;
  ForgetOrder();
  tagRow_.clear();
  tagRow_.squeeze();
  tagsIndexed_ = false;
  ++generation_;
  endResetModel();
}

// Rows past the end of order_ were added after the sort, or there was no sort, and map to
// themselves. With order_ {2, 0, 1}, view row 0 is stored row 2, and view row 3 is stored row 3.
int ListViewModel::StoredRow(int viewRow) const {
  return viewRow < static_cast<int>(order_.size()) ? order_[static_cast<std::size_t>(viewRow)] : viewRow;
}

int ListViewModel::ViewRow(int storedRow) const {
  return storedRow < static_cast<int>(viewOf_.size()) ? viewOf_[static_cast<std::size_t>(storedRow)] : storedRow;
}

// Stored rows above the removed one drop by one in every container. The generation moves on
// because a handle to stored row 5 would otherwise quietly name the former row 6. A row still
// pending in a batch goes without a signal, since the view never heard of it.
void ListViewModel::RemoveRow(int viewRow) {
  const int stored = StoredRow(viewRow);
  const bool shown = stored < shownRows_;
  if (shown) beginRemoveRows(QModelIndex(), viewRow, viewRow);
  if (tagsIndexed_) {
    if (const QString tag = Tag(stored); !tag.isEmpty() && tagRow_.value(tag, -1) == stored) tagRow_.remove(tag);
    for (int& row : tagRow_) row -= row > stored ? 1 : 0;
  }
  rows_.erase(rows_.begin() + stored);
  if (const QString key = KeyOf(keyOf_, stored); !key.isEmpty()) keys_.remove(key);
  EraseKeyOf(keyOf_, stored);
  for (std::deque<double>& column : sortKeys_) {
    if (stored < static_cast<int>(column.size())) column.erase(column.begin() + stored);
  }
  // Taking view row 1 from order_ {2, 0, 1} removes stored row 0; the remaining {2, 1} becomes {1,
  // 0}, and viewOf_ is rebuilt as its inverse. A row past the sorted ones has a higher stored
  // number than any in order_, so nothing there changes.
  if (viewRow < static_cast<int>(order_.size())) {
    order_.erase(order_.begin() + viewRow);
    for (int& row : order_) row -= row > stored ? 1 : 0;
    viewOf_.resize(order_.size());
    for (std::size_t v = 0; v < order_.size(); ++v) viewOf_[static_cast<std::size_t>(order_[v])] = static_cast<int>(v);
  }
  if (shown) --shownRows_;
  ++generation_;
  if (shown) endRemoveRows();
}

void ListViewModel::sort(int column, Qt::SortOrder order) {
  const int previous = sortColumn_;
  if (column < 0 || column >= HeaderCount()) {
    sortColumn_ = -1;
    if (previous >= 0 && previous < HeaderCount()) Q_EMIT headerDataChanged(Qt::Horizontal, previous, previous);
    return;
  }
  // Every row takes part. Rows shown now are not rows added after this sort, which would
  // take the indicator away again.
  sortColumn_ = -1;
  ShowAppendedRows();
  const int n = RowCount();
  std::vector<int> next(static_cast<std::size_t>(n));
  // Starting from the present view order, not the stored one, lets rows that are equal in this
  // column keep the sequence an earlier sort gave them.
  for (int v = 0; v < n; ++v) next[static_cast<std::size_t>(v)] = StoredRow(v);
  SortRows(
      next, order, [this, column](int row) { return Cell(row, column); },
      [this, column](int row) { return SortKey(row, column); });

  std::vector<int> viewOf(static_cast<std::size_t>(n));
  for (int v = 0; v < n; ++v) viewOf[static_cast<std::size_t>(next[static_cast<std::size_t>(v)])] = v;

  Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Selection and current row follow their rows.
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& old : from) {
    const int stored = StoredRow(old.row());
    to.append(index(viewOf[static_cast<std::size_t>(stored)], old.column()));
  }
  order_ = std::move(next);
  viewOf_ = std::move(viewOf);
  sortColumn_ = column;
  sortOrder_ = order;
  changePersistentIndexList(from, to);
  Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  // The accessible description changes for the old sort column as well as the new one, so the
  // whole header is announced.
  Q_EMIT headerDataChanged(Qt::Horizontal, 0, HeaderCount() - 1);
}

void ListViewModel::CheckRow(int row, unsigned generation) const {
  if (generation != generation_ || row < 0 || row >= RowCount()) {
    Raise(listview_errc::IndexOutOfBounds, QStringLiteral("Index out of bounds"));
  }
}

void ListViewModel::CheckSubItem(std::int16_t index) const {
  if (index < 1 || index >= HeaderCount()) {
    Raise(errc::InvalidPropertyValue, QStringLiteral("Invalid property value: sub-item %1 outside 1 to %2")
                                          .arg(QString::number(index), QString::number(HeaderCount() - 1)));
  }
}

void ListViewModel::SetCell(int row, int column, const QString& text, double sortKey) {
  rows_[static_cast<std::size_t>(row)].SetCell(column, text);
  SetSortKey(row, column, sortKey);
  if (row >= shownRows_) return;  // the view reads it when it learns of the row
  const QModelIndex cell = index(ViewRow(row), column);
  Q_EMIT dataChanged(cell, cell, {Qt::DisplayRole, ListViewControl::SortKeyRole});
}

double ListViewModel::SortKey(int row, int column) const {
  if (column >= static_cast<int>(sortKeys_.size())) return kNoKey;
  const std::deque<double>& keys = sortKeys_[static_cast<std::size_t>(column)];
  return row < static_cast<int>(keys.size()) ? keys[static_cast<std::size_t>(row)] : kNoKey;
}

void ListViewModel::SetSortKey(int row, int column, double key) {
  // Clearing a key that is not there must not grow the column. Where it does grow, the padding is
  // NaN, since a default of 0.0 would count as a real key.
  if (std::isnan(key) && std::isnan(SortKey(row, column))) return;
  if (column >= static_cast<int>(sortKeys_.size())) sortKeys_.resize(static_cast<std::size_t>(column) + 1);
  std::deque<double>& keys = sortKeys_[static_cast<std::size_t>(column)];
  if (row >= static_cast<int>(keys.size())) keys.resize(static_cast<std::size_t>(row) + 1, kNoKey);
  keys[static_cast<std::size_t>(row)] = key;
}

void ListViewModel::SetTag(int row, const QString& tag) {
  PackedRow& packed = rows_[static_cast<std::size_t>(row)];
  if (tagsIndexed_) {
    if (const QString old = packed.Tag(); !old.isEmpty() && tagRow_.value(old, -1) == row) tagRow_.remove(old);
  }
  packed.SetTag(tag);
  if (tagsIndexed_ && !tag.isEmpty()) tagRow_.insert(tag, row);
}

// Rows without a tag are left out of the index, so looking for an empty tag gives -1.
int ListViewModel::FindTag(const QString& tag) const {
  if (!tagsIndexed_) {
    tagRow_.clear();
    tagRow_.reserve(RowCount());
    for (int row = RowCount() - 1; row >= 0; --row) {  // of rows with the same tag, the first
      if (QString t = Tag(row); !t.isEmpty()) tagRow_.insert(std::move(t), row);
    }
    tagsIndexed_ = true;
  }
  return tagRow_.value(tag, -1);
}

// With 3 headers, 2 sub-items pass and 3 raise. With no headers a row may still have its own text,
// but no sub-items.
void ListViewModel::CheckContent(const RowContent& content) const {
  if (static_cast<int>(content.subItems.size()) >= std::max(HeaderCount(), 1)) {
    // The cap keeps the narrowing honest: 65537 would turn into 1 and could pass as a valid index.
    CheckSubItem(static_cast<std::int16_t>(std::min<std::size_t>(content.subItems.size(), 32767)));
  }
}

int ListViewModel::InsertRow(const RowContent& content) {
  CheckContent(content);
  ShowAppendedRows();
  PackedRow packed(content.text);
  for (std::size_t i = 0; i < content.subItems.size(); ++i) packed.SetCell(static_cast<int>(i) + 1, content.subItems[i].first);
  packed.SetTag(content.tag);
  const int stored = RowCount();
  const bool sorted = AllRowsSorted();
  int place = stored;
  if (sorted) {
    const auto less = OrderOf(sortColumn_, sortOrder_, &content);
    // upper_bound puts the new row after its equals, where a stable sort would leave the row added
    // last.
    place = static_cast<int>(std::upper_bound(order_.begin(), order_.end(), kNewRow, less) - order_.begin());
  }
  beginInsertRows(QModelIndex(), place, place);
  rows_.push_back(std::move(packed));
  for (std::size_t i = 0; i < content.subItems.size(); ++i) {
    SetSortKey(stored, static_cast<int>(i) + 1, content.subItems[i].second.value_or(kNoKey));
  }
  if (sorted) {
    order_.insert(order_.begin() + place, stored);
    // Inserting stored row 3 at place 1 turns order_ {2, 0, 1} into {2, 3, 0, 1}, and viewOf_ {1,
    // 2, 0} into {2, 3, 0, 1}.
    for (int& view : viewOf_) view += view >= place ? 1 : 0;
    viewOf_.push_back(place);
  }
  shownRows_ = RowCount();
  if (tagsIndexed_ && !content.tag.isEmpty()) tagRow_.insert(content.tag, stored);
  endInsertRows();
  return stored;
}

void ListViewModel::UpdateRow(int row, const RowContent& content) {
  CheckContent(content);
  bool sortCellChanged = false;
  const auto update = [&](int column, const QString& text, double key) {
    const double was = SortKey(row, column);
    // Two missing keys count as the same, which == alone would deny, and every keyless cell would
    // then be reported as changed.
    const bool sameKey = std::isnan(key) ? std::isnan(was) : key == was;
    if (sameKey && Cell(row, column) == text) return;
    SetCell(row, column, text, key);
    if (column == sortColumn_) sortCellChanged = true;
  };
  update(0, content.text, kNoKey);
  for (std::size_t i = 0; i < content.subItems.size(); ++i) {
    update(static_cast<int>(i) + 1, content.subItems[i].first, content.subItems[i].second.value_or(kNoKey));
  }
  // The move waits until all cells are set, so the row moves at most once and is compared by its
  // new content.
  if (sortCellChanged && AllRowsSorted() && row < shownRows_) PlaceSorted(row);
}

// The returned function keeps the `incoming` pointer, so the content must outlive it. It may be
// null only if kNewRow is never compared, as in PlaceSorted.
std::function<bool(int a, int b)> ListViewModel::OrderOf(int column, Qt::SortOrder order,
                                                         const RowContent* incoming) const {
  auto compareTexts = TextComparison();
  auto textOf = [this, column, incoming](int row) {
    if (row != kNewRow) return Cell(row, column);
    return column == 0 ? incoming->text : incoming->subItems[static_cast<std::size_t>(column - 1)].first;
  };
  auto keyOf = [this, column, incoming](int row) {
    if (row != kNewRow) return SortKey(row, column);
    return column == 0 ? kNoKey : incoming->subItems[static_cast<std::size_t>(column - 1)].second.value_or(kNoKey);
  };
  // Ascending: the cells without a key first, by their texts, then by key; descending reverses it.
  auto ascending = [compareTexts, textOf, keyOf](int a, int b) {
    const double ka = keyOf(a);
    const double kb = keyOf(b);
    // NaN must not reach the < below, where it would seem equal to every number and break the
    // ordering. Ascending gives "n/a" without a key, then 2, then 10; descending gives 10, 2,
    // "n/a".
    if (std::isnan(ka) != std::isnan(kb)) return std::isnan(ka);
    if (!std::isnan(ka)) return ka < kb;
    return compareTexts(textOf(a), textOf(b)) < 0;
  };
  if (order == Qt::AscendingOrder) return ascending;
  return [ascending](int a, int b) { return ascending(b, a); };
}

void ListViewModel::PlaceSorted(int stored) {
  const int from = ViewRow(stored);
  const auto less = OrderOf(sortColumn_, sortOrder_, nullptr);
  // Its place among the other rows, which stand sorted: the first of them that goes after it.
  const auto other = [&](int place) { return order_[static_cast<std::size_t>(place < from ? place : place + 1)]; };
  int low = 0;
  // This is the number of other rows, and so also the last place the row can take. The search
  // skips the row itself, because its changed cell may no longer fit where it stands.
  int high = RowCount() - 1;
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (less(stored, other(mid))) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  const int to = low;
  if (to == from) return;
  // Qt counts the destination as if the row were still in place: moving from 1 to 3 means going
  // before row 4, while moving from 3 to 1 means going before row 1.
  if (!beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to)) return;
  order_.erase(order_.begin() + from);
  order_.insert(order_.begin() + to, stored);
  for (int v = std::min(from, to); v <= std::max(from, to); ++v) {
    viewOf_[static_cast<std::size_t>(order_[static_cast<std::size_t>(v)])] = v;
  }
  endMoveRows();
}

// Sends no signal of its own; ClearRows calls it inside a model reset.
void ListViewModel::ForgetOrder() {
  order_.clear();
  order_.shrink_to_fit();
  viewOf_.clear();
  viewOf_.shrink_to_fit();
  sortColumn_ = -1;
}

}  // namespace kestrow
