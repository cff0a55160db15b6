/*
 * Turns the properties of a Win32_Process object into cells that pair the text shown with the
 * number the column sorts by. The cell functions convert one value each, and OrZero wraps one of
 * them to deal with Null first. ProcessRow builds a whole row at once, while the listing in
 * ProcessList::OnObjectReady fills its row cell by cell with the same functions; a change to
 * columns or tag has to keep the two alike.
 */
#include "reports/process_cells.h"

#include "app/runtime/conversions.h"

#include <QLocale>

namespace kestrow {
namespace {

// The number a value holds. The service gives numbers as numbers or as decimal digit strings; a
// text that is no such string holds none, and its cell sorts by its text.
std::optional<double> NumberIn(const Variant& value) {
  // Text is read in the C locale, so the user's locale does not change the key. Above 2^53
  // neighbouring integers can share a key; the text shown is not made from it and keeps its
  // digits.
  if (value.kind() != VariantKind::Text) return ToDouble(value);
  bool ok = false;
  const double number = QLocale::c().toDouble(value.text(), &ok);
  return ok ? std::optional<double>(number) : std::nullopt;
}

}  // namespace

NumberCell PidCell(const Variant& handle) { return {DigitStringToText(ToText(handle)), NumberIn(handle)}; }

NumberCell PriorityCell(const Variant& value) {
  const std::int32_t priority = ToLong(value);
  return {LongToText(priority), priority};
}

NumberCell KilobytesCell(const Variant& bytes) {
  const double kilobytes = Divide(bytes, Variant(std::int16_t{1024}));
  return {DoubleToText(kilobytes) + QStringLiteral(" K"), kilobytes};
}

NumberCell CountCell(const Variant& value) { return {ToText(value), NumberIn(value)}; }

// The swap comes before the conversion, so a Null working set passes through KilobytesCell as 0
// and still gets its " K".
NumberCell OrZero(const Variant& value, NumberCell (*cell)(const Variant&)) {
  return cell(value.isNull() ? Variant(std::int32_t{0}) : value);
}

// Handle 42 started at 9000 gives "42 9000"; with no start the space stays, "42 ".
// ProcessList::FromRowTag splits at the last space, and RemoveRowOf compares whole tags.
QString ProcessRowTag(const QString& handle, const QString& startTime) { return handle + u' ' + startTime; }

QString ProcessRowTag(const wbem::SWbemObject& process) {
  const Variant startTime = process.Get(QStringLiteral("StartTime"));
  return ProcessRowTag(ToText(process.Get(QStringLiteral("Handle"))), startTime.isNull() ? QString() : ToText(startTime));
}

RowContent ProcessRow(const wbem::SWbemObject& process) {
  RowContent row;
  const Variant name = process.Get(QStringLiteral("Name"));
  row.text = name.isNull() || name.isEmpty() ? QString() : ToText(name);
  // The order is the column order: these become sub-items 1 to 6. Handle has no OrZero, as 0 would
  // stand for a PID the service did not give.
  const NumberCell cells[] = {
      PidCell(process.Get(QStringLiteral("Handle"))),
      OrZero(process.Get(QStringLiteral("Priority")), PriorityCell),
      OrZero(process.Get(QStringLiteral("WorkingSetSize")), KilobytesCell),
      OrZero(process.Get(QStringLiteral("PageFaults")), CountCell),
      OrZero(process.Get(QStringLiteral("ThreadCount")), CountCell),
      OrZero(process.Get(QStringLiteral("HandleCount")), CountCell),
  };
  row.subItems.reserve(std::size(cells));
  for (const NumberCell& cell : cells) row.subItems.push_back({cell.text, cell.key});
  row.tag = ProcessRowTag(process);
  return row;
}

}  // namespace kestrow
