#include "management/wql/wql_decimal.h"

#include "app/runtime/ascii.h"

#include <QString>

#include <charconv>
#include <limits>
#include <system_error>

namespace kestrow::wbem::wql {
namespace {

// Keeps exponent * 10 + 9 and the later sum with the digit count far inside 64 bits.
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
  while (i < n && IsAsciiDigit(text[i])) {
    mantissa += static_cast<char>(text[i].unicode());
    ++integerDigits;
    ++i;
  }
  if (i < n && text[i] == u'.') {
    ++i;
    while (i < n && IsAsciiDigit(text[i])) mantissa += static_cast<char>(text[i++].unicode());
  }
  if (mantissa.empty()) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < n && (text[i] == u'e' || text[i] == u'E')) {
    ++i;
    int exponentSign = 1;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
      if (text[i] == u'-') exponentSign = -1;
      ++i;
    }
    if (i >= n || !IsAsciiDigit(text[i])) return std::nullopt;
    while (i < n && IsAsciiDigit(text[i])) {
      exponent = exponent * 10 + (text[i].unicode() - u'0');
      if (exponent > kMaxExponent) return std::nullopt;
      ++i;
    }
    exponent *= exponentSign;
  }
  if (i != n) return std::nullopt;

  Decimal d;
  // -0.0120e3 leaves mantissa 00120 with integerDigits 1; first is 2 and last is 3, so the digits
  // are 12 and the exponent is 1 - 2 + 3 = 2, that is -0.12 * 10^2 = -12.
  std::size_t first = mantissa.find_first_not_of('0');
  if (first == std::string::npos) return d;  // zero, whatever its sign
  std::size_t last = mantissa.find_last_not_of('0');
  d.sign_ = sign;
  d.digits_ = mantissa.substr(first, last - first + 1);
  d.exponent_ = integerDigits - static_cast<std::int64_t>(first) + exponent;
  return d;
}

// An integer's digits always parse, so the result is dereferenced unchecked.
Decimal Decimal::FromInteger(std::int64_t value) { return *Parse(QString::number(value)); }

std::optional<Decimal> Decimal::FromVariant(const Variant& value) {
  switch (value.kind()) {
    case VariantKind::Integer: return FromInteger(value.integer());
    case VariantKind::Long: return FromInteger(value.longValue());
    case VariantKind::Text: return Parse(value.text());
    default: return std::nullopt;
  }
}

int Decimal::Compare(const Decimal& other) const {
  if (sign_ != other.sign_) return sign_ < other.sign_ ? -1 : 1;
  if (sign_ == 0) return 0;
  int magnitude = 0;
  // With a nonzero first digit the larger exponent wins: 10 is 0.1 * 10^2 and beats 9, which is
  // 0.9 * 10^1.
  if (exponent_ != other.exponent_) {
    magnitude = exponent_ < other.exponent_ ? -1 : 1;
  } else {
    // Same exponent: digit strings compare like the fractions 0.d1d2..., a prefix being smaller.
    const int c = digits_.compare(other.digits_);
    magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Negative numbers reverse the order: -10 has the larger magnitude, 1, and yields -1 against -9.
  return sign_ * magnitude;
}

double Decimal::ToDouble() const {
  if (sign_ == 0) return 0;
  // "0.d1d2...e<exponent>": from_chars reads it the same in every locale, correctly rounded.
  const std::string text = "0." + digits_ + "e" + std::to_string(exponent_);
  double magnitude = 0;
  const std::from_chars_result read = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // On this error from_chars leaves magnitude unchanged, so the result has to be set by hand.
  if (read.ec == std::errc::result_out_of_range) {
    // exponent_ counts the digits before the point: positive here means too large, else too small.
    magnitude = exponent_ > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return sign_ < 0 ? -magnitude : magnitude;
}

}  // namespace kestrow::wbem::wql
