#pragma once
// Splits a query text into tokens.
//
// Words: a letter or "_" followed by letters, digits and "_" (ASCII only); keywords are words too,
// the parser tells them apart without regard to case. Strings: in single or double quotes, where
// \\, \' and \" stand for the character after the backslash (any other escape is an error).
// Numbers: digits with an optional fraction and exponent (12, 1.5, .5, 2e9), directly preceded
// by an optional sign; they are kept as written and read by the parser. Operators: = <> != < >
// <= >=, and the punctuation * , ( ). Spaces, tabs and line breaks separate tokens. Any other
// character, an unterminated string or a malformed number raises E_INVALID_QUERY.

#include <QString>

namespace kestrow::wbem::wql {

enum class TokenKind {
  Word,
  String,
  Number,
  Star,
  Comma,
  LeftParen,
  RightParen,
  Equal,         // =
  NotEqual,      // <> or !=
  Less,          // <
  Greater,       // >
  LessEqual,     // <=
  GreaterEqual,  // >=
  End,           // after the last token
};

struct Token {
  TokenKind kind;
  QString text;  // as written; for a String, its value without quotes and escapes
  int position;  // 1-based position of its first character
};

// Reads the tokens of a text one at a time, so a long text never becomes a long token list.
class Lexer {
 public:
  explicit Lexer(const QString& text) : text_(text) {}  // `text` must outlive the lexer

  // The next token; End at the end of the text, and again on every call after.
  Token Next();

 private:
  qsizetype size() const { return text_.size(); }
  QChar at(qsizetype i) const { return i < size() ? text_[i] : QChar(); }
  Token Simple(TokenKind kind, qsizetype length);
  Token Word();
  Token Number(qsizetype digits);
  Token String(QChar quote);

  const QString& text_;
  qsizetype i_ = 0;
};

// How a token appears in an error description: the quoted source text, or "end of the query".
QString Describe(const Token& token);

}  // namespace kestrow::wbem::wql
