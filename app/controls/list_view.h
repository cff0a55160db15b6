#pragma once
// The list view control: a report-mode table of text cells under column headers, sized in twips.
//
//   ColumnHeaders().Clear();  ColumnHeader* h = ColumnHeaders().Add(); h->SetText(..); h->SetWidth(twips);
//   ListItems().Clear();      ListItem item = ListItems().Add(QString(), text); item.SetSubItem(1, ..);
//   item.SetSubItem(2, text, number);   item.SetTag(..);   ListItems().Remove(index);
//
// Rows live in a compact table model behind a QTreeView, so tens of thousands of rows are cheap.
// Cells are painted in the palette's text colour on its base colour, the system's colours for a
// window's content, and are readable by assistive technology through Qt's item-view accessibility.
// A cell too narrow for its text shows it cut short, and the whole text as a tooltip.
//
// Once filled, the rows sort by a column when its header is clicked (a second click reverses),
// by each cell's sort key: the number set with its text, if one was; cells without one sort by
// their text, in the user's language's order with case aside and runs of digits by their value
// ("kworker/2" before "kworker/10"), and go before those with one. The sort reads no text of a cell that has a key, so
// the text may show the number in any form ("1.5 K"). The key is the model's SortKeyRole. The
// selected rows copy to the clipboard (Ctrl+C, or the context menu) as tab-separated
// lines. Sorting reorders the view only: the rows keep their handles, and clearing the rows
// returns to the order they are added in, without a sort indicator. The sort last chosen by a
// header click is remembered, so that a new set of rows can be shown in it again (SortAsChosen).
// Typing a row's text (its first column) goes to that row, as in a list box.

#include "app/runtime/variant.h"

#include <QPersistentModelIndex>
#include <QString>
#include <QTreeView>

