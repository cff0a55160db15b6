#pragma once
// The syntax of a query, checked but not yet tied to any class:
//
//   query      := SELECT ( "*" | name { "," name } ) FROM name [ WHERE condition ]
//   condition  := and { OR and }
//   and        := not { AND not }
//   not        := NOT not | "(" condition ")" | predicate
//   predicate  := operand ( compare operand | IS [NOT] NULL | [NOT] LIKE string )
//   operand    := name | string | number | TRUE | FALSE | NULL
//   compare    := "=" | "<>" | "!=" | "<" | ">" | "<=" | ">="
//
// Keywords are reserved and match without regard to case. Parentheses and NOT nest at most
// kMaxNesting deep, so no input can exhaust the stack here or in the stages after; chains of AND
// and OR are kept flat for the same reason. Syntax errors raise E_INVALID_QUERY naming the token
// found, what was expected and the position. A text longer than kMaxQueryLength characters is
// refused before it is read, which bounds the memory and time any one query can take.

#include "management/wql/wql_lexer.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kestrow::wbem::wql {

inline constexpr int kMaxNesting = 100;
inline constexpr qsizetype kMaxQueryLength = 1 << 20;

enum class CompareOp { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual };

struct Operand {
  enum Kind { Name, String, Number, True, False, Null } kind;
  QString text;  // the name, the string's value or the number as written
  int position;
};

struct Condition {
  enum Kind { And, Or, Not, Compare, IsNull, Like } kind;
  std::vector<std::unique_ptr<Condition>> children;  // And, Or (two or more), Not (one)
  Operand left{Operand::Null, {}, 0};                // Compare; IsNull and Like: the property
  Operand right{Operand::Null, {}, 0};               // Compare; Like: the pattern
  CompareOp op = CompareOp::Equal;                   // Compare
  bool negated = false;                              // IS NOT NULL, NOT LIKE
  int position = 0;                                  // of the operator or keyword
};

struct ParsedName {
  QString name;
  int position;
};

struct ParsedQuery {
  bool selectAll = false;
  std::vector<ParsedName> properties;  // the select list, when not "*"
  ParsedName className;
  std::unique_ptr<Condition> where;  // null without WHERE
};

ParsedQuery Parse(const QString& text);

}  // namespace kestrow::wbem::wql
