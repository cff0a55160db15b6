#include "app/runtime/conversions.h"
#include "app/runtime/errors.h"
#include "tests/support/locale_guard.h"

#include "tests/support/error_of.h"

#include <gtest/gtest.h>

#include <functional>

#include <cmath>
#include <limits>

namespace kestrow {
namespace {

using testing::LocaleGuard;

using testing::ErrorOf;

TEST(Trim, RemovesOnlyOuterSpaces) {
  EXPECT_EQ(Trim(QStringLiteral("  12.5 ")), QStringLiteral("12.5"));
  EXPECT_EQ(Trim(QStringLiteral("   ")), QString());
  EXPECT_EQ(Trim(QStringLiteral(" a b ")), QStringLiteral("a b"));
  // Tabs are not spaces here, so they stay.
  EXPECT_EQ(Trim(QStringLiteral("\t5\t")), QStringLiteral("\t5\t"));
}

// One row of a conversion table; value is not looked at when error is set.
struct TextCase {
  const char* text;
  double value;
  std::int32_t error;  // 0: converts
};

// No LocaleGuard is set, so the "1,234.5" row needs a default locale that groups with a comma and
// has a decimal point. "nan" and "inf" count as text, not numbers, whereas "1e999" is a
// well-formed number beyond the range of a double and so gives Overflow.
TEST(TextToDouble, ReadsNumbersInTheUsersLocale) {
  const TextCase cases[] = {
      {"500", 500, 0},
      {"12.5", 12.5, 0},
      {"-3", -3, 0},
      {"1,234.5", 1234.5, 0},
      {"1e3", 1000, 0},
      {"0", 0, 0},
      {"", 0, errc::TypeMismatch},
      {"abc", 0, errc::TypeMismatch},
      {"12abc", 0, errc::TypeMismatch},
      {"nan", 0, errc::TypeMismatch},
      {"inf", 0, errc::TypeMismatch},
      {"1e999", 0, errc::Overflow},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error == 0) {
      EXPECT_DOUBLE_EQ(TextToDouble(QString::fromUtf8(c.text)), c.value);
    } else {
      EXPECT_EQ(ErrorOf([&] { TextToDouble(QString::fromUtf8(c.text)); }), c.error);
    }
  }
}

TEST(TextToDouble, FollowsAGermanLocale) {
  LocaleGuard german(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_DOUBLE_EQ(TextToDouble(QStringLiteral("12,5")), 12.5);
  EXPECT_DOUBLE_EQ(TextToDouble(QStringLiteral("1.234,5")), 1234.5);
}

// In a locale with digits of its own, a typed number may use them or ASCII ones, and a number
// the window showed reads back, sign included.
TEST(TextToDouble, ReadsTheLocalesDigitsAndAsciiOnes) {
  LocaleGuard arabic(QLocale(QLocale::Arabic, QLocale::Egypt));
  // U+0660 to U+0669 are the digits 0 to 9, U+066B is the decimal separator and U+066C the
  // grouping one. U+061C is an invisible direction mark that the locale puts before its minus
  // sign, so it has to be accepted on reading. "12.5" fails because the point is not this locale's
  // decimal separator, even with ASCII digits.
  const TextCase cases[] = {
      {"\u0665\u0660\u0660", 500, 0},
      {"500", 500, 0},
      {"\u0661\u0662\u066b\u0665", 12.5, 0},
      {"12\u066b5", 12.5, 0},
      {"\u061c-\u0661\u0662\u066b\u0665", -12.5, 0},
      {"-12\u066b5", -12.5, 0},
      {"\u0661\u066c\u0662\u0663\u0664", 1234, 0},
      {"12.5", 0, errc::TypeMismatch},
      {"\u0665\u0660\u0660x", 0, errc::TypeMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error == 0) {
      EXPECT_DOUBLE_EQ(TextToDouble(QString::fromUtf8(c.text)), c.value);
    } else {
      EXPECT_EQ(ErrorOf([&] { TextToDouble(QString::fromUtf8(c.text)); }), c.error);
    }
  }
  for (const double value : {-12.5, 0.25, 1e-7, 1234567.0, 1e20}) {
    EXPECT_DOUBLE_EQ(TextToDouble(DoubleToText(value)), value) << DoubleToText(value).toStdString();
  }
}

// Every number converted to text takes the locale's digits; the service's digits read as ASCII.
TEST(ToText, WritesNumbersInTheLocalesDigits) {
  LocaleGuard arabic(QLocale(QLocale::Arabic, QLocale::Egypt));
  EXPECT_EQ(DoubleToText(1234.5), QString::fromUtf8("\u0661\u0662\u0663\u0664\u066b\u0665"));
  EXPECT_EQ(DoubleToText(0), QString::fromUtf8("\u0660"));
  EXPECT_EQ(LongToText(-17), QString::fromUtf8("\u061c-\u0661\u0667"));
  EXPECT_EQ(ToText(Variant(std::int16_t{42})), QString::fromUtf8("\u0664\u0662"));
  EXPECT_EQ(ToText(Variant(QStringLiteral("C:1"))), QStringLiteral("C:1"));
  EXPECT_EQ(DigitStringToText(QStringLiteral("1234")), QString::fromUtf8("\u0661\u0662\u0663\u0664"));
  // All or nothing: one character that is no digit leaves the whole text as it was.
  EXPECT_EQ(DigitStringToText(QStringLiteral("12a")), QStringLiteral("12a"));
  EXPECT_DOUBLE_EQ(ToDouble(Variant(QStringLiteral("1536"))), 1536);
  EXPECT_EQ(ToLong(Variant(QStringLiteral("-51"))), -51);
}

// Rounding to fifteen digits hides binary noise: 0.1 + 0.2 is stored as about 0.30000000000000004
// and shows as "0.3". Negative zero loses its sign.
TEST(DoubleToText, GivesTheShortestTextUpToFifteenDigits) {
  const std::pair<double, const char*> cases[] = {
      {500, "500"},
      {12.5, "12.5"},
      {0, "0"},
      {-0.0, "0"},
      {-7.25, "-7.25"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345.0, "123456789012345"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(DoubleToText(value), QString::fromUtf8(text)) << value;
}

TEST(DoubleToText, UsesTheUsersDecimalSeparatorWithoutGrouping) {
  LocaleGuard german(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(DoubleToText(1.5), QStringLiteral("1,5"));
  EXPECT_EQ(DoubleToText(1234567), QStringLiteral("1234567"));
}

TEST(ToLong, RoundsHalfToEvenAndFailsOutOfRange) {
  // A tie goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Numeric text takes the same
  // path, outer spaces ignored.
  const std::pair<Variant, std::int32_t> good[] = {
      {Variant(2.5), 2},
      {Variant(3.5), 4},
      {Variant(-2.5), -2},
      {Variant(2.6), 3},
      {Variant(QStringLiteral("3")), 3},
      {Variant(QStringLiteral(" 42 ")), 42},
      {Variant(QStringLiteral("2.5")), 2},
      {Variant(std::int16_t{-7}), -7},
      {Variant(std::int32_t{2147483647}), 2147483647},
      {Variant(-2147483648.0), -2147483647 - 1},
  };
  for (const auto& [v, expected] : good) EXPECT_EQ(ToLong(v), expected);
  // The range check comes after rounding: the tie goes to the even 2147483648, one past the
  // largest Long.
  EXPECT_EQ(ErrorOf([] { ToLong(Variant(2147483647.5)); }), errc::Overflow);
  EXPECT_EQ(ErrorOf([] { ToLong(Variant(QStringLiteral("99999999999"))); }), errc::Overflow);
  EXPECT_EQ(ErrorOf([] { ToLong(Variant::null()); }), errc::InvalidUseOfNull);
  EXPECT_EQ(ErrorOf([] { ToLong(Variant(QStringLiteral("x"))); }), errc::TypeMismatch);
}

TEST(ToDouble, ReadsServiceDigitsWhateverTheLocale) {
  LocaleGuard german(QLocale(QLocale::German, QLocale::Germany));
  // Digits as the service delivers 64-bit counters: never read with the locale's grouping.
  EXPECT_DOUBLE_EQ(ToDouble(Variant(QStringLiteral("1536"))), 1536);
  // The largest unsigned 64-bit value has more digits than a double holds; both sides round to
  // 2^64, so they still match.
  EXPECT_DOUBLE_EQ(ToDouble(Variant(QStringLiteral("18446744073709551615"))), 18446744073709551615.0);
  // Text that is not in the service's form is still read by the locale, here with a decimal comma.
  EXPECT_DOUBLE_EQ(ToDouble(Variant(QStringLiteral("12,5"))), 12.5);
}

TEST(ToText, ConvertsEveryKindButNull) {
  EXPECT_EQ(ToText(Variant(std::int32_t{-12})), QStringLiteral("-12"));
  EXPECT_EQ(ToText(Variant(12.5)), QStringLiteral("12.5"));
  EXPECT_EQ(ToText(Variant(QStringLiteral("C:"))), QStringLiteral("C:"));
  // An empty Variant is not Null: it converts to empty text, while Null raises an error.
  EXPECT_EQ(ToText(Variant()), QString());
  EXPECT_EQ(ErrorOf([] { ToText(Variant::null()); }), errc::InvalidUseOfNull);
}

TEST(Divide, GivesADoubleAndFailsOnZeroAndOverflow) {
  const Variant k1024(std::int16_t{1024});
  EXPECT_DOUBLE_EQ(Divide(Variant(QStringLiteral("4096")), k1024), 4);
  // Fractions are kept: 1536 / 1024 is 1.5, not 1.
  EXPECT_DOUBLE_EQ(Divide(Variant(QStringLiteral("1536")), k1024), 1.5);
  EXPECT_EQ(ErrorOf([] { Divide(Variant(1.0), Variant(std::int16_t{0})); }), errc::DivisionByZero);
  // Zero divided by zero reports Overflow; DivisionByZero is for a nonzero dividend.
  EXPECT_EQ(ErrorOf([] { Divide(Variant(0.0), Variant(std::int16_t{0})); }), errc::Overflow);
  EXPECT_EQ(ErrorOf([] { Divide(Variant(1e308), Variant(1e-10)); }), errc::Overflow);
  EXPECT_EQ(ErrorOf([&] { Divide(Variant::null(), k1024); }), errc::InvalidUseOfNull);
}

TEST(Multiply, FailsOnOverflow) {
  EXPECT_DOUBLE_EQ(Multiply(500, 1048576), 524288000);
  // 1.8e302 * 1048576 is about 1.887e308, just above the largest double, about 1.798e308.
  EXPECT_EQ(ErrorOf([] { Multiply(1.8e302, 1048576); }), errc::Overflow);
}

// A negative number shows its 32-bit two's complement pattern, which is how ListingFailureText
// gets the familiar 8004xxxx form from a signed result code.
TEST(Hex, TakesTheValueAsUnsigned) {
  EXPECT_EQ(Hex(-1), QStringLiteral("FFFFFFFF"));
  EXPECT_EQ(Hex(255), QStringLiteral("FF"));
  EXPECT_EQ(Hex(0), QStringLiteral("0"));
  EXPECT_EQ(Hex(static_cast<std::int32_t>(0x80041001u)), QStringLiteral("80041001"));
}

TEST(VariantKind, NullHasKindCodeOne) {
  EXPECT_EQ(Variant::null().kindCode(), 1);
  EXPECT_TRUE(Variant::null().isNull());
  EXPECT_FALSE(Variant().isNull());
  EXPECT_EQ(Variant(std::int16_t{1}).kind(), VariantKind::Integer);
  EXPECT_EQ(Variant(std::int32_t{1}).kind(), VariantKind::Long);
  EXPECT_EQ(Variant(1.0).kind(), VariantKind::Double);
  // A string literal must become Text and not slip into a numeric kind through a pointer
  // conversion.
  EXPECT_EQ(Variant("a").kind(), VariantKind::Text);
}

}  // namespace
}  // namespace kestrow
