#pragma once
// What the process list shows of a Win32_Process object: each number column's text with the
// number it sorts by, the row's tag, and the whole row at once (for an update).

#include "app/controls/list_view.h"
#include "app/runtime/variant.h"
#include "management/object_model/swbem_object.h"

#include <QString>

#include <optional>

namespace kestrow {

// A number column's cell: the text it shows and the number it sorts by.
struct NumberCell {
  QString text;
  std::optional<double> key;
};

NumberCell PidCell(const Variant& handle);
NumberCell PriorityCell(const Variant& value);
NumberCell KilobytesCell(const Variant& bytes);
NumberCell CountCell(const Variant& value);
// Columns 3 to 7: a Null value shows and sorts as 0.
NumberCell OrZero(const Variant& value, NumberCell (*cell)(const Variant&));

// What a process row keeps unseen (its tag): which process it is, by its Handle and StartTime
// ("" when the start is not known), so that a reused PID is another row.
QString ProcessRowTag(const QString& handle, const QString& startTime);
QString ProcessRowTag(const wbem::SWbemObject& process);

// The row a listing makes of the process, all its cells and its tag at once. Raises as the
// listing's reading of the properties does.
RowContent ProcessRow(const wbem::SWbemObject& process);

}  // namespace kestrow
