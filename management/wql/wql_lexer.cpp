/*
 * Splits the query text into tokens, one per call to Next, with i_ marking the first unread
 * character. Next skips white space, looks at up to three characters to pick the token's kind and
 * hands over to Word, Number, String or Simple, which move i_ past what they took. Keywords are
 * not told apart from names here: both come out as Word tokens. Text that forms no token raises,
 * and i_ then stays where the token began.
 */
#include "management/wql/wql_lexer.h"

#include "app/runtime/ascii.h"
#include "management/wql/wql_error.h"

namespace kestrow::wbem::wql {
namespace {

bool IsAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsWordStart(QChar c) { return IsAsciiLetter(c) || c == u'_'; }
bool IsWordPart(QChar c) { return IsWordStart(c) || IsAsciiDigit(c); }
bool IsSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }

int Position(qsizetype index) { return static_cast<int>(index) + 1; }

}  // namespace

Token Lexer::Simple(TokenKind kind, qsizetype length) {
  // The position must be taken before i_ advances.
  Token token{kind, text_.mid(i_, length), Position(i_)};
  i_ += length;
  return token;
}

Token Lexer::Next() {
  while (i_ < size() && IsSpace(at(i_))) ++i_;
  // i_ is not moved, so further calls keep returning End at the same position.
  if (i_ >= size()) return {TokenKind::End, QString(), Position(size())};
  const QChar c = at(i_);
  if (IsWordStart(c)) return Word();
  // The look-aheads here and below can pass the end of the text, so they rely on at() accepting
  // such an index and returning no digit or operator character.
  if (IsAsciiDigit(c) || (c == u'.' && IsAsciiDigit(at(i_ + 1)))) return Number(i_);
  // There is no arithmetic, so a sign directly before a number belongs to it: x=-1 gives x, = and
  // -1, while a sign followed by a space is refused.
  if ((c == u'-' || c == u'+') && (IsAsciiDigit(at(i_ + 1)) || (at(i_ + 1) == u'.' && IsAsciiDigit(at(i_ + 2))))) {
    return Number(i_ + 1);
  }
  switch (c.unicode()) {
    case u'\'':
    case u'"': return String(c);
    case u'*': return Simple(TokenKind::Star, 1);
    case u',': return Simple(TokenKind::Comma, 1);
    case u'(': return Simple(TokenKind::LeftParen, 1);
    case u')': return Simple(TokenKind::RightParen, 1);
    case u'=': return Simple(TokenKind::Equal, 1);
    case u'<':
      if (at(i_ + 1) == u'>') return Simple(TokenKind::NotEqual, 2);
      if (at(i_ + 1) == u'=') return Simple(TokenKind::LessEqual, 2);
      return Simple(TokenKind::Less, 1);
    case u'>':
      if (at(i_ + 1) == u'=') return Simple(TokenKind::GreaterEqual, 2);
      return Simple(TokenKind::Greater, 1);
    case u'!':
      if (at(i_ + 1) == u'=') return Simple(TokenKind::NotEqual, 2);
      break;
    default: break;
  }
  // A surrogate pair is quoted whole rather than cut after its first half.
  RaiseInvalidQuery(QStringLiteral("unexpected character %1 at position %2")
                        .arg(Quote(QStringView(text_).mid(i_, c.isHighSurrogate() ? 2 : 1)),
                             QString::number(Position(i_))));
}

Token Lexer::Word() {
  qsizetype end = i_ + 1;
  while (end < size() && IsWordPart(at(end))) ++end;
  return Simple(TokenKind::Word, end - i_);
}

// `digits` is where the digits start (after a sign, if any).
Token Lexer::Number(qsizetype digits) {
  qsizetype end = digits;
  while (IsAsciiDigit(at(end))) ++end;
  if (at(end) == u'.') {
    ++end;
    while (IsAsciiDigit(at(end))) ++end;
  }
  if (at(end) == u'e' || at(end) == u'E') {
    qsizetype exponent = end + 1;
    if (at(exponent) == u'+' || at(exponent) == u'-') ++exponent;
    // The e is taken only with a digit behind it; in 2e it stays unread and the check below
    // rejects the whole 2e.
    if (IsAsciiDigit(at(exponent))) {
      end = exponent;
      while (IsAsciiDigit(at(end))) ++end;
    }
  }
  // A number must end at a boundary, so 12abc and 1.2.3 are errors instead of splitting into two
  // tokens.
  if (IsWordPart(at(end)) || at(end) == u'.') {
    qsizetype bad = end;
    while (bad < size() && (IsWordPart(at(bad)) || at(bad) == u'.')) ++bad;
    RaiseInvalidQuery(QStringLiteral("malformed number %1 at position %2")
                          .arg(Quote(QStringView(text_).mid(i_, bad - i_)), QString::number(Position(i_))));
  }
  return Simple(TokenKind::Number, end - i_);
}

Token Lexer::String(QChar quote) {
  const qsizetype start = i_;
  QString value;
  qsizetype j = i_ + 1;
  while (true) {
    // A backslash as the last character escapes nothing: the string is still open.
    if (j >= size() || (at(j) == u'\\' && j + 1 >= size())) {
      RaiseInvalidQuery(QStringLiteral("the string starting at position %1 has no closing %2")
                            .arg(QString::number(Position(start)),
                                 quote == u'\'' ? QStringLiteral("'") : QStringLiteral("\"")));
    }
    const QChar c = at(j);
    // A doubled quote is no escape: 'it''s' ends at the second quote and yields two strings, it
    // and s.
    if (c == quote) break;
    if (c == u'\\') {
      const QChar next = at(j + 1);
      if (next != u'\\' && next != u'\'' && next != u'"') {
        RaiseInvalidQuery(QStringLiteral("unknown escape %1 at position %2 (only \\\\, \\' and \\\" are known)")
                              .arg(Quote(QStringView(text_).mid(j, 2)), QString::number(Position(j))));
      }
      value += next;
      j += 2;
      continue;
    }
    value += c;
    ++j;
  }
  i_ = j + 1;
  return {TokenKind::String, std::move(value), Position(start)};
}

QString Describe(const Token& token) {
  switch (token.kind) {
    case TokenKind::End: return QStringLiteral("end of the query");
    // The text shown is the value with its escapes already resolved, not the spelling in the
    // query.
    case TokenKind::String: return QStringLiteral("the string ") + Quote(token.text);
    default: return Quote(token.text);
  }
}

}  // namespace kestrow::wbem::wql
