#pragma once
// The query language of ExecQuery:
//   SELECT * | prop [, prop ...] FROM class [WHERE condition]
// Conditions: =, <>, !=, <, >, <=, >=, LIKE (% and _), IS [NOT] NULL, AND, OR, NOT, parentheses;
// strings in single or double quotes, numbers, TRUE, FALSE. Keywords, classes and properties
// match without regard to case. The condition is evaluated left to right with short-circuit, so
// properties to the right of a decided AND or OR are never read.

#include "management/class_provider.h"
#include "management/swbem_object.h"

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
  // The result object: the selected properties and the class's key, nothing more.
  virtual SWbemObjectPtr Project(const SWbemObjectPtr& object) const = 0;
};

// Parses and checks the text against the registry's classes. Raises E_INVALID_CLASS for an
// unknown class and E_INVALID_QUERY for a syntax error or an unknown property, the description
// naming what is wrong and where (the character offset).
std::unique_ptr<CompiledQuery> CompileWql(const QString& text, const ProviderRegistry& providers);

}  // namespace kestrow::wbem
