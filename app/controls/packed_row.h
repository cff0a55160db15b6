#pragma once
// One row of the list view: its cells one after the other in one string, and after them the row's
// tag. A row costs one block of memory, not one per cell, which matters for tens of thousands of
// rows. The cells' ends are kept as 32-bit offsets, so a row holds at most 2^31 - 1 characters in
// all; a change that would make it longer raises OutOfMemory and leaves the row as it was.

#include <QString>
#include <QVarLengthArray>

#include <cstdint>

namespace kestrow {

class PackedRow {
 public:
  // A row whose first cell is `first`.
  explicit PackedRow(QString first);

  // The cell's text; "" for a cell never set (also one past the last set).
  QString Cell(int column) const;
  // Cells between the last one set and `column` become empty ones.
  void SetCell(int column, const QString& text);

  QString Tag() const;
  void SetTag(const QString& tag);

 private:
  using Offset = std::int32_t;
  static Offset Fit(qsizetype length);
  Offset Begin(int column) const { return column == 0 ? 0 : ends_[column - 1]; }

  QString text_;
  QVarLengthArray<Offset, 7> ends_;  // where each cell ends in text_; the tag follows the last
};

}  // namespace kestrow