class QAction;

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrow {

class ListViewControl;
class ListViewModel;

// One column. Pointers to headers stay valid until the headers are cleared.
class ColumnHeader {
 public:
  void SetText(const QString& text);
  QString Text() const;
  // Twips; a negative width raises InvalidPropertyValue. Reads back the column's current width
  // (the user may have dragged it), snapped to whole pixels.
  void SetWidth(float twips);
  float Width() const;

 private:
  friend class ColumnHeaders;
  ColumnHeader(ListViewControl* view, int section) : view_(view), section_(section) {}
  ListViewControl* view_;
  int section_;
};

class ColumnHeaders {
 public:
  void Clear();
  // A new last column, titled "" and 1440 twips wide.
  ColumnHeader* Add();
  int Count() const;
  // 1-based; outside 1..Count() raises IndexOutOfBounds.
  ColumnHeader* Item(int index1);

 private:
  friend class ListViewControl;
  friend class ColumnHeader;
  explicit ColumnHeaders(ListViewControl* view) : view_(view) {}
  ListViewControl* view_;
  std::vector<std::unique_ptr<ColumnHeader>> headers_;
};

// One row's content at once: its text (column 1), its sub-items (columns 2 on) each with the
// number it sorts by (none: it sorts by its text), and its tag.
struct RowContent {
  QString text;
  std::vector<std::pair<QString, std::optional<double>>> subItems;
  QString tag;
};

// A light handle to one row; valid until the rows are cleared or one is removed (then every use
// raises).
class ListItem {
 public:
  // Sub-item `index` is the text of column index + 1: 1 to ColumnHeaders().Count() - 1.
  // Another index raises InvalidPropertyValue. Setting the text alone leaves the cell without a
  // sort key (it sorts by its text); with `sortKey` the cell sorts by that number, whatever its
  // text shows. No key, or a NaN, is no key.
  void SetSubItem(std::int16_t index, const QString& text);
  void SetSubItem(std::int16_t index, const QString& text, std::optional<double> sortKey);
  QString SubItem(std::int16_t index) const;
  // The row's own text, shown in the first column.
  QString Text() const;
  // What the program keeps with the row, unseen: "" until set.
  void SetTag(const QString& tag);
  QString Tag() const;
  // Where the view shows the row now, 1-based, as Item and Remove take it.
  int Index() const;
  // Makes the row show `content` (its tag aside): only the cells whose text or sort key differ
  // change, and the view hears of those alone, so an unchanged row is not touched. A row that the
  // sort now places elsewhere moves there, and the sort stays. More sub-items than the columns
  // raise InvalidPropertyValue, before anything changes.
  void Update(const RowContent& content);

 private:
  friend class ListItems;
  ListItem(ListViewModel* model, int row, unsigned generation) : model_(model), row_(row), generation_(generation) {}
  ListViewModel* model_;
  int row_;
  unsigned generation_;  // the model's count of clears when the handle was made
};

class ListItems {
 public:
  void Clear();
  // A new last row. Its text is "" for a Null or Empty value, otherwise the value as text. A
  // non-empty key must be new among the rows (KeyNotUnique otherwise); an empty key is no key.
  // A row holds at most 2^31 - 1 characters in all, its cells and tag (OutOfMemory beyond).
  ListItem Add(const QString& key, const Variant& text);
  int Count() const;
  // 1-based, in the order the view shows the rows (sorted or not); outside 1..Count() raises
  // IndexOutOfBounds.
  ListItem Item(int index1) const;
  // Removes the row Item(index1) names; its key may be used again. Outside 1..Count() raises
  // IndexOutOfBounds.
  void Remove(int index1);
  // A new row with all its cells and its tag: at its place in the sort while every row stands
  // sorted (the sort and its indicator stay), else at the end, as Add puts it. More sub-items
  // than the columns raise InvalidPropertyValue.
  ListItem AddKeepingSort(const RowContent& content);
  // A row whose tag is `tag` (one of them, when several have it); none when no row has it. The
  // rows' tags are indexed when first looked for, so a look-up costs a hash look-up.
  std::optional<ListItem> FindByTag(const QString& tag) const;

 private:
  friend class ListViewControl;
  explicit ListItems(ListViewModel* model) : model_(model) {}
  ListViewModel* model_;
};

namespace listview_errc {
inline constexpr std::int32_t IndexOutOfBounds = 35600;
inline constexpr std::int32_t KeyNotUnique = 35602;
}  // namespace listview_errc

class ListViewControl : public QTreeView {
  Q_OBJECT

 public:
  // The role under which the model gives a cell's sort key (a double), as a sort-role consumer
  // such as QSortFilterProxyModel::setSortRole expects; no value for a cell without one.
  static constexpr int SortKeyRole = Qt::UserRole;

  explicit ListViewControl(QWidget* parent = nullptr);
  ~ListViewControl() override;

  kestrow::ColumnHeaders& ColumnHeaders() { return headers_; }
  kestrow::ListItems& ListItems() { return items_; }

  // The column (0-based) the rows are sorted by, or -1 while they stand in the order they were
  // added in; and the direction.
  int SortColumn() const;
  Qt::SortOrder SortOrder() const;
  // The sort last chosen by a header click, kept when the rows and the columns are cleared:
  // the column (0-based; -1 before any click) and the direction.
  std::pair<int, Qt::SortOrder> ChosenSort() const { return chosenSort_; }
  // Sorts the rows by the chosen sort and shows its indicator; nothing when no sort has been
  // chosen or its column is not there.
  void SortAsChosen();
  // The selected rows as text: one line a row in the view's order, the cells as shown, in column
  // order, separated by tabs.
  QString SelectedText() const;

  // The context menu's entries, the first and last also reachable by their keys: Ctrl+C and Ctrl+A.
  QAction* CopyAction() const { return copy_; }
  QAction* CopyWithHeadersAction() const { return copyWithHeaders_; }
  QAction* SelectAllAction() const { return selectAll_; }

  // Type-ahead: the typed text finds the next row whose own text (the first column) starts
  // with it, whichever cell was clicked last. Qt's own search looks in the current cell's
  // column, which in a list selected by rows the user cannot see.
  void keyboardSearch(const QString& search) override;

 private:
  void ClearSortIndicator();
  // While rows come, go and move, the row at the top of the viewport stays there, as long as it
  // lives: held at the first change (of a view update batch), and scrolled back to at its end.
  void HoldTopRow();
  void RestoreTopRow();

  friend class ColumnHeader;
  friend class kestrow::ColumnHeaders;
  ListViewModel* model_;  // owned by the view (QObject child)
  kestrow::ColumnHeaders headers_;
  kestrow::ListItems items_;
  QAction* copy_ = nullptr;
  QAction* copyWithHeaders_ = nullptr;
  QAction* selectAll_ = nullptr;
  std::pair<int, Qt::SortOrder> chosenSort_{-1, Qt::AscendingOrder};
  bool holdingTopRow_ = false;
  QPersistentModelIndex heldTopRow_;
  int heldTopRowPlace_ = -1;  // its view row when held
  int heldTopRowOffset_ = 0;  // pixels of it above the viewport's top, scrolling by pixels
  int heldRowHeight_ = 0;
};

}  // namespace kestrow
