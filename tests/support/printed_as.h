#pragma once
// Names as a tool on the machine prints them (ps, df) held against names as this program shows
// them (app/runtime/shown_text.h).

#include "app/runtime/shown_text.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <string_view>

namespace kestrow::testing {

// Whether `shown`, a name as this program shows it, is the name that a tool printed as `printed`
// in a UTF-8 locale. Such a tool prints some characters raw that the program escapes (a
// bidirectional formatting character, a backslash; df a byte that is not UTF-8), so its bytes go
// through the program's rule as well; and it prints others as a placeholder, '?' or U+FFFD (a
// control character; ps a byte that is not UTF-8), where the program shows an escape, so each
// placeholder stands for itself or for any one escape.
inline bool ShownAsPrinted(const QString& shown, const QByteArray& printed) {
  const QString expected = ShownText(std::string_view(printed.constData(), static_cast<std::size_t>(printed.size())));
  if (shown == expected) return true;
  static const QString kAnyEscape = QStringLiteral(R"(\\x[0-9A-F]{2}|\\u[0-9A-F]{4})");
  QString pattern;
  qsizetype from = 0;
  for (qsizetype i = 0; i < expected.size(); ++i) {
    if (expected[i] != u'?' && expected[i] != QChar(0xFFFD)) continue;
    pattern += QRegularExpression::escape(expected.mid(from, i - from)) + QStringLiteral("(?:") +
               QRegularExpression::escape(QString(expected[i])) + u'|' + kAnyEscape + u')';
    from = i + 1;
  }
  pattern += QRegularExpression::escape(expected.mid(from));
  return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(shown).hasMatch();
}

}  // namespace kestrow::testing
