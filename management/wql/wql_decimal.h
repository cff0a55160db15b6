#pragma once
// Exact decimal numbers for the query's numeric comparisons.
//
// A 64-bit counter arrives as decimal text ("18446744073709551615") and a literal may be as long
// as the user likes, so integers and counters are compared as decimal digit strings, never through
// a lossy double: 9007199254740993 > 9007199254740992 holds, as does 0.1 < 0.10000000000000001.
// A value that is itself a double is compared as a double instead, with the literal converted by
// ToDouble (wql_condition.h).

#include "app/runtime/variant.h"

#include <QStringView>

#include <cstdint>
#include <optional>
#include <string>

namespace kestrow::wbem::wql {

class Decimal {
 public:
  Decimal() = default;  // zero

  // Reads [+-]digits[.digits][(e|E)[+-]digits] with at least one mantissa digit, the whole text
  // (surrounding spaces allowed). Nothing for anything else, or an exponent beyond +-10^15.
  static std::optional<Decimal> Parse(QStringView text);
  static Decimal FromInteger(std::int64_t value);

  // The number a property value holds: an integer or numeric text. Nothing for Null, Empty, a
  // double (which compares as a double), a Boolean, an object or text that is not a number.
  static std::optional<Decimal> FromVariant(const Variant& value);

  // -1, 0 or 1 as this is less than, equal to or greater than `other`.
  int Compare(const Decimal& other) const;

  // The nearest double (ties to even); beyond a double's range an infinity of the same sign, below
  // its smallest subnormal a zero of the same sign.
  double ToDouble() const;

 private:
  // value = sign * 0.d1d2d3... * 10^exponent, with no leading or trailing zero digits;
  // zero has sign 0 and no digits.
  int sign_ = 0;
  std::string digits_;
  std::int64_t exponent_ = 0;
};

}  // namespace kestrow::wbem::wql
