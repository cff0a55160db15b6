/*
 * Turns an item view's rows into tab-separated text and adds the menu actions that put it on the
 * clipboard. Row numbers are gathered first, from the selection or the whole model, and then
 * rendered through one shared routine; the header line uses the same column list, so titles line
 * up with cells. The actions build their text when triggered, not when added. The copy actions
 * that depend on a selection follow the model and selection model the view has when they are
 * added, so the view needs its model set beforehand.
 */
#include "app/controls/item_view_copy.h"

#include "app/controls/context_menu.h"

#include <QAbstractItemView>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QListView>
#include <QPointer>
#include <QStringList>
#include <QTreeView>

#include <vector>

namespace kestrow {
namespace {

// The model columns in the order the view shows them.
std::vector<int> ShownColumns(const QAbstractItemView& view) {
  std::vector<int> columns;
  if (const auto* tree = qobject_cast<const QTreeView*>(&view)) {
    const QHeaderView* header = tree->header();
    for (int visual = 0; visual < header->count(); ++visual) {
      // Walks screen positions and maps each to its model column: with column 2 dragged to the
      // front of three, the result is 2, 0, 1. Hidden sections are left out.
      const int logical = header->logicalIndex(visual);
      if (logical >= 0 && !header->isSectionHidden(logical)) columns.push_back(logical);
    }
  } else if (const auto* list = qobject_cast<const QListView*>(&view)) {
    // A list view shows a single column of its model, which need not be column 0.
    columns.push_back(list->modelColumn());
  } else if (view.model() != nullptr) {
    for (int c = 0; c < view.model()->columnCount(view.rootIndex()); ++c) columns.push_back(c);
  }
  return columns;
}

// One line, one column: a tab or a line break becomes a space.
QString OnOneLine(QString text) {
  // Each character is replaced by one space, so "\r\n" becomes two.
  for (QChar& c : text) {
    if (c == u'\t' || c == u'\n' || c == u'\r') c = u' ';
  }
  return text;
}

QString CellText(const QAbstractItemModel& model, int row, int column, const QModelIndex& root) {
  return OnOneLine(model.data(model.index(row, column, root), Qt::DisplayRole).toString());
}

// The given rows (ascending), a line each.
template <class Rows>
QString RowsText(const QAbstractItemView& view, const Rows& rows) {
  const QAbstractItemModel* model = view.model();
  if (model == nullptr) return {};
  const std::vector<int> columns = ShownColumns(view);
  const QModelIndex root = view.rootIndex();
  QString text;
  bool first = true;
  for (const int row : rows) {
    // The break goes between rows, not after the last. A flag is used because an empty text does
    // not mean that no row was written: the first row may be blank.
    if (!first) text += u'\n';
    first = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) text += u'\t';
      text += CellText(*model, row, columns[i], root);
    }
  }
  return text;
}

QAction* AddAction(QAbstractItemView* view, const QString& text, const QKeySequence& keys) {
  auto* action = new QAction(text, view);
  if (!keys.isEmpty()) action->setShortcut(keys);
  // The key answers only while this view has the focus, so several lists in one window can use the
  // same keys without becoming ambiguous.
  action->setShortcutContext(Qt::WidgetShortcut);
  view->addAction(action);
  // The first call creates the menu from the actions the view already has, this one included; for
  // later actions the menu exists and picks them up by itself.
  KeepContextMenu(view);
  return action;
}

// Enabled while something is selected. Clearing the rows forgets the selection without a
// selection signal, so the model's changes are followed too.
// The selection model is held apart from the view: the model may announce its last reset
// while the view is being taken apart.
void EnableWhileSelected(QAction* action, QAbstractItemView* view) {
  const QPointer<QItemSelectionModel> selection = view->selectionModel();
  auto follow = [selection, action] { action->setEnabled(selection != nullptr && selection->hasSelection()); };
  // The action is the connection's context, so the connection ends with it and the lambda cannot
  // run on a deleted action.
  if (selection != nullptr) QObject::connect(selection, &QItemSelectionModel::selectionChanged, action, follow);
  if (QAbstractItemModel* model = view->model()) {
    QObject::connect(model, &QAbstractItemModel::modelReset, action, follow);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, action, follow);
  }
  // Sets the starting state, as no signal has arrived yet.
  follow();
}

}  // namespace

