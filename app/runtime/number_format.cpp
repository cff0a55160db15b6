#include "app/runtime/number_format.h"

#include "app/runtime/ascii.h"
#include "app/runtime/errors.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace kestrow {
namespace {

struct Pattern {
  int minIntegerDigits = 0;
  bool grouped = false;
  int minDecimals = 0;
  int maxDecimals = 0;
};

Pattern ParsePattern(const QString& pattern) {
  Pattern p;
  bool afterPoint = false;
  for (QChar c : pattern) {
    if (c == u'.') {
      if (afterPoint) break;  // a second point ends the pattern
      afterPoint = true;
    } else if (c == u'0' || c == u'#') {
      if (afterPoint) {
        if (c == u'0' && p.maxDecimals == p.minDecimals) ++p.minDecimals;
        ++p.maxDecimals;
      } else if (c == u'0') {
        ++p.minIntegerDigits;
      }
    } else if (c == u',') {
      if (!afterPoint) p.grouped = true;
    } else {
      Raise(errc::InvalidProcedureCall, QStringLiteral("Invalid procedure call: unsupported format \"%1\"").arg(pattern));
    }
  }
  return p;
}

// The symbols in which a locale writes numbers. Its zero comes first among its digits, and the
// others follow it in order, in every digit system Unicode has.
struct NumberSymbols {
  QLocale locale;
  char32_t zero = U'0';
  QString point, group, minus, plus, exponent;
};

// Looked up once per thread and locale: a process listing converts a few numbers for every row.
const NumberSymbols& SymbolsOf(const QLocale& locale) {
  thread_local std::optional<NumberSymbols> cached;
  if (!cached || !(cached->locale == locale)) {
    const QList<uint> zero = locale.zeroDigit().toUcs4();
    cached = NumberSymbols{locale,
                           zero.isEmpty() ? U'0' : char32_t{zero.front()},
                           locale.decimalPoint(),
                           locale.groupSeparator(),
                           locale.negativeSign(),
                           locale.positiveSign(),
                           locale.exponential()};
  }
  return *cached;
}

void AppendCodePoint(QString& text, char32_t c) {
  if (c < 0x10000) {
    text += QChar(static_cast<char16_t>(c));
  } else {
    text += QString::fromUcs4(&c, 1);
  }
}

}  // namespace

QString LocalizeNumber(QStringView cText, const QLocale& locale) {
  const NumberSymbols& symbols = SymbolsOf(locale);
  QString text;
  text.reserve(cText.size());
  for (const QChar c : cText) {
    if (IsAsciiDigit(c)) {
      AppendCodePoint(text, symbols.zero + (c.unicode() - u'0'));
    } else if (c == u'.') {
      text += symbols.point;
    } else if (c == u',') {
      text += symbols.group;
    } else if (c == u'-') {
      text += symbols.minus;
    } else if (c == u'+') {
      text += symbols.plus;
    } else if (c == u'e' || c == u'E') {
      text += symbols.exponent;
    } else {
      text += c;
    }
  }
  return text;
}

QString DelocalizeDigitsAndSigns(QStringView typed, const QLocale& locale) {
  // The locale's forms, longest first: a sign may carry a direction mark, and an exponent mark may
  // hold digits (fa_IR writes "times ten to the" with two Persian digits).
  const NumberSymbols& symbols = SymbolsOf(locale);
  std::vector<std::pair<QString, QString>> forms = {
      {symbols.minus, QStringLiteral("-")},
      {symbols.plus, QStringLiteral("+")},
      {symbols.exponent, QStringLiteral("e")},
  };
  for (char16_t d = 0; d < 10; ++d) {
    QString digit;
    AppendCodePoint(digit, symbols.zero + d);
    forms.emplace_back(std::move(digit), QString(QChar(static_cast<char16_t>(u'0' + d))));
  }
  std::stable_sort(forms.begin(), forms.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  QString text;
  text.reserve(typed.size());
  qsizetype i = 0;
  while (i < typed.size()) {
    bool matched = false;
    for (const auto& [form, ascii] : forms) {
      if (!form.isEmpty() && typed.mid(i).startsWith(form)) {
        text += ascii;
        i += form.size();
        matched = true;
        break;
      }
    }
    if (!matched) text += typed[i++];
  }
  return text;
}

QString Format(double value, const QString& pattern, const QLocale& locale) {
  const Pattern p = ParsePattern(pattern);
  if (!std::isfinite(value)) Raise(errc::Overflow, QStringLiteral("Overflow"));
  // Qt writes the locale's digits and separators, rounding the exact binary value half away from
  // zero; the pattern decides the grouping and how many digits stay.
  QLocale form = locale;
  form.setNumberOptions(p.grouped ? locale.numberOptions() & ~QLocale::OmitGroupSeparator
                                  : locale.numberOptions() | QLocale::OmitGroupSeparator);
  QString text = form.toString(std::fabs(value), 'f', p.maxDecimals);
  // A value that rounds to zero shows no sign.
  const bool negative = value < 0 && text != form.toString(0.0, 'f', p.maxDecimals);

  const QString zero = form.zeroDigit();
  const QString point = form.decimalPoint();
  if (p.maxDecimals > 0) {
    for (int optional = p.maxDecimals - p.minDecimals; optional > 0 && text.endsWith(zero); --optional) {
      text.chop(zero.size());
    }
    if (text.endsWith(point)) text.chop(point.size());
  }
  // Qt writes at least one digit before the point; the pattern may ask for none or for more.
  const qsizetype integerDigits = [&] {
    const qsizetype at = text.indexOf(point);
    const QString integer = (at < 0 ? text : text.left(at)).remove(form.groupSeparator());
    return integer.size() / std::max<qsizetype>(zero.size(), 1);
  }();
  if (p.minIntegerDigits == 0 && text.startsWith(zero) && integerDigits == 1) {
    text.remove(0, zero.size());
  } else {
    for (qsizetype n = integerDigits; n < p.minIntegerDigits; ++n) text.prepend(zero);
  }
  return negative ? form.negativeSign() + text : text;
}

}  // namespace kestrow
