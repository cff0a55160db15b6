#include "app/controls/cell_tooltips.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>

namespace kestrow {
namespace {

// Whether the cell shows all of its text on its one line: the style's text rectangle, less the
// margin the style keeps on either side of the text, holds the text's width.
bool TextFits(const QStyleOptionViewItem& option, const QWidget* widget) {
  if (option.text.contains(QChar::LineSeparator)) return false;  // only the first line shows
  const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
  const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget);
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  return QFontMetricsF(option.font).horizontalAdvance(option.text) <= text.width() - 2 * margin;
}

}  // namespace

bool FullTextToolTips::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
  if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip || !index.isValid()) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  if (TextFits(cell, view)) return QStyledItemDelegate::helpEvent(event, view, option, index);  // hides a tooltip
  // Outside text may look like markup: it is shown as the characters it holds.
  const QString text = index.data(Qt::DisplayRole).toString();
  QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap), view->viewport(),
                     option.rect);
  return true;
}

}  // namespace kestrow
