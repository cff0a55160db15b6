#include "app/controls/row_sort.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <utility>

namespace kestrow {
namespace {

// Qt's C locale compares code units and has no numeric mode, so under it the root collation
// (which English uses) is taken.
QCollator TextCollator() {
  const QLocale locale;
  QCollator collator{locale.language() == QLocale::C ? QLocale(QLocale::English) : locale};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(true);
  return collator;
}

// Each text's collation key is made once, side by side with its row's place; the rows are then
// put in the keys' order.
void SortByText(std::vector<int>& rows, Qt::SortOrder order, const std::function<QString(int)>& textOf) {
  if (rows.empty()) return;
  const QCollator collator = TextCollator();
  std::vector<QCollatorSortKey> keys;
  keys.reserve(rows.size());
  for (const int row : rows) keys.push_back(collator.sortKey(textOf(row)));
  std::vector<std::size_t> places(rows.size());
  std::iota(places.begin(), places.end(), std::size_t{0});
  if (order == Qt::AscendingOrder) {
    std::stable_sort(places.begin(), places.end(), [&keys](std::size_t a, std::size_t b) { return keys[a].compare(keys[b]) < 0; });
  } else {
    std::stable_sort(places.begin(), places.end(), [&keys](std::size_t a, std::size_t b) { return keys[a].compare(keys[b]) > 0; });
  }
  std::vector<int> sorted;
  sorted.reserve(rows.size());
  for (const std::size_t place : places) sorted.push_back(rows[place]);
  rows = std::move(sorted);
}

void SortByKey(std::vector<std::pair<double, int>>& keyed, Qt::SortOrder order) {
  if (order == Qt::AscendingOrder) {
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  } else {
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  }
}

}  // namespace

void SortRows(std::vector<int>& rows, Qt::SortOrder order, const std::function<QString(int row)>& textOf,
              const std::function<double(int row)>& keyOf) {
  // The keys are taken side by side with their rows, so each is read once.
  std::vector<int> unkeyed;
  std::vector<std::pair<double, int>> keyed;
  for (const int row : rows) {
    const double key = keyOf(row);
    if (std::isnan(key)) {
      unkeyed.push_back(row);
    } else {
      keyed.emplace_back(key, row);
    }
  }
  SortByText(unkeyed, order, textOf);
  SortByKey(keyed, order);
  auto out = rows.begin();
  auto putUnkeyed = [&] { out = std::copy(unkeyed.begin(), unkeyed.end(), out); };
  auto putKeyed = [&] {
    for (const auto& entry : keyed) *out++ = entry.second;
  };
  if (order == Qt::AscendingOrder) {
    putUnkeyed();
    putKeyed();
  } else {
    putKeyed();
    putUnkeyed();
  }
}

std::function<int(const QString& a, const QString& b)> TextComparison() {
  return [collator = TextCollator()](const QString& a, const QString& b) { return collator.compare(a, b); };
}

}  // namespace kestrow
