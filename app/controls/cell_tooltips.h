#pragma once
// Cells too narrow for their text: the view shows the text cut short with an ellipsis, and a
// tooltip over such a cell gives the whole text. A cell whose text fits shows no tooltip.

#include <QStyledItemDelegate>

namespace kestrow {

// The view's delegate, painting as Qt's own does; the tooltip text is shown as plain text.
class FullTextToolTips final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
};

}  // namespace kestrow
