#include "app/list_view.h"

#include "app/conversions.h"
#include "app/errors.h"
#include "app/twips.h"
#include "app/view_batch.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QSet>
#include <QStringView>
#include <QVarLengthArray>

namespace kestrow {
namespace {

constexpr float kDefaultColumnWidth = 1440;

[[noreturn]] void IndexOutOfBounds() {
  Raise(listview_errc::IndexOutOfBounds, QStringLiteral("Index out of bounds"));
}

// A row's cells, one after the other in one string: a row costs one block of memory, not one per
// cell, which matters for tens of thousands of rows.
class PackedRow {
 public:
  explicit PackedRow(QString first) : text_(std::move(first)) { ends_.push_back(text_.size()); }

  QString Cell(int column) const {
    if (column < 0 || column >= ends_.size()) return {};
    const qsizetype begin = Begin(column);
    return text_.mid(begin, ends_[column] - begin);
  }

  void SetCell(int column, const QString& text) {
    while (ends_.size() <= column) ends_.push_back(text_.size());  // the cells between are empty
    const qsizetype begin = Begin(column);
    const qsizetype end = ends_[column];
    const qsizetype growth = text.size() - (end - begin);
    QString packed;
    packed.reserve(text_.size() + growth);
    packed.append(QStringView(text_).left(begin)).append(text).append(QStringView(text_).mid(end));
    text_ = std::move(packed);
    for (qsizetype i = column; i < ends_.size(); ++i) ends_[i] += growth;
  }

 private:
  qsizetype Begin(int column) const { return column == 0 ? 0 : ends_[column - 1]; }

  QString text_;
  QVarLengthArray<qsizetype, 7> ends_;  // where each cell ends in text_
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
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return Cell(index.row(), index.column());
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= static_cast<int>(headerTexts_.size())) return {};
    return headerTexts_[static_cast<std::size_t>(section)];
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
  // all of them in one insertion when the batch ends (ShowAppendedRows).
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
    if (!key.isEmpty()) keys_.insert(key);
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
    shownRows_ = 0;
    ++generation_;
    endResetModel();
  }
  unsigned Generation() const { return generation_; }
  // A handle from before the last clear names a row that is gone, even if a new one has its place.
  void CheckRow(int row, unsigned generation) const {
    if (generation != generation_ || row < 0 || row >= RowCount()) IndexOutOfBounds();
  }
  void CheckSubItem(std::int16_t index) const {
    if (index < 1 || index >= HeaderCount()) {
      Raise(errc::InvalidPropertyValue,
            QStringLiteral("Invalid property value: sub-item %1 outside 1 to %2").arg(index).arg(HeaderCount() - 1));
    }
  }
  QString Cell(int row, int column) const { return rows_[static_cast<std::size_t>(row)].Cell(column); }
  void SetCell(int row, int column, const QString& text) {
    rows_[static_cast<std::size_t>(row)].SetCell(column, text);
    if (row >= shownRows_) return;  // the view reads it when it learns of the row
    const QModelIndex cell = index(row, column);
    Q_EMIT dataChanged(cell, cell, {Qt::DisplayRole});
  }

 private:
  std::vector<QString> headerTexts_;
  std::vector<PackedRow> rows_;
  int shownRows_ = 0;  // rows_[0, shownRows_) are known to the view
  QSet<QString> keys_;
  unsigned generation_ = 0;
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

void ListItem::SetSubItem(std::int16_t index, const QString& text) {
  model_->CheckRow(row_, generation_);
  model_->CheckSubItem(index);
  model_->SetCell(row_, index, text);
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

// ListItems

void ListItems::Clear() { model_->ClearRows(); }

ListItem ListItems::Add(const QString& key, const Variant& text) {
  QString shown = text.isNull() || text.isEmpty() ? QString() : ToText(text);
  const int row = model_->AppendRow(key, std::move(shown));
  return ListItem(model_, row, model_->Generation());
}

int ListItems::Count() const { return model_->RowCount(); }

ListItem ListItems::Item(int index1) const {
  if (index1 < 1 || index1 > Count()) IndexOutOfBounds();
  return ListItem(model_, index1 - 1, model_->Generation());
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
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAllColumnsShowFocus(true);
  setSortingEnabled(false);
  setWordWrap(false);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The cells carry no colours of their own: the delegate paints the palette's text colour on its
  // base colour, which follow the system's colours for window content.
}

ListViewControl::~ListViewControl() = default;

}  // namespace kestrow
