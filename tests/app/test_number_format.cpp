#include "app/runtime/errors.h"
#include "app/runtime/number_format.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// The 0 after the point always gives a digit and the # only a digit that isn't zero, so 1 shows as
// "1.0" and 117.7375 as "117.74". The commas ask for grouping.
const QString kPattern = QStringLiteral("###,###,###,##0.0#");

TEST(Format, DiskPatternCases) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  // Rounding comes before the optional digit is dropped and before grouping: 0.999 becomes 1.00
  // and then "1.0", and 999.996 carries into a fourth digit and gains a separator.
  const std::pair<double, const char*> cases[] = {
      {117.7375, "117.74"},
      {1, "1.0"},
      {0, "0.0"},
      {0.5, "0.5"},
      {0.999, "1.0"},
      {1234.5, "1,234.5"},
      {2048, "2,048.0"},
      {0.125, "0.13"},  // a tie rounds away from zero
      {0.004, "0.0"},
      {999.996, "1,000.0"},
      {123456789012.5, "123,456,789,012.5"},
      {-1234.5, "-1,234.5"},
      {-0.001, "0.0"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(Format(value, kPattern, english), QString::fromUtf8(text)) << value;
  }
}

// The disk pattern is Qt's two decimals with one trailing zero dropped, in every locale, the C
// locale's grouping included; a value that rounds to zero shows no sign.
TEST(Format, DiskPatternIsQtsTwoDecimalsWithOneTrailingZeroDropped) {
  for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                                QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Persian, QLocale::Iran)}) {
    // Arabic and Persian write their own zero, so a test for an ASCII '0' would not find the
    // trailing one. Its size is used below because the digit is a string.
    const QString zero = locale.zeroDigit();
    // 0.125 and 0.375 are exact ties in binary. 2.675 and 0.045 have no exact binary form, so the
    // way they round is taken from Qt's conversion.
    for (double value : {0.125, 0.375, 2.5, 2.675, 0.045, -0.0, -2.5, 1e20, 999.995}) {
      QString expected = locale.toString(value, 'f', 2);
      // Drops at most one zero: 2.5 goes from "2.50" to "2.5", while 0.125 stays "0.13". One
      // decimal is always left.
      if (expected.endsWith(zero)) expected.chop(zero.size());
      EXPECT_EQ(Format(value, kPattern, locale), expected) << value << " in " << locale.name().toStdString();
    }
    // The expected text is built from 0.0 and not from the value, so it can't carry the minus sign
    // of -0.001.
    EXPECT_EQ(Format(-0.001, kPattern, locale), locale.toString(0.0, 'f', 1)) << locale.name().toStdString();
  }
  EXPECT_EQ(Format(1234567.891, kPattern, QLocale::c()), QStringLiteral("1,234,567.89"));
  // Without a comma in the pattern the digits are not grouped.
  EXPECT_EQ(Format(1234.5, QStringLiteral("0.0"), QLocale::c()), QStringLiteral("1234.5"));
  // A # before the point gives no digit for a zero whole part, so there is no leading zero.
  EXPECT_EQ(Format(0.5, QStringLiteral("#.##"), QLocale::c()), QStringLiteral(".5"));
  // Each 0 before the point is a digit that must appear, so 7 is padded to three. The tie 7.25
  // rounds away from zero to 7.3.
  EXPECT_EQ(Format(7.25, QStringLiteral("000.0"), QLocale::c()), QStringLiteral("007.3"));
}

// Patterns other than the disk report's: optional digits, and a required one after an optional
// one, go when they are zeros, and so does a point with no digit after it.
TEST(Format, OtherPatternCases) {
  const struct {
    const char* pattern;
    double value;
    const char* text;
  } cases[] = {
      {"0.#0", 1, "1"},     {"0.#0", 1.5, "1.5"},   {"0.#0", 1.25, "1.25"},
      {"#.##", 1, "1"},     {"#.##", 0.5, ".5"},    {"#.##", 12.345, "12.35"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.value, QString::fromLatin1(c.pattern), QLocale::c()), QString::fromLatin1(c.text))
        << c.value << " as " << c.pattern;
  }
}

