#pragma once
// Conversions between Variant values, texts and numbers.
//
// Texts the user types or sees follow the user's locale (QLocale()): every number converted to text
// is written in the locale's digits and separators through one path (LocalizeNumber), so a window
// never mixes digit systems, and a typed number may use the locale's digits or ASCII ones. Decimal
// digit strings that the management service delivers ("4096", "-17") are read as plain digits
// whatever the locale; texts for the service (a query) are built with plain digits too.
// Every failure raises a RuntimeError: Null converts to nothing (InvalidUseOfNull), text that is
// not a number is a TypeMismatch, a value out of range an Overflow.

#include "app/runtime/variant.h"

#include <QString>

#include <cstdint>

namespace kestrow {

// Removes leading and trailing spaces (only the space character).
QString Trim(const QString& text);

// Text to double in the user's locale, its digits or ASCII ones. Fails unless the whole text is a
// number.
double TextToDouble(const QString& text);

// Double to its shortest decimal text, up to 15 significant digits, no trailing zeros,
// in the user's digits, with the user's decimal separator and no grouping: 500 -> "500", 12.5 ->
// "12.5" (in ar_EG both in Arabic-Indic digits, with the Arabic decimal separator).
QString DoubleToText(double value);

// 32-bit integer to decimal text, in the user's digits.
QString LongToText(std::int32_t value);

// A digit string as the service delivers it (a PID: "1234"), in the user's digits; any other text
// stays as it is.
QString DigitStringToText(const QString& text);

// Variant conversions.
std::int32_t ToLong(const Variant& value);  // rounds half to even; out of range is an Overflow
double ToDouble(const Variant& value);
QString ToText(const Variant& value);

// The runtime's division of two Variants, as a double. Division by zero and overflow fail.
double Divide(const Variant& dividend, const Variant& divisor);

// Multiplication of two doubles that fails on overflow.
double Multiply(double a, double b);

// Upper-case hexadecimal digits of the value taken as unsigned, without leading zeros: -1 -> "FFFFFFFF".
QString Hex(std::int32_t value);

}  // namespace kestrow
