#include "app/controls/list_view.h"

#include "app/controls/cell_tooltips.h"
#include "app/controls/item_view_copy.h"
#include "app/controls/list_view_model.h"
#include "app/controls/twips.h"
#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "app/runtime/view_batch.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>

#include <limits>
#include <optional>
#include <utility>

namespace kestrow {
namespace {

constexpr float kDefaultColumnWidth = 1440;

[[noreturn]] void IndexOutOfBounds() {
  Raise(listview_errc::IndexOutOfBounds, QStringLiteral("Index out of bounds"));
}

}  // namespace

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

void ListViewControl::keyboardSearch(const QString& search) {
  // Qt searches the current cell's column, from the current row on: the search starts from the
  // current row's first cell instead. When no other row is found, the current cell stays the one
  // it was.
  const QModelIndex current = currentIndex();
  QItemSelectionModel* selection = selectionModel();
  if (!current.isValid() || current.column() == 0 || selection == nullptr) {
    QTreeView::keyboardSearch(search);
    return;
  }
  selection->setCurrentIndex(current.siblingAtColumn(0), QItemSelectionModel::NoUpdate);
  QTreeView::keyboardSearch(search);
  if (currentIndex().row() == current.row()) selection->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
}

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
  const int value = verticalScrollMode() == QAbstractItemView::ScrollPerPixel
                        ? top.row() * heldRowHeight_ + heldTopRowOffset_
                        : top.row();
  // Beyond the scroll range the view last laid out, the range must first take the new rows in;
  // laying out every row costs, so only then.
  if (value > verticalScrollBar()->maximum()) executeDelayedItemsLayout();
  verticalScrollBar()->setValue(value);
}

void ListViewControl::ClearSortIndicator() {
  header()->setSortIndicator(-1, Qt::AscendingOrder);
  model_->sort(-1, Qt::AscendingOrder);  // also when the header had already let go of it
}

}  // namespace kestrow
