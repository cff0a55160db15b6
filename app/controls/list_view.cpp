#include "app/controls/list_view.h"

#include "app/controls/cell_tooltips.h"
#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/controls/item_view_copy.h"
#include "app/controls/twips.h"
#include "app/runtime/view_batch.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QHash>
#include <QScrollBar>
#include <QCollator>
#include <QHeaderView>
#include <QLocale>
#include <QSet>
#include <QStringView>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <limits>
#include <optional>

namespace kestrow {
namespace {

constexpr float kDefaultColumnWidth = 1440;

[[noreturn]] void IndexOutOfBounds() {
  Raise(listview_errc::IndexOutOfBounds, QStringLiteral("Index out of bounds"));
}

// A row's cells, one after the other in one string, and after them the row's tag: a row costs one
// block of memory, not one per cell, which matters for tens of thousands of rows. The cells' ends
// are kept as 32-bit offsets, so a row holds at most 2^31 - 1 characters; a longer one is refused
// as out of memory.
class PackedRow {
 public:
  explicit PackedRow(QString first) : text_(std::move(first)) { ends_.push_back(Fit(text_.size())); }

  QString Tag() const { return text_.mid(ends_.back()); }
  void SetTag(const QString& tag) {
    Fit(ends_.back() + tag.size());
    text_.truncate(ends_.back());
    text_.append(tag);
  }

  QString Cell(int column) const {
    if (column < 0 || column >= ends_.size()) return {};
    const Offset begin = Begin(column);
    return text_.mid(begin, ends_[column] - begin);
  }

  void SetCell(int column, const QString& text) {
    const qsizetype begin = column < ends_.size() ? Begin(column) : ends_.back();
    const qsizetype end = column < ends_.size() ? ends_[column] : ends_.back();
    const qsizetype growth = text.size() - (end - begin);
    Fit(text_.size() + growth);
    while (ends_.size() <= column) ends_.push_back(ends_.back());  // the cells between are empty
    QString packed;
    packed.reserve(text_.size() + growth);
    packed.append(QStringView(text_).left(begin)).append(text).append(QStringView(text_).mid(end));
    text_ = std::move(packed);
    for (qsizetype i = column; i < ends_.size(); ++i) ends_[i] += static_cast<Offset>(growth);
  }

 private:
  using Offset = std::int32_t;
  static Offset Fit(qsizetype length) {
    if (length > std::numeric_limits<Offset>::max()) Raise(errc::OutOfMemory, QStringLiteral("Out of memory"));
    return static_cast<Offset>(length);
  }
  Offset Begin(int column) const { return column == 0 ? 0 : ends_[column - 1]; }

