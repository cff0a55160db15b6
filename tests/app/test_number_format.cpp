#include "app/errors.h"
#include "app/number_format.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

const QString kPattern = QStringLiteral("###,###,###,##0.0#");

TEST(Format, DiskPatternCases) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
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

TEST(Format, UsesTheLocalesSeparators) {
  const QLocale german(QLocale::German, QLocale::Germany);
  EXPECT_EQ(Format(1234.5, kPattern, german), QStringLiteral("1.234,5"));
  EXPECT_EQ(Format(117.7375, kPattern, german), QStringLiteral("117,74"));
}

TEST(Format, HugeValuesKeepEveryDigit) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  // 2^64-1 bytes in megabytes.
  EXPECT_EQ(Format(18446744073709551615.0 / 1048576, kPattern, english), QStringLiteral("17,592,186,044,416.0"));
}

TEST(Format, RefusesAnUnknownPattern) {
  EXPECT_THROW(Format(1, QStringLiteral("yyyy-mm-dd")), RuntimeError);
}

}  // namespace
}  // namespace kestrow
