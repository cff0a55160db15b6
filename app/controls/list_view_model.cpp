#include "app/controls/list_view_model.h"

#include "app/controls/list_view.h"
#include "app/controls/row_sort.h"
#include "app/runtime/errors.h"
#include "app/runtime/view_batch.h"

#include <cmath>
#include <limits>
#include <utility>

namespace kestrow {
namespace {

constexpr double kNoKey = std::numeric_limits<double>::quiet_NaN();

QString KeyOf(const std::vector<QString>& keys, int row) {
  return row < static_cast<int>(keys.size()) ? keys[static_cast<std::size_t>(row)] : QString();
}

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
    ViewUpdateBatch::FlushAtEnd(this, [this] { ShowAppendedRows(); });
  }
  return row;
}

void ListViewModel::ShowAppendedRows() {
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
  ++generation_;
  endResetModel();
}

int ListViewModel::StoredRow(int viewRow) const {
  return viewRow < static_cast<int>(order_.size()) ? order_[static_cast<std::size_t>(viewRow)] : viewRow;
}

int ListViewModel::ViewRow(int storedRow) const {
  return storedRow < static_cast<int>(viewOf_.size()) ? viewOf_[static_cast<std::size_t>(storedRow)] : storedRow;
}

void ListViewModel::RemoveRow(int viewRow) {
  const int stored = StoredRow(viewRow);
  const bool shown = stored < shownRows_;
  if (shown) beginRemoveRows(QModelIndex(), viewRow, viewRow);
  rows_.erase(rows_.begin() + stored);
  if (const QString key = KeyOf(keyOf_, stored); !key.isEmpty()) keys_.remove(key);
  EraseKeyOf(keyOf_, stored);
  for (std::deque<double>& column : sortKeys_) {
    if (stored < static_cast<int>(column.size())) column.erase(column.begin() + stored);
  }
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
  if (std::isnan(key) && std::isnan(SortKey(row, column))) return;
  if (column >= static_cast<int>(sortKeys_.size())) sortKeys_.resize(static_cast<std::size_t>(column) + 1);
  std::deque<double>& keys = sortKeys_[static_cast<std::size_t>(column)];
  if (row >= static_cast<int>(keys.size())) keys.resize(static_cast<std::size_t>(row) + 1, kNoKey);
  keys[static_cast<std::size_t>(row)] = key;
}

void ListViewModel::ForgetOrder() {
  order_.clear();
  order_.shrink_to_fit();
  viewOf_.clear();
  viewOf_.shrink_to_fit();
  sortColumn_ = -1;
}

}  // namespace kestrow
