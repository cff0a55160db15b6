#pragma once
// The query language of ExecQuery:
//   SELECT * | prop [, prop ...] FROM class [WHERE condition]
// Conditions: =, <>, !=, <, >, <=, >=, [NOT] LIKE (% _ [abc] [a-z] [^a]), IS [NOT] NULL, AND, OR,
// NOT, parentheses; strings in single or double quotes (with \\, \' and \" escapes), numbers
// (12, -1.5, 2e9), TRUE, FALSE. Keywords, classes and properties match without regard to case.
// The condition is evaluated left to right with short-circuit, so properties to the right of a
// decided AND or OR are never read; a Null value makes a comparison unknown, and only a true
// condition selects an object. The pieces: wql_lexer (tokens), wql_parser (syntax), wql_binder
// (names and types against the class), wql_condition (evaluation), wql_decimal (exact numbers),
// wql_like (patterns), wql_error (descriptions).

#include "management/object_model/class_provider.h"
#include "management/object_model/swbem_object.h"

#include <QString>

#include <memory>
#include <vector>

namespace kestrow::wbem {

class CompiledQuery {
 public:
  virtual ~CompiledQuery() = default;
  // The provider of the FROM class.
  virtual const ClassProviderPtr& provider() const = 0;
  // Evaluates the WHERE condition on one instance (true when there is none). Property reads may
  // raise the provider's failures.
  virtual bool Matches(const SWbemObject& object) const = 0;
  // The result object: the selected properties and the class's key, nothing more; reading any
  // other property from it fails with E_NOT_FOUND. For SELECT * the object itself.
  virtual SWbemObjectPtr Project(const SWbemObjectPtr& object) const = 0;
};

// Parses and checks the text against the registry's classes. Raises E_INVALID_CLASS for an
// unknown class and E_INVALID_QUERY for a syntax error, an unknown property, a property compared
// with a value of another type, nesting deeper than 100 or a text over a megabyte; the
// description names the offending token and its position (1 for the first character). The whole
// text is parsed before names are looked up, so a syntax error is reported first. Total: any text
// gives a query or one of these two failures.
std::unique_ptr<CompiledQuery> CompileWql(const QString& text, const ProviderRegistry& providers);

}  // namespace kestrow::wbem
