/*
 * Holds a number exactly, as a sign, a digit string without outer zeros and a power of ten,
 * meaning 0.digits times 10^exponent. The conversions from integers, doubles and variants all go
 * through Parse, so there is one normal form, and Compare relies on it to order values without
 * arithmetic.
 */
#include "management/wql_decimal.h"

#include <QString>

#include <cmath>

namespace kestrow::wbem::wql {
namespace {

bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Leaves ample room in 64 bits for one more digit and for adding the count of integer digits.
constexpr std::int64_t kMaxExponent = 1'000'000'000'000'000;  // 10^15

}  // namespace

std::optional<Decimal> Decimal::Parse(QStringView text) {
  text = text.trimmed();
  qsizetype i = 0;
  const qsizetype n = text.size();
  int sign = 1;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    if (text[i] == u'-') sign = -1;
    ++i;
  }
  std::string mantissa;  // every mantissa digit, integer part first
  std::int64_t integerDigits = 0;
  while (i < n && IsDigit(text[i])) {
    mantissa += static_cast<char>(text[i].unicode());
    ++integerDigits;
    ++i;
  }
  if (i < n && text[i] == u'.') {
    ++i;
    while (i < n && IsDigit(text[i])) mantissa += static_cast<char>(text[i++].unicode());
  }
  // "5." and ".5" pass, but a lone "." or sign has no digits.
  if (mantissa.empty()) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    int exponentSign = 1;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
      if (text[i] == u'-') exponentSign = -1;
      ++i;
    }
    if (i >= n || !IsDigit(text[i])) return std::nullopt;
    while (i < n && IsDigit(text[i])) {
      exponent = exponent * 10 + (text[i].unicode() - u'0');
      if (exponent > kMaxExponent) return std::nullopt;
      ++i;
    }
    exponent *= exponentSign;
  }
  if (i != n) return std::nullopt;

  Decimal d;
  std::size_t first = mantissa.find_first_not_of('0');
  if (first == std::string::npos) return d;  // zero, whatever its sign
  std::size_t last = mantissa.find_last_not_of('0');
  d.sign_ = sign;
  d.digits_ = mantissa.substr(first, last - first + 1);
  // "0012.50" has 4 integer digits and 2 leading zeros: digits "125", exponent 2. "0.05" gives "5"
  // and 1 - 2 = -1.
  d.exponent_ = integerDigits - static_cast<std::int64_t>(first) + exponent;
  return d;
}

Decimal Decimal::FromInteger(std::int64_t value) { return *Parse(QString::number(value)); }

// 17 significant digits tell any two doubles apart, so the double 0.1 becomes 0.10000000000000001
// and differs from the text "0.1".
std::optional<Decimal> Decimal::FromDouble(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return Parse(QString::number(value, 'g', 17));
}

std::optional<Decimal> Decimal::FromVariant(const Variant& value) {
  switch (value.kind()) {
    case VariantKind::Integer: return FromInteger(value.integer());
    case VariantKind::Long: return FromInteger(value.longValue());
    case VariantKind::Double: return FromDouble(value.doubleValue());
    case VariantKind::Text: return Parse(value.text());
    default: return std::nullopt;
  }
}

int Decimal::Compare(const Decimal& other) const {
  if (sign_ != other.sign_) return sign_ < other.sign_ ? -1 : 1;
  if (sign_ == 0) return 0;
  int magnitude = 0;
  // The first digit is never zero, so the larger exponent wins: 100 (0.1, exponent 3) exceeds 99
  // (0.99, exponent 2).
  if (exponent_ != other.exponent_) {
    magnitude = exponent_ < other.exponent_ ? -1 : 1;
  } else {
    // Same exponent: digit strings compare like the fractions 0.d1d2..., a prefix being smaller.
    const int c = digits_.compare(other.digits_);
    magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return sign_ * magnitude;
}

}  // namespace kestrow::wbem::wql
