#pragma once
// Number formatting by a digit pattern such as "###,###,###,##0.0#".

#include <QLocale>
#include <QString>

namespace kestrow {

// Pattern characters: '0' a digit always shown, '#' a digit shown only when significant,
// ',' in the integer part groups the integer digits by threes, '.' the decimal separator.
// The value is rounded half away from zero to the pattern's number of decimals. Separators come
// from `locale` (the user's by default). An unsupported pattern raises InvalidProcedureCall.
QString Format(double value, const QString& pattern, const QLocale& locale = QLocale());

}  // namespace kestrow
