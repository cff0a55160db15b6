#pragma once
// Copying what a list shows: the rows of an item view (a list box, or a list view with columns)
// as text, one line a row in the view's order, the cells as shown, in the columns' order on
// screen, separated by tabs. A tab or line break inside a cell becomes a space, so every line is
// one row and every tab a column boundary.
//
// The actions below go on the view's context menu (see context_menu.h) and also answer their keys
// while the view has the keyboard focus.

#include <QString>

class QAbstractItemView;
class QAction;

namespace kestrow {

// The selected rows; "" when none is selected.
QString SelectedRowsText(const QAbstractItemView& view);
// Every row.
QString AllRowsText(const QAbstractItemView& view);
// The column titles as the header shows them, in the same form as a row.
QString HeaderLineText(const QAbstractItemView& view);
// The header line, then the selected rows; "" when none is selected.
QString SelectedRowsWithHeaderText(const QAbstractItemView& view);

// Puts the text on the clipboard; an empty text leaves the clipboard as it was.
void CopyToClipboard(const QString& text);

// "&Copy" (Ctrl+C): the selected rows; disabled while nothing is selected.
QAction* AddCopyAction(QAbstractItemView* view);
// "Copy with &Headers": the header line, then the selected rows; disabled while nothing is
// selected. For a view with column headers.
QAction* AddCopyWithHeadersAction(QAbstractItemView* view);
// "Select &All" (Ctrl+A): selects every row. For a view that selects several rows.
QAction* AddSelectAllAction(QAbstractItemView* view);
// "Copy &All": every row, whatever is selected. For a list that keeps one selection at a time.
QAction* AddCopyAllAction(QAbstractItemView* view);

}  // namespace kestrow
