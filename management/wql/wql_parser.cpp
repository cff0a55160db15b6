/*
 * Turns query text into a ParsedQuery by recursive descent with one token of lookahead. Parse
 * checks the length, then Parser pulls tokens from the Lexer as it goes: Query reads the select
 * list, the class name and the optional condition. A condition passes through Or, And, Not and
 * Predicate, each binding tighter than the one before, and Not returns to Or for parentheses. Each
 * reading method leaves current_ on the first token it did not use, which is how its caller
 * decides what follows. Errors leave through RaiseInvalidQuery, so no partial result is returned.
 */
#include "management/wql/wql_parser.h"

#include "management/wql/wql_error.h"

#include <array>

namespace kestrow::wbem::wql {
namespace {

// Name and ReadOperand refuse these words as names through IsKeyword. IsWord does not look here,
// so a new keyword needs an entry as well as its own IsWord test.
constexpr std::array kKeywords = {u"SELECT", u"FROM", u"WHERE", u"AND",  u"OR",   u"NOT",
                                  u"LIKE",   u"IS",   u"NULL",  u"TRUE", u"FALSE"};

bool IsKeyword(const Token& token) {
  if (token.kind != TokenKind::Word) return false;
  for (const char16_t* k : kKeywords) {
    if (token.text.compare(QStringView(k), Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

class Parser {
 public:
  explicit Parser(const QString& text) : lexer_(text), current_(lexer_.Next()) {}

  ParsedQuery Query() {
    ParsedQuery query;
    // Text made only of spaces ends up here too, and gets this message rather than a complaint
    // about a missing "SELECT".
    if (Peek().kind == TokenKind::End) RaiseInvalidQuery(QStringLiteral("the query is empty"));
    Expect(u"SELECT", QStringLiteral("\"SELECT\" at the start of the query"));
    if (Peek().kind == TokenKind::Star) {
      query.selectAll = true;
      Advance();
    } else {
      query.properties.push_back(Name(QStringLiteral("a property name or \"*\" after \"SELECT\"")));
      while (Peek().kind == TokenKind::Comma) {
        Advance();
        query.properties.push_back(Name(QStringLiteral("a property name after \",\"")));
      }
    }
    Expect(u"FROM", query.selectAll ? QStringLiteral("\"FROM\" after \"*\"")
                                    : QStringLiteral("\",\" or \"FROM\" after the property name"));
    query.className = Name(QStringLiteral("a class name after \"FROM\""));
    if (IsWord(u"WHERE")) {
      Advance();
      query.where = Or(0);
    }
    // Or stops at the first token it cannot use: in "a = 1 b" it returns with "b" current. Without
    // this test the rest of the text would be dropped silently.
    if (Peek().kind != TokenKind::End) {
      Unexpected(query.where ? QStringLiteral("\"AND\", \"OR\" or the end of the query")
                             : QStringLiteral("\"WHERE\" or the end of the query after the class name"));
    }
    return query;
  }

 private:
  const Token& Peek() const { return current_; }
  // Reads one token ahead, so a malformed token raises while the one before it is being consumed.
  const Token& Advance() {
    // The token returned stays valid until the next call.
    previous_ = std::move(current_);
    current_ = lexer_.Next();
    return previous_;
  }
  bool IsWord(const char16_t* keyword) const {
    return Peek().kind == TokenKind::Word && Peek().text.compare(QStringView(keyword), Qt::CaseInsensitive) == 0;
  }

  // Being noreturn, it lets callers go on without a return or break after it, as the default cases
  // below do.
  [[noreturn]] void Unexpected(const QString& expected) const {
    RaiseInvalidQuery(QStringLiteral("unexpected %1 at position %2; expected %3")
                          .arg(Describe(Peek()), QString::number(Peek().position), expected));
  }

  void Expect(const char16_t* keyword, const QString& expected) {
    if (!IsWord(keyword)) Unexpected(expected);
    Advance();
  }

  ParsedName Name(const QString& expected) {
    if (Peek().kind != TokenKind::Word || IsKeyword(Peek())) Unexpected(expected);
    const Token& token = Advance();
    return {token.text, token.position};
  }

  // `position`: of the "(" or "NOT" that opens the level.
  static void Nest(int depth, int position) {
    // The outermost level counts as 1, so 100 levels pass and the 101st raises. Callers check
    // before they recurse, which is what keeps the stack bounded.
    if (depth > kMaxNesting) {
      RaiseInvalidQuery(QStringLiteral("the condition nests more than %1 levels of parentheses and NOT, at position %2")
                            .arg(QString::number(kMaxNesting), QString::number(position)));
    }
  }

  // A lone operand is returned as it is, so an Or node has at least two children. "a=1 OR b=2 OR
  // c=3" gives one node with three children, not a chain; "a=1 OR b=2 AND c=3" gives an Or whose
  // second child is an And.
  std::unique_ptr<Condition> Or(int depth) {
    std::unique_ptr<Condition> first = And(depth);
    if (!IsWord(u"OR")) return first;
    auto node = std::make_unique<Condition>();
    node->kind = Condition::Or;
    // Taken while the first "OR" is still the current token; later ones leave no position of their
    // own.
    node->position = Peek().position;
    node->children.push_back(std::move(first));
    while (IsWord(u"OR")) {
      Advance();
      node->children.push_back(And(depth));
    }
    return node;
  }

  std::unique_ptr<Condition> And(int depth) {
    std::unique_ptr<Condition> first = Not(depth);
    if (!IsWord(u"AND")) return first;
    auto node = std::make_unique<Condition>();
    node->kind = Condition::And;
    node->position = Peek().position;
    node->children.push_back(std::move(first));
    while (IsWord(u"AND")) {
      Advance();
      node->children.push_back(Not(depth));
    }
    return node;
  }

  // Binds tighter than AND: "NOT a=1 AND b=2" negates only the first comparison. "NOT" and "("
  // draw on the same depth count, so "NOT (" uses two levels.
  std::unique_ptr<Condition> Not(int depth) {
    if (IsWord(u"NOT")) {
      auto node = std::make_unique<Condition>();
      node->kind = Condition::Not;
      node->position = Advance().position;
      Nest(depth + 1, node->position);
      node->children.push_back(Not(depth + 1));
      return node;
    }
    if (Peek().kind == TokenKind::LeftParen) {
      Nest(depth + 1, Advance().position);
      std::unique_ptr<Condition> inner = Or(depth + 1);
      if (Peek().kind != TokenKind::RightParen) Unexpected(QStringLiteral("\")\", \"AND\" or \"OR\""));
      Advance();
      // Parentheses leave no node of their own; they show only in the shape of the tree.
      return inner;
    }
    return Predicate();
  }

  Operand ReadOperand(const QString& expected) {
    const Token& token = Peek();
    // Copied before Advance, because `token` refers to current_, which Advance refills with the
    // next token.
    Operand operand{Operand::Null, token.text, token.position};
    switch (token.kind) {
      case TokenKind::String: operand.kind = Operand::String; break;
      case TokenKind::Number: operand.kind = Operand::Number; break;
      case TokenKind::Word:
        if (IsWord(u"TRUE")) {
          operand.kind = Operand::True;
        } else if (IsWord(u"FALSE")) {
          operand.kind = Operand::False;
        } else if (IsWord(u"NULL")) {
          operand.kind = Operand::Null;
        } else if (!IsKeyword(token)) {
          operand.kind = Operand::Name;
        } else {
          Unexpected(expected);
        }
        break;
      default: Unexpected(expected);
    }
    Advance();
    return operand;
  }

  // Reads the left operand first and lets the token after it choose the form. The operand may be
  // of any kind, so "5 = Size" parses just as "Size = 5" does.
  std::unique_ptr<Condition> Predicate() {
    auto node = std::make_unique<Condition>();
    node->left = ReadOperand(QStringLiteral("a property, a value, \"NOT\" or \"(\""));
    // For "IS NOT NULL" this is the place of "IS", for "NOT LIKE" that of "NOT".
    node->position = Peek().position;
    if (IsWord(u"IS")) {
      Advance();
      node->kind = Condition::IsNull;
      if (IsWord(u"NOT")) {
        Advance();
        node->negated = true;
      }
      if (!IsWord(u"NULL"))
        Unexpected(node->negated ? QStringLiteral("\"NULL\" after \"IS NOT\"")
                                 : QStringLiteral("\"NULL\" or \"NOT NULL\" after \"IS\""));
      Advance();
      return node;
    }
    // After an operand, "NOT" can only begin "NOT LIKE"; a negated comparison has its "NOT" in
    // front.
    if (IsWord(u"NOT") || IsWord(u"LIKE")) {
      node->kind = Condition::Like;
      if (IsWord(u"NOT")) {
        Advance();
        node->negated = true;
        if (!IsWord(u"LIKE")) Unexpected(QStringLiteral("\"LIKE\" after \"NOT\""));
      }
      Advance();
      // ReadOperand would accept other operands too, so the kind is tested first; its own message
      // is then never needed and can be empty.
      if (Peek().kind != TokenKind::String) Unexpected(QStringLiteral("a quoted pattern after \"LIKE\""));
      node->right = ReadOperand(QString());
      return node;
    }
    node->kind = Condition::Compare;
    switch (Peek().kind) {
      case TokenKind::Equal: node->op = CompareOp::Equal; break;
      case TokenKind::NotEqual: node->op = CompareOp::NotEqual; break;
      case TokenKind::Less: node->op = CompareOp::Less; break;
      case TokenKind::Greater: node->op = CompareOp::Greater; break;
      case TokenKind::LessEqual: node->op = CompareOp::LessEqual; break;
      case TokenKind::GreaterEqual: node->op = CompareOp::GreaterEqual; break;
      default:
        Unexpected(QStringLiteral("a comparison (=, <>, !=, <, >, <=, >=), \"IS\" or \"LIKE\" after %1")
                       .arg(Quote(node->left.text)));
    }
    Advance();
    node->right = ReadOperand(QStringLiteral("a property or a value after the comparison"));
    return node;
  }

  // Must stay declared before current_: members are initialized in this order, and current_ takes
  // its first token from the lexer.
  Lexer lexer_;
  Token current_;
  Token previous_{TokenKind::End, {}, 0};
};

}  // namespace

ParsedQuery Parse(const QString& text) {
  // Counts UTF-16 units; a text of exactly kMaxQueryLength is still accepted.
  if (text.size() > kMaxQueryLength) {
    RaiseInvalidQuery(QStringLiteral("the query is %1 characters long; at most %2 are accepted")
                          .arg(QString::number(text.size()), QString::number(kMaxQueryLength)));
  }
  return Parser(text).Query();
}

}  // namespace kestrow::wbem::wql
