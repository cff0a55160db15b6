#pragma once
// The order of the list view's rows by one column: the cells that have a sort key (a number) by
// it, the others by their text as the user's language orders words. Stable: rows whose cells are
// equal keep the order they came in.

#include <QCollator>
#include <QLocale>
#include <QString>

#include <functional>
#include <vector>

namespace kestrow {

// Reorders `rows` (row numbers, in their present order) by each row's cell: first the cells
// without a key (textOf), then those with one (keyOf, NaN for none); descending, the whole order
// reversed, keyed cells first. Reads each cell's text or key once, and no text of a keyed cell.
void SortRows(std::vector<int>& rows, Qt::SortOrder order, const std::function<QString(int row)>& textOf,
              const std::function<double(int row)>& keyOf);

// How texts are compared: by `locale`'s collation, letters that differ only in case alike, and
// runs of digits by their value ("kworker/2" before "kworker/10"). Qt's C locale compares code
// units and has no numeric mode, so under it the root collation (which English uses) is taken.
QCollator TextCollator(const QLocale& locale = QLocale());

}  // namespace kestrow
