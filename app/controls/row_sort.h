#pragma once
// The order of the list view's rows by one column: the cells that have a sort key (a number) by
// it, the others by their text in the default locale's collation, letters that differ only in
// case alike and runs of digits by their value ("kworker/2" before "kworker/10"). Stable: rows
// whose cells are equal keep the order they came in.

#include <QString>
#include <Qt>

#include <functional>
#include <vector>

namespace kestrow {

// Reorders `rows` (row numbers, in their present order) by each row's cell: first the cells
// without a key (textOf), then those with one (keyOf, NaN for none); descending, the whole order
// reversed, keyed cells first. Reads each cell's text or key once, and no text of a keyed cell.
void SortRows(std::vector<int>& rows, Qt::SortOrder order, const std::function<QString(int row)>& textOf,
              const std::function<double(int row)>& keyOf);

// How SortRows compares two texts, ascending: negative when `a` goes first, 0 for equals, positive
// when `b` does. For placing one row among rows already sorted.
std::function<int(const QString& a, const QString& b)> TextComparison();

}  // namespace kestrow