TEST(Format, UsesTheLocalesSeparators) {
  const QLocale german(QLocale::German, QLocale::Germany);
  EXPECT_EQ(Format(1234.5, kPattern, german), QStringLiteral("1.234,5"));
  EXPECT_EQ(Format(117.7375, kPattern, german), QStringLiteral("117,74"));
}

// Digits too: ar_EG and fa_IR write their own, with their own separators and signs.
TEST(Format, UsesTheLocalesDigits) {
  const QLocale arabic(QLocale::Arabic, QLocale::Egypt);
  const QLocale persian(QLocale::Persian, QLocale::Iran);
  EXPECT_EQ(Format(1234.5, kPattern, arabic), QString::fromUtf8("\u0661\u066c\u0662\u0663\u0664\u066b\u0665"));
  // The text starts with U+061C, an invisible direction mark that belongs to the locale's minus
  // sign; a comparison without it fails.
  EXPECT_EQ(Format(-0.5, kPattern, arabic), QString::fromUtf8("\u061c-\u0660\u066b\u0665"));
  EXPECT_EQ(Format(1234.5, kPattern, persian), QString::fromUtf8("\u06f1\u066c\u06f2\u06f3\u06f4\u066b\u06f5"));
}

// What LocalizeNumber writes, DelocalizeDigitsAndSigns gives back with ASCII digits and signs and
// the locale's separators.
TEST(LocalizeNumber, AndBackInEachLocale) {
  // Reading back restores digits, signs and the exponent's "e" but keeps the locale's separators,
  // so the German text returns as "-1234,5e+20" and is not yet plain C number text.
  struct Case {
    QLocale locale;
    const char* shown;     // "-1234.5e+20" and "1,234.5" as the locale writes them
    const char* grouped;
    const char* back;        // the first read back
    const char* separators;  // the second read back
  };
  // The exponent differs by locale as well: English and German use a capital E, while Persian
  // writes it out as a multiplication sign, ten and a caret. All of them read back as a small "e".
  const Case cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "-1234.5E+20", "1,234.5", "-1234.5e+20", "1,234.5"},
      {QLocale(QLocale::German, QLocale::Germany), "-1234,5E+20", "1.234,5", "-1234,5e+20", "1.234,5"},
      {QLocale(QLocale::Arabic, QLocale::Egypt),
       "\u061c-\u0661\u0662\u0663\u0664\u066b\u0665\u0627\u0633\u061c+\u0662\u0660",
       "\u0661\u066c\u0662\u0663\u0664\u066b\u0665", "-1234\u066b5e+20", "1\u066c234\u066b5"},
      {QLocale(QLocale::Persian, QLocale::Iran),
       "\u200e\u2212\u06f1\u06f2\u06f3\u06f4\u066b\u06f5\u00d7\u06f1\u06f0^\u200e+\u06f2\u06f0",
       "\u06f1\u066c\u06f2\u06f3\u06f4\u066b\u06f5", "-1234\u066b5e+20", "1\u066c234\u066b5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.name().toStdString());
    const QString shown = LocalizeNumber(u"-1234.5e+20", c.locale);
    EXPECT_EQ(shown, QString::fromUtf8(c.shown));
    EXPECT_EQ(LocalizeNumber(u"1,234.5", c.locale), QString::fromUtf8(c.grouped));
    // Reads back what LocalizeNumber really returned, so the two functions are tested as a pair.
    EXPECT_EQ(DelocalizeDigitsAndSigns(shown, c.locale), QString::fromUtf8(c.back));
    EXPECT_EQ(DelocalizeDigitsAndSigns(QString::fromUtf8(c.grouped), c.locale), QString::fromUtf8(c.separators));
  }
}

TEST(Format, HugeValuesKeepEveryDigit) {
  // A double can't hold 2^64-1 and rounds it to 2^64. Divided by 2^20 that is exactly 2^44, or
  // 17,592,186,044,416, so every digit can be checked.
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  // 2^64-1 bytes in megabytes.
  EXPECT_EQ(Format(18446744073709551615.0 / 1048576, kPattern, english), QStringLiteral("17,592,186,044,416.0"));
}

TEST(Format, RefusesAnUnknownPattern) {
  // A pattern without digit places throws and does not come back as literal text.
  EXPECT_THROW(Format(1, QStringLiteral("yyyy-mm-dd")), RuntimeError);
}

}  // namespace
}  // namespace kestrow
