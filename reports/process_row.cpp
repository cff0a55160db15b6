/*
 * Turns the view's selection into a process record by splitting the row's tag, with no result
 * unless exactly one row is selected.
 */
#include "reports/process_row.h"

#include <QItemSelectionModel>

namespace kestrow {

ListedProcess FromRowTag(const QString& tag) {
  const qsizetype space = tag.lastIndexOf(u' ');
  // Without a space the whole tag is the handle: "412" gives "412" and an empty start time.
  if (space < 0) return {QString(), tag, tag, QString()};
  return {QString(), tag, tag.left(space), tag.mid(space + 1)};
}

std::optional<ListedProcess> SelectedProcess(ListViewControl& view) {
  const QModelIndexList selected = view.selectionModel()->selectedRows();
  if (selected.size() != 1) return std::nullopt;
  // Model rows count from 0, list items from 1.
  const ListItem row = view.ListItems().Item(selected.front().row() + 1);
  ListedProcess process = FromRowTag(row.Tag());
  process.name = row.Text();
  return process;
}

}  // namespace kestrow