  QString text_;
  QVarLengthArray<Offset, 7> ends_;  // where each cell ends in text_; the tag follows the last
};

}  // namespace

// Rows as plain text cells: a row holds its text and the sub-items set so far.
class ListViewModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // The rows the view has been told of (see AppendRow).
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : shownRows_;
  }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(headerTexts_.size());
  }
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override {
    return !parent.isValid() && shownRows_ > 0 && !headerTexts_.empty();
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const int row = StoredRow(index.row());
    if (role == Qt::DisplayRole) return Cell(row, index.column());
    if (role == ListViewControl::SortKeyRole) {
      const double key = SortKey(row, index.column());
      return std::isnan(key) ? QVariant() : QVariant(key);
    }
    return {};
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal) return {};
    if (section < 0 || section >= static_cast<int>(headerTexts_.size())) return {};
    switch (role) {
      case Qt::DisplayRole: return headerTexts_[static_cast<std::size_t>(section)];
      case Qt::InitialSortOrderRole: return static_cast<int>(Qt::AscendingOrder);  // a first click sorts ascending
      case Qt::AccessibleDescriptionRole:
        if (section != sortColumn_) return {};
        return sortOrder_ == Qt::AscendingOrder ? QStringLiteral("sorted ascending") : QStringLiteral("sorted descending");
      default: return {};
    }
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  }

  // Columns.
  int HeaderCount() const { return static_cast<int>(headerTexts_.size()); }
  void AppendHeader() {
    const int section = HeaderCount();
    beginInsertColumns(QModelIndex(), section, section);
    headerTexts_.emplace_back();
    endInsertColumns();
  }
  void ClearHeaders() {
    if (headerTexts_.empty()) return;
    beginRemoveColumns(QModelIndex(), 0, HeaderCount() - 1);
    headerTexts_.clear();
    sortColumn_ = -1;
    endRemoveColumns();
  }
  const QString& HeaderText(int section) const { return headerTexts_.at(static_cast<std::size_t>(section)); }
  void SetHeaderText(int section, const QString& text) {
    headerTexts_.at(static_cast<std::size_t>(section)) = text;
    Q_EMIT headerDataChanged(Qt::Horizontal, section, section);
  }

  // Rows.
  int RowCount() const { return static_cast<int>(rows_.size()); }
  // While a view update batch is open, rows are appended without telling the view; it learns of
  // all of them in one insertion when the batch ends (ShowAppendedRows). Rows added after a sort
  // stand below the sorted ones, so stored and shown places agree for them.
  int AppendRow(const QString& key, QString text) {
    if (!key.isEmpty()) {
      if (keys_.contains(key)) Raise(listview_errc::KeyNotUnique, QStringLiteral("Key is not unique in collection"));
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
      SetExtra(keyOf_, row, key);
    }
    if (!batched) {
      shownRows_ = RowCount();
      endInsertRows();
    } else if (row == shownRows_) {
      ViewUpdateBatch::FlushAtEnd(this, [this] { ShowAppendedRows(); });
    }
    return row;
  }
  void ShowAppendedRows() {
    if (shownRows_ >= RowCount()) return;
    beginInsertRows(QModelIndex(), shownRows_, RowCount() - 1);
    shownRows_ = RowCount();
    endInsertRows();
  }
  void ClearRows() {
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
  // Rows as the view shows them against rows as stored (and as handles name them).
  int StoredRow(int viewRow) const {
    return viewRow < static_cast<int>(order_.size()) ? order_[static_cast<std::size_t>(viewRow)] : viewRow;
  }
  int ViewRow(int storedRow) const {
    return storedRow < static_cast<int>(viewOf_.size()) ? viewOf_[static_cast<std::size_t>(storedRow)] : storedRow;
  }

  // Removes a row, wherever the view shows it; the rows after it move up, sorted or not, and
  // every handle becomes stale.
  void RemoveRow(int viewRow) {
    const int stored = StoredRow(viewRow);
    const bool shown = stored < shownRows_;
    if (shown) beginRemoveRows(QModelIndex(), viewRow, viewRow);
    if (tagsIndexed_) {
      if (const QString tag = Tag(stored); !tag.isEmpty() && tagRow_.value(tag, -1) == stored) tagRow_.remove(tag);
      for (int& row : tagRow_) row -= row > stored ? 1 : 0;
    }
    rows_.erase(rows_.begin() + stored);
    if (const QString key = Extra(keyOf_, stored); !key.isEmpty()) keys_.remove(key);
    EraseExtra(keyOf_, stored);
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

  QString Tag(int row) const { return rows_[static_cast<std::size_t>(row)].Tag(); }
  void SetTag(int row, const QString& tag) {
    PackedRow& packed = rows_[static_cast<std::size_t>(row)];
    if (tagsIndexed_) {
      if (const QString old = packed.Tag(); !old.isEmpty() && tagRow_.value(old, -1) == row) tagRow_.remove(old);
    }
    packed.SetTag(tag);
    if (tagsIndexed_ && !tag.isEmpty()) tagRow_.insert(tag, row);
  }

  // The stored row of a row whose tag is `tag`; -1 for none. Indexes the tags on first use.
  int FindTag(const QString& tag) const {
    if (!tagsIndexed_) {
      tagRow_.clear();
      tagRow_.reserve(RowCount());
      for (int row = RowCount() - 1; row >= 0; --row) {
        if (QString t = Tag(row); !t.isEmpty()) tagRow_.insert(std::move(t), row);
      }
      tagsIndexed_ = true;
    }
    return tagRow_.value(tag, -1);
  }

  // Whether every row stands in the sort's order (rows added after a sort stand below it).
  bool AllRowsSorted() const { return sortColumn_ >= 0 && order_.size() == rows_.size(); }

  // A new row with all its content, shown at once: at its sorted place while all rows are
  // sorted, else at the end. Returns its stored row.
  int InsertRow(const RowContent& content) {
    CheckContent(content);
    ShowAppendedRows();
    PackedRow packed(content.text);
    for (std::size_t i = 0; i < content.subItems.size(); ++i) packed.SetCell(static_cast<int>(i) + 1, content.subItems[i].first);
    packed.SetTag(content.tag);
    const int stored = RowCount();
    const bool sorted = AllRowsSorted();
    int place = stored;
    if (sorted) {
      const RowOrder less = OrderOf(sortColumn_, sortOrder_, &content);
      place = static_cast<int>(std::upper_bound(order_.begin(), order_.end(), kNewRow, less) - order_.begin());
    }
    beginInsertRows(QModelIndex(), place, place);
    rows_.push_back(std::move(packed));
    for (std::size_t i = 0; i < content.subItems.size(); ++i) {
      SetSortKey(stored, static_cast<int>(i) + 1, content.subItems[i].second.value_or(kNoKey));
    }
    if (sorted) {
      order_.insert(order_.begin() + place, stored);
      for (int& view : viewOf_) view += view >= place ? 1 : 0;
      viewOf_.push_back(place);
    }
    shownRows_ = RowCount();
    if (tagsIndexed_ && !content.tag.isEmpty()) tagRow_.insert(content.tag, stored);
    endInsertRows();
    return stored;
  }

  // Sets the cells of `row` that differ from `content`, telling the view of those alone, and
  // moves the row to its sorted place when its sort column's cell changed.
  void UpdateRow(int row, const RowContent& content) {
    CheckContent(content);
    bool sortCellChanged = false;
    const auto update = [&](int column, const QString& text, double key) {
      const double was = SortKey(row, column);
      const bool sameKey = std::isnan(key) ? std::isnan(was) : key == was;
      if (sameKey && Cell(row, column) == text) return;
      SetCell(row, column, text, key);
      if (column == sortColumn_) sortCellChanged = true;
    };
    update(0, content.text, kNoKey);
    for (std::size_t i = 0; i < content.subItems.size(); ++i) {
      update(static_cast<int>(i) + 1, content.subItems[i].first, content.subItems[i].second.value_or(kNoKey));
    }
    if (sortCellChanged && AllRowsSorted() && row < shownRows_) PlaceSorted(row);
  }

  int SortColumn() const { return sortColumn_; }
  Qt::SortOrder SortOrder() const { return sortOrder_; }

  // Sorts the view's rows by a column, stably: equal cells keep the order they had. A column
  // outside the headers forgets the sort state and leaves the rows where they are.
  void sort(int column, Qt::SortOrder order) override {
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
    SortRows(next, column, order);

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

  unsigned Generation() const { return generation_; }
  // A handle from before the last clear names a row that is gone, even if a new one has its place.
  void CheckRow(int row, unsigned generation) const {
    if (generation != generation_ || row < 0 || row >= RowCount()) IndexOutOfBounds();
  }
  void CheckSubItem(std::int16_t index) const {
    if (index < 1 || index >= HeaderCount()) {
      Raise(errc::InvalidPropertyValue,
            QStringLiteral("Invalid property value: sub-item %1 outside 1 to %2")
                .arg(QString::number(index), QString::number(HeaderCount() - 1)));
    }
  }
  QString Cell(int row, int column) const { return rows_[static_cast<std::size_t>(row)].Cell(column); }
  // A NaN key is no key: the cell sorts by its text.
  void SetCell(int row, int column, const QString& text, double sortKey) {
    rows_[static_cast<std::size_t>(row)].SetCell(column, text);
    SetSortKey(row, column, sortKey);
    if (row >= shownRows_) return;  // the view reads it when it learns of the row
    const QModelIndex cell = index(ViewRow(row), column);
    Q_EMIT dataChanged(cell, cell, {Qt::DisplayRole, ListViewControl::SortKeyRole});
  }
  // NaN for a cell without a key.
  double SortKey(int row, int column) const {
    if (column >= static_cast<int>(sortKeys_.size())) return kNoKey;
    const std::deque<double>& keys = sortKeys_[static_cast<std::size_t>(column)];
    return row < static_cast<int>(keys.size()) ? keys[static_cast<std::size_t>(row)] : kNoKey;
  }

 private:
  // A row not yet stored, for comparing against the stored ones.
  static constexpr int kNewRow = -1;
  using RowOrder = std::function<bool(int a, int b)>;

  void CheckContent(const RowContent& content) const {
    if (static_cast<int>(content.subItems.size()) >= std::max(HeaderCount(), 1)) {
      CheckSubItem(static_cast<std::int16_t>(std::min<std::size_t>(content.subItems.size(), 32767)));
    }
  }

  // Whether row a goes before row b in the sort by `column` (the order SortRows gives); kNewRow
  // stands for `incoming`.
  RowOrder OrderOf(int column, Qt::SortOrder order, const RowContent* incoming) const {
    auto collator = std::make_shared<const QCollator>(QLocale());
    auto textOf = [this, column, incoming](int row) {
      if (row != kNewRow) return Cell(row, column);
      return column == 0 ? incoming->text : incoming->subItems[static_cast<std::size_t>(column - 1)].first;
    };
    auto keyOf = [this, column, incoming](int row) {
      if (row != kNewRow) return SortKey(row, column);
      return column == 0 ? kNoKey : incoming->subItems[static_cast<std::size_t>(column - 1)].second.value_or(kNoKey);
    };
    // Ascending: cells without a key first, by their texts; then by key. Descending reverses it.
    auto ascending = [collator, textOf, keyOf](int a, int b) {
      const double ka = keyOf(a);
      const double kb = keyOf(b);
      if (std::isnan(ka) != std::isnan(kb)) return std::isnan(ka);
      if (!std::isnan(ka)) return ka < kb;
      return collator->compare(textOf(a).toCaseFolded(), textOf(b).toCaseFolded()) < 0;
    };
    if (order == Qt::AscendingOrder) return ascending;
    return [ascending](int a, int b) { return ascending(b, a); };
  }

  // Moves a shown row to where the sort puts it among the others, if that is elsewhere.
  void PlaceSorted(int stored) {
    const int from = ViewRow(stored);
    const RowOrder less = OrderOf(sortColumn_, sortOrder_, nullptr);
    // Its place among the other rows, which stand sorted.
    const auto others = [&](int place) { return order_[static_cast<std::size_t>(place < from ? place : place + 1)]; };
    int low = 0;
    int high = RowCount() - 1;
    while (low < high) {  // the first of the others that goes after it
      const int mid = low + (high - low) / 2;
      if (less(stored, others(mid))) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    const int to = low;
    if (to == from) return;
    if (!beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to)) return;
    order_.erase(order_.begin() + from);
    order_.insert(order_.begin() + to, stored);
    for (int v = std::min(from, to); v <= std::max(from, to); ++v) {
      viewOf_[static_cast<std::size_t>(order_[static_cast<std::size_t>(v)])] = v;
    }
    endMoveRows();
  }

  // Sorts `rows` (stored rows, in their present order) by the column's cells, stably: first those
  // without a sort key, by their texts, then those with one, by it; descending, the reverse.
  void SortRows(std::vector<int>& rows, int column, Qt::SortOrder order) const {
    const auto keyed = std::stable_partition(rows.begin(), rows.end(), [&](int row) { return std::isnan(SortKey(row, column)); });
    SortByText(rows.begin(), keyed, column, order);
    SortByKey(keyed, rows.end(), column, order);
    if (order == Qt::DescendingOrder) std::rotate(rows.begin(), keyed, rows.end());
  }

  // By the locale's collation of the case-folded texts: names that differ only in case are equal.
  // Each text is read once.
  void SortByText(std::vector<int>::iterator begin, std::vector<int>::iterator end, int column, Qt::SortOrder order) const {
    if (begin == end) return;
    const QCollator collator{QLocale()};
    std::vector<std::optional<QCollatorSortKey>> keys(rows_.size());
    for (auto row = begin; row != end; ++row) {
      keys[static_cast<std::size_t>(*row)].emplace(collator.sortKey(Cell(*row, column).toCaseFolded()));
    }
    auto compare = [&keys](int a, int b) {
      return keys[static_cast<std::size_t>(a)]->compare(*keys[static_cast<std::size_t>(b)]);
    };
    if (order == Qt::AscendingOrder) {
      std::stable_sort(begin, end, [&compare](int a, int b) { return compare(a, b) < 0; });
    } else {
      std::stable_sort(begin, end, [&compare](int a, int b) { return compare(a, b) > 0; });
    }
  }

  // By the keys, taken side by side with their rows.
  void SortByKey(std::vector<int>::iterator begin, std::vector<int>::iterator end, int column, Qt::SortOrder order) const {
    std::vector<std::pair<double, int>> keyed;
    keyed.reserve(static_cast<std::size_t>(end - begin));
    for (auto row = begin; row != end; ++row) keyed.emplace_back(SortKey(*row, column), *row);
    if (order == Qt::AscendingOrder) {
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    } else {
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    }
    for (const auto& entry : keyed) *begin++ = entry.second;
  }

  // Keys are kept by column, each by stored row as long as the last row that has one: a column
  // whose cells have no keys costs nothing. A deque grows in small blocks, without copying what
  // it holds.
  void SetSortKey(int row, int column, double key) {
    if (std::isnan(key) && std::isnan(SortKey(row, column))) return;
    if (column >= static_cast<int>(sortKeys_.size())) sortKeys_.resize(static_cast<std::size_t>(column) + 1);
    std::deque<double>& keys = sortKeys_[static_cast<std::size_t>(column)];
    if (row >= static_cast<int>(keys.size())) keys.resize(static_cast<std::size_t>(row) + 1, kNoKey);
    keys[static_cast<std::size_t>(row)] = key;
  }

  // Keys by stored row, as long as the last row that has one: most lists have none.
  static QString Extra(const std::vector<QString>& extras, int row) {
    return row < static_cast<int>(extras.size()) ? extras[static_cast<std::size_t>(row)] : QString();
  }
  static void SetExtra(std::vector<QString>& extras, int row, const QString& value) {
    if (row >= static_cast<int>(extras.size())) {
      if (value.isEmpty()) return;
      extras.resize(static_cast<std::size_t>(row) + 1);
    }
    extras[static_cast<std::size_t>(row)] = value;
  }
  static void EraseExtra(std::vector<QString>& extras, int row) {
    if (row < static_cast<int>(extras.size())) extras.erase(extras.begin() + row);
  }

  void ForgetOrder() {
    order_.clear();
    order_.shrink_to_fit();
    viewOf_.clear();
    viewOf_.shrink_to_fit();
    sortColumn_ = -1;
  }

  static constexpr double kNoKey = std::numeric_limits<double>::quiet_NaN();

  std::vector<QString> headerTexts_;
  std::deque<PackedRow> rows_;  // grows in blocks, never copying the rows it holds
  int shownRows_ = 0;  // rows_[0, shownRows_) are known to the view
  QSet<QString> keys_;
  std::vector<QString> keyOf_;  // by stored row (see Extra)
  std::vector<std::deque<double>> sortKeys_;  // [column][stored row], NaN for none (see SetSortKey)
  unsigned generation_ = 0;
  // The view's order after a sort: order_[view row] is the stored row and viewOf_ the inverse,
  // both over the rows there were at the sort; rows added since (and all rows when empty) stand
  // where they were added.
  std::vector<int> order_;
  std::vector<int> viewOf_;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  // Stored rows by tag, once looked for (FindTag); kept as rows come and go until a clear.
  mutable QHash<QString, int> tagRow_;
  mutable bool tagsIndexed_ = false;
};

// ColumnHeader

void ColumnHeader::SetText(const QString& text) { view_->model_->SetHeaderText(section_, text); }

QString ColumnHeader::Text() const { return view_->model_->HeaderText(section_); }

void ColumnHeader::SetWidth(float twips) {
  if (!(twips >= 0) || twips > 1e9f) {
    Raise(errc::InvalidPropertyValue, QStringLiteral("Invalid property value: column width %1").arg(double(twips)));
  }
  view_->header()->resizeSection(section_, TwipsToPixelsX(twips, view_));
}

float ColumnHeader::Width() const { return PixelsToTwipsX(view_->header()->sectionSize(section_), view_); }

// ColumnHeaders

void ColumnHeaders::Clear() {
  view_->model_->ClearHeaders();
  headers_.clear();
  view_->ClearSortIndicator();
}

ColumnHeader* ColumnHeaders::Add() {
  const int section = Count();
  view_->model_->AppendHeader();
  headers_.push_back(std::unique_ptr<ColumnHeader>(new ColumnHeader(view_, section)));
  ColumnHeader* header = headers_.back().get();
  header->SetWidth(kDefaultColumnWidth);
  return header;
}

int ColumnHeaders::Count() const { return static_cast<int>(headers_.size()); }

ColumnHeader* ColumnHeaders::Item(int index1) {
  if (index1 < 1 || index1 > Count()) IndexOutOfBounds();
  return headers_[static_cast<std::size_t>(index1 - 1)].get();
}

// ListItem

void ListItem::SetSubItem(std::int16_t index, const QString& text) { SetSubItem(index, text, std::nullopt); }

void ListItem::SetSubItem(std::int16_t index, const QString& text, std::optional<double> sortKey) {
  model_->CheckRow(row_, generation_);
  model_->CheckSubItem(index);
  model_->SetCell(row_, index, text, sortKey.value_or(std::numeric_limits<double>::quiet_NaN()));
}

QString ListItem::SubItem(std::int16_t index) const {
  model_->CheckRow(row_, generation_);
  model_->CheckSubItem(index);
  return model_->Cell(row_, index);
}

QString ListItem::Text() const {
  model_->CheckRow(row_, generation_);
  return model_->Cell(row_, 0);
}

void ListItem::SetTag(const QString& tag) {
  model_->CheckRow(row_, generation_);
  model_->SetTag(row_, tag);
}

QString ListItem::Tag() const {
  model_->CheckRow(row_, generation_);
  return model_->Tag(row_);
}

int ListItem::Index() const {
  model_->CheckRow(row_, generation_);
  return model_->ViewRow(row_) + 1;
}

void ListItem::Update(const RowContent& content) {
  model_->CheckRow(row_, generation_);
  model_->UpdateRow(row_, content);
}

// ListItems

void ListItems::Clear() { model_->ClearRows(); }

ListItem ListItems::AddKeepingSort(const RowContent& content) {
  const int row = model_->InsertRow(content);
  return ListItem(model_, row, model_->Generation());
}

std::optional<ListItem> ListItems::FindByTag(const QString& tag) const {
  const int row = model_->FindTag(tag);
  if (row < 0) return std::nullopt;
  return ListItem(model_, row, model_->Generation());
}

void ListItems::Remove(int index1) {
  if (index1 < 1 || index1 > Count()) IndexOutOfBounds();
  model_->RemoveRow(index1 - 1);
}

ListItem ListItems::Add(const QString& key, const Variant& text) {
  QString shown = text.isNull() || text.isEmpty() ? QString() : ToText(text);
  const int row = model_->AppendRow(key, std::move(shown));
  return ListItem(model_, row, model_->Generation());
}

int ListItems::Count() const { return model_->RowCount(); }

ListItem ListItems::Item(int index1) const {
  if (index1 < 1 || index1 > Count()) IndexOutOfBounds();
  return ListItem(model_, model_->StoredRow(index1 - 1), model_->Generation());
}

// ListViewControl

ListViewControl::ListViewControl(QWidget* parent)
    : QTreeView(parent), model_(new ListViewModel(this)), headers_(this), items_(model_) {
  setModel(model_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setExpandsOnDoubleClick(false);
  setUniformRowHeights(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Rows are selected for copying: a click, Shift and Ctrl for more, Ctrl+A for all.
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setAllColumnsShowFocus(true);
  // A cell cut short by its column's width shows its whole text as a tooltip.
  setItemDelegate(new FullTextToolTips(this));
  // Sorting is the header's and the model's: a click on a header sorts by its column (a second
  // click on it reverses), but nothing sorts by itself, and there is no indicator before a click.
  setSortingEnabled(false);
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  // A sort by a column is remembered as the chosen one; the program's clearing of the indicator
  // (to no column) is not a choice.
  connect(header(), &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
    if (section >= 0) chosenSort_ = {section, order};
    model_->sort(section, order);
  });
  // A new set of rows starts in the order it is added in; so do rows added after a sort, below
  // the sorted ones, and the indicator goes.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { ClearSortIndicator(); });
  connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
    if (model_->SortColumn() >= 0 && !model_->AllRowsSorted()) ClearSortIndicator();
  });
  // The top row shown stays while rows come, go and move above it.
  for (const auto aboutToChange : {&QAbstractItemModel::rowsAboutToBeInserted, &QAbstractItemModel::rowsAboutToBeRemoved}) {
    connect(model_, aboutToChange, this, [this] { HoldTopRow(); });
  }
  connect(model_, &QAbstractItemModel::rowsAboutToBeMoved, this, [this] { HoldTopRow(); });
  for (const auto changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    connect(model_, changed, this, [this] {
      if (!ViewUpdateBatch::IsOpen()) RestoreTopRow();
    });
  }
  connect(model_, &QAbstractItemModel::rowsMoved, this, [this] {
    if (!ViewUpdateBatch::IsOpen()) RestoreTopRow();
  });
  connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    holdingTopRow_ = false;
    heldTopRow_ = QPersistentModelIndex();
  });
  copy_ = AddCopyAction(this);
  copyWithHeaders_ = AddCopyWithHeadersAction(this);
  selectAll_ = AddSelectAllAction(this);
  setWordWrap(false);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The cells carry no colours of their own: the delegate paints the palette's text colour on its
  // base colour, which follow the system's colours for window content.
}