QString SelectedRowsText(const QAbstractItemView& view) {
  const QAbstractItemModel* model = view.model();
  const QItemSelectionModel* selection = view.selectionModel();
  if (model == nullptr || selection == nullptr) return {};
  const int rowCount = model->rowCount(view.rootIndex());
  // Selection ranges come in no particular row order and several can cover one row, so rows are
  // marked first and read off ascending: ranges 5 to 6 and 2 to 2 give 2, 5, 6, each once. A range
  // of a single cell marks its whole row.
  std::vector<bool> selected(static_cast<std::size_t>(rowCount), false);
  bool any = false;
  for (const QItemSelectionRange& range : selection->selection()) {
    // Row numbers count only under the view's root; the same number under another parent is a
    // different row.
    if (range.parent() != view.rootIndex()) continue;
    for (int row = std::max(range.top(), 0); row <= range.bottom() && row < rowCount; ++row) {
      selected[static_cast<std::size_t>(row)] = true;
      any = true;
    }
  }
  if (!any) return {};
  std::vector<int> rows;
  for (int row = 0; row < rowCount; ++row) {
    if (selected[static_cast<std::size_t>(row)]) rows.push_back(row);
  }
  return RowsText(view, rows);
}

QString AllRowsText(const QAbstractItemView& view) {
  if (view.model() == nullptr) return {};
  std::vector<int> rows(static_cast<std::size_t>(view.model()->rowCount(view.rootIndex())));
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  return RowsText(view, rows);
}

QString HeaderLineText(const QAbstractItemView& view) {
  const QAbstractItemModel* model = view.model();
  if (model == nullptr) return {};
  const std::vector<int> columns = ShownColumns(view);
  QStringList titles;
  for (const int column : columns) titles << OnOneLine(model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
  return titles.join(u'\t');
}

QString SelectedRowsWithHeaderText(const QAbstractItemView& view) {
  const QString rows = SelectedRowsText(view);
  // Without this check an empty selection would yield a lone header line.
  if (rows.isEmpty()) return {};
  return HeaderLineText(view) + u'\n' + rows;
}

void CopyToClipboard(const QString& text) {
  if (text.isEmpty()) return;
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

QAction* AddCopyAction(QAbstractItemView* view) {
  QAction* copy = AddAction(view, QStringLiteral("&Copy"), QKeySequence::Copy);
  // The view is the connection's context and the action's parent, so the captured pointer is not
  // used after the view is gone.
  QObject::connect(copy, &QAction::triggered, view, [view] { CopyToClipboard(SelectedRowsText(*view)); });
  EnableWhileSelected(copy, view);
  return copy;
}

QAction* AddCopyWithHeadersAction(QAbstractItemView* view) {
  QAction* copy = AddAction(view, QStringLiteral("Copy with &Headers"), QKeySequence());
  QObject::connect(copy, &QAction::triggered, view, [view] { CopyToClipboard(SelectedRowsWithHeaderText(*view)); });
  EnableWhileSelected(copy, view);
  return copy;
}

QAction* AddSelectAllAction(QAbstractItemView* view) {
  QAction* all = AddAction(view, QStringLiteral("Select &All"), QKeySequence::SelectAll);
  // selectAll() does nothing in single-selection mode. The action stays enabled whatever is
  // selected.
  QObject::connect(all, &QAction::triggered, view, [view] { view->selectAll(); });
  return all;
}

QAction* AddCopyAllAction(QAbstractItemView* view) {
  QAction* all = AddAction(view, QStringLiteral("Copy &All"), QKeySequence());
  // Needs no selection, so it is not tied to one; for an empty list the text is "" and the
  // clipboard stays as it was.
  QObject::connect(all, &QAction::triggered, view, [view] { CopyToClipboard(AllRowsText(*view)); });
  return all;
}

}  // namespace kestrow
