#pragma once
// Number formatting by a digit pattern such as "###,###,###,##0.0#".

#include <QLocale>
#include <QString>
#include <QStringView>

namespace kestrow {

// Pattern characters: '0' a digit always shown, '#' a digit shown only when significant,
// ',' in the integer part groups the integer digits by threes, '.' the decimal separator.
// The value is rounded half away from zero to the pattern's number of decimals. Digits and
// separators come from `locale` (the user's by default), through LocalizeNumber. An unsupported
// pattern raises InvalidProcedureCall.
QString Format(double value, const QString& pattern, const QLocale& locale = QLocale());

// The one path by which every number the window shows takes the user's form. `cText` is the
// number as the C locale writes it: ASCII digits, '-', '+', '.', ',' between digit groups and 'e'
// before an exponent. Each of these becomes the locale's own: its digits (Arabic-Indic in ar_EG,
// so a window never mixes two digit systems), decimal and group separators, signs and exponent
// mark. Anything else stays as it is.
QString LocalizeNumber(QStringView cText, const QLocale& locale = QLocale());

// The way back for a number the user types: the locale's digits, signs and exponent mark become
// ASCII ones, so the digits the window shows read as well as ASCII digits do. The separators stay
// the locale's.
QString DelocalizeDigitsAndSigns(QStringView typed, const QLocale& locale = QLocale());

}  // namespace kestrow