ListViewControl::~ListViewControl() = default;

int ListViewControl::SortColumn() const { return model_->SortColumn(); }

Qt::SortOrder ListViewControl::SortOrder() const { return model_->SortOrder(); }

QString ListViewControl::SelectedText() const { return SelectedRowsText(*this); }

void ListViewControl::SortAsChosen() {
  const auto [column, order] = chosenSort_;
  if (column < 0 || column >= model_->HeaderCount()) return;
  if (model_->SortColumn() == column && model_->SortOrder() == order) return;
  ClearSortIndicator();  // so that setting the indicator sorts, whatever the header showed
  header()->setSortIndicator(column, order);
}

// The top row is read from the scroll position, not from the view's layout of the rows, which
// the view drops as soon as a change is announced.
void ListViewControl::HoldTopRow() {
  if (holdingTopRow_) return;
  const int rows = model_->rowCount();
  const int value = verticalScrollBar()->value();
  int top = value;
  heldTopRowOffset_ = 0;
  if (verticalScrollMode() == QAbstractItemView::ScrollPerPixel) {
    heldRowHeight_ = rows > 0 ? indexRowSizeHint(model_->index(0, 0)) : 0;
    if (heldRowHeight_ <= 0) return;
    top = value / heldRowHeight_;
    heldTopRowOffset_ = value % heldRowHeight_;
  }
  if (top < 0 || top >= rows) return;
  holdingTopRow_ = true;
  heldTopRow_ = QPersistentModelIndex(model_->index(top, 0));
  heldTopRowPlace_ = top;
  if (ViewUpdateBatch::IsOpen()) ViewUpdateBatch::FlushAtEnd(this, [this] { RestoreTopRow(); });
}

void ListViewControl::RestoreTopRow() {
  if (!holdingTopRow_) return;
  holdingTopRow_ = false;
  const QPersistentModelIndex top = std::exchange(heldTopRow_, QPersistentModelIndex());
  // A top row that has gone leaves the view where it is; one still in its place needs nothing.
  if (!top.isValid() || top.row() == heldTopRowPlace_) return;
  executeDelayedItemsLayout();  // the scroll range as it is now, with every row counted
  if (verticalScrollMode() == QAbstractItemView::ScrollPerPixel) {
    verticalScrollBar()->setValue(top.row() * heldRowHeight_ + heldTopRowOffset_);
  } else {
    verticalScrollBar()->setValue(top.row());
  }
}

void ListViewControl::ClearSortIndicator() {
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  model_->sort(-1, Qt::AscendingOrder);  // also when the header had already let go of it
}

}  // namespace kestrow
