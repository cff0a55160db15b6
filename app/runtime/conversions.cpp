#include "app/runtime/conversions.h"

#include "app/runtime/ascii.h"
#include "app/runtime/errors.h"
#include "app/runtime/number_format.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace kestrow {
namespace {

[[noreturn]] void TypeMismatch(const QString& what) {
  Raise(errc::TypeMismatch, QStringLiteral("Type mismatch: %1").arg(what));
}

[[noreturn]] void InvalidUseOfNull() { Raise(errc::InvalidUseOfNull, QStringLiteral("Invalid use of Null")); }

[[noreturn]] void Overflow() { Raise(errc::Overflow, QStringLiteral("Overflow")); }

// "123", "-17", " +4096 ": the plain digits in which the service delivers its counters.
bool IsPlainInteger(const QString& text) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) ++i;
  // Nothing after the optional sign: an empty text or a lone "-" is no integer.
  if (i == t.size()) return false;
  for (; i < t.size(); ++i) {
    if (!IsAsciiDigit(t[i])) return false;
  }
  return true;
}

double TextToNumber(const QString& text) {
  if (IsPlainInteger(text)) {
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    // The digits are already checked, so only size can fail here: a 1 with 400 zeros exceeds a
    // double and raises Overflow, not TypeMismatch.
    if (!ok || !std::isfinite(value)) Overflow();
    return value;
  }
  return TextToDouble(Trim(text));
}

}  // namespace

QString Trim(const QString& text) {
  // Tabs and line breaks at the ends stay, unlike with QString::trimmed().
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && text[begin] == u' ') ++begin;
  while (end > begin && text[end - 1] == u' ') --end;
  return text.mid(begin, end - begin);
}

double TextToDouble(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) TypeMismatch(QStringLiteral("an empty text is not a number"));
  bool ok = false;
  const QLocale locale;
  const double value = locale.toDouble(DelocalizeDigitsAndSigns(t, locale), &ok);
  if (!ok) {
    // QLocale reports a number too large for a double as infinity with ok false, which tells it
    // apart from malformed text.
    if (std::isinf(value)) Overflow();
    TypeMismatch(QStringLiteral("\"%1\" is not a number").arg(text));
  }
  // Words such as "inf" and "nan" parse successfully, yet count as no number here.
  if (!std::isfinite(value)) TypeMismatch(QStringLiteral("\"%1\" is not a number").arg(text));
  return value;
}

QString DoubleToText(double value) {
  if (value == 0) return LocalizeNumber(u"0");  // also for -0
  // Fifteen digits hide binary noise: 0.1 + 0.2 gives "0.3". From 1e15 upwards the text takes
  // exponent form.
  return LocalizeNumber(QString::number(value, 'g', 15));
}

QString LongToText(std::int32_t value) { return LocalizeNumber(QString::number(value)); }

QString DigitStringToText(const QString& text) {
  return IsPlainInteger(text) ? LocalizeNumber(text.trimmed()) : text;
}

std::int32_t ToLong(const Variant& value) {
  switch (value.kind()) {
    case VariantKind::Empty: return 0;
    case VariantKind::Null: InvalidUseOfNull();
    case VariantKind::Integer: return value.integer();
    case VariantKind::Long: return value.longValue();
    case VariantKind::Boolean: return value.booleanValue() ? -1 : 0;
    case VariantKind::Object: TypeMismatch(QStringLiteral("an object is not a number"));
    case VariantKind::Double:
    case VariantKind::Text: break;
  }
  const double number = value.kind() == VariantKind::Double ? value.doubleValue() : TextToNumber(value.text());
  // NaN must stop here: it compares false with both bounds below and would reach the cast.
  if (!std::isfinite(number)) Overflow();
  const double rounded = std::nearbyint(number);  // the default rounding mode: half to even
  // Checked after rounding and before the cast, which is undefined out of range: 2147483647.4
  // rounds to 2147483647 and passes, 2147483647.5 rounds to 2147483648 and overflows.
  if (rounded < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      rounded > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    Overflow();
  }
  return static_cast<std::int32_t>(rounded);
}

double ToDouble(const Variant& value) {
  switch (value.kind()) {
    case VariantKind::Empty: return 0;
    case VariantKind::Null: InvalidUseOfNull();
    case VariantKind::Integer: return value.integer();
    case VariantKind::Long: return value.longValue();
    case VariantKind::Double: return value.doubleValue();
    case VariantKind::Boolean: return value.booleanValue() ? -1 : 0;
    case VariantKind::Text: return TextToNumber(value.text());
    case VariantKind::Object: break;
  }
  TypeMismatch(QStringLiteral("an object is not a number"));
}

QString ToText(const Variant& value) {
  switch (value.kind()) {
    case VariantKind::Empty: return QString();
    case VariantKind::Null: InvalidUseOfNull();
    case VariantKind::Integer: return LongToText(value.integer());
    case VariantKind::Long: return LongToText(value.longValue());
    case VariantKind::Double: return DoubleToText(value.doubleValue());
    case VariantKind::Boolean: return value.booleanValue() ? QStringLiteral("True") : QStringLiteral("False");
    case VariantKind::Text: return value.text();
    case VariantKind::Object: break;
  }
  TypeMismatch(QStringLiteral("an object has no text"));
}

double Divide(const Variant& dividend, const Variant& divisor) {
  const double a = ToDouble(dividend);
  const double b = ToDouble(divisor);
  if (b == 0) {
    // 0 / 0 raises Overflow, while 5 / 0 raises DivisionByZero.
    if (a == 0) Overflow();
    Raise(errc::DivisionByZero, QStringLiteral("Division by zero"));
  }
  const double q = a / b;
  if (!std::isfinite(q)) Overflow();
  return q;
}

double Multiply(double a, double b) {
  const double p = a * b;
  if (!std::isfinite(p)) Overflow();
  return p;
}

QString Hex(std::int32_t value) { return QString::number(static_cast<std::uint32_t>(value), 16).toUpper(); }

}  // namespace kestrow
