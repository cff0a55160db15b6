/*
 * Raises the two kinds of query failure with a fixed prefix and renders offending text so that it
 * stays short and printable.
 */
#include "management/wql/wql_error.h"

#include "app/runtime/errors.h"
#include "management/object_model/result_codes.h"

namespace kestrow::wbem::wql {

void RaiseInvalidQuery(const QString& what) { Raise(E_INVALID_QUERY, QStringLiteral("Invalid query: ") + what); }

void RaiseInvalidClass(const QString& what) { Raise(E_INVALID_CLASS, QStringLiteral("Invalid class: ") + what); }

QString Quote(QStringView text) {
  constexpr qsizetype kMaxShown = 40;
  QString shown;
  for (qsizetype i = 0; i < text.size() && i < kMaxShown; ++i) {
    const QChar c = text[i];
    // Each UTF-16 unit is judged alone, so a character outside the basic plane appears as two
    // codes: U+1F600 becomes U+D83DU+DE00.
    if (c.isPrint() && !c.isSurrogate()) {
      shown += c;
    } else {
      shown += QStringLiteral("U+") + QString::number(c.unicode(), 16).rightJustified(4, QLatin1Char('0')).toUpper();
    }
  }
  if (text.size() > kMaxShown) shown += QStringLiteral("...");
  return QLatin1Char('"') + shown + QLatin1Char('"');
}

}  // namespace kestrow::wbem::wql
