#include "app/number_format.h"

#include "app/ascii.h"
#include "app/errors.h"

#include <QRegularExpression>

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

// Rounds a plain decimal text (digits, optional point) half away from zero to `decimals` places.
QString RoundDecimalText(const QString& digits, int decimals) {
  const qsizetype point = digits.indexOf(u'.');
  QString intPart = point < 0 ? digits : digits.left(point);
  QString frac = point < 0 ? QString() : digits.mid(point + 1);
  const bool up = frac.size() > decimals && frac[decimals] >= u'5';
  frac = frac.left(decimals).leftJustified(decimals, u'0');
  QString all = intPart + frac;
  if (up) {
    qsizetype i = all.size() - 1;
    for (; i >= 0; --i) {
      if (all[i] == u'9') {
        all[i] = u'0';
      } else {
        all[i] = QChar(all[i].unicode() + 1);
        break;
      }
    }
    if (i < 0) all.prepend(u'1');
  }
  const qsizetype intLen = all.size() - decimals;
  return decimals > 0 ? all.left(intLen) + u'.' + all.mid(intLen) : all;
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
  // The exact binary value, far enough past the last decimal that rounding sees every tie.
  const QString exact = QString::number(std::fabs(value), 'f', p.maxDecimals + 30);
  const QString rounded = RoundDecimalText(exact, p.maxDecimals);
  const qsizetype point = rounded.indexOf(u'.');
  QString intDigits = point < 0 ? rounded : rounded.left(point);
  QString frac = point < 0 ? QString() : rounded.mid(point + 1);

  while (frac.size() > p.minDecimals && frac.endsWith(u'0')) frac.chop(1);
  while (intDigits.size() > p.minIntegerDigits && intDigits.startsWith(u'0')) intDigits.remove(0, 1);
  while (intDigits.size() < p.minIntegerDigits) intDigits.prepend(u'0');

  const bool isZero = !(intDigits + frac).contains(QRegularExpression(QStringLiteral("[1-9]")));
  // Written the C way first, then given the locale's digits and separators in one step.
  QString grouped;
  if (p.grouped) {
    for (qsizetype i = 0; i < intDigits.size(); ++i) {
      if (i > 0 && (intDigits.size() - i) % 3 == 0) grouped += u',';
      grouped += intDigits[i];
    }
  } else {
    grouped = intDigits;
  }
  QString text = grouped;
  if (!frac.isEmpty()) text += u'.' + frac;
  if (value < 0 && !isZero) text.prepend(u'-');
  return LocalizeNumber(text, locale);
}

}  // namespace kestrow
