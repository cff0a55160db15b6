/*
 * Packs a row's cells and its tag into one string, with ends_ marking where each cell stops and
 * the tag following the last cell. Cells "ab" and "c" with tag "x" give "abcx" and ends 2 and 3.
 */
#include "app/controls/packed_row.h"

#include "app/runtime/errors.h"

#include <QStringView>

#include <limits>
#include <utility>

namespace kestrow {

PackedRow::PackedRow(QString first) : text_(std::move(first)) { ends_.push_back(Fit(text_.size())); }

PackedRow::Offset PackedRow::Fit(qsizetype length) {
  if (length > std::numeric_limits<Offset>::max()) Raise(errc::OutOfMemory, QStringLiteral("Out of memory"));
  return static_cast<Offset>(length);
}

QString PackedRow::Cell(int column) const {
  if (column < 0 || column >= ends_.size()) return {};
  const Offset begin = Begin(column);
  return text_.mid(begin, ends_[column] - begin);
}

void PackedRow::SetCell(int column, const QString& text) {
  const qsizetype begin = column < ends_.size() ? Begin(column) : ends_.back();
  const qsizetype end = column < ends_.size() ? ends_[column] : ends_.back();
  const qsizetype growth = text.size() - (end - begin);
  // Checked before anything changes, so a row that would grow too long raises and stays as it was.
  // Setting cell 0 of "abcx" to "abcd" has growth 2, giving "abcdcx" and ends 4 and 5.
  Fit(text_.size() + growth);
  while (ends_.size() <= column) ends_.push_back(ends_.back());
  QString packed;
  packed.reserve(text_.size() + growth);
  packed.append(QStringView(text_).left(begin)).append(text).append(QStringView(text_).mid(end));
  text_ = std::move(packed);
  for (qsizetype i = column; i < ends_.size(); ++i) ends_[i] += static_cast<Offset>(growth);
}

QString PackedRow::Tag() const { return text_.mid(ends_.back()); }

void PackedRow::SetTag(const QString& tag) {
  Fit(ends_.back() + tag.size());
  text_.truncate(ends_.back());
  text_.append(tag);
}

}  // namespace kestrow
