#pragma once
// Ties a parsed condition to a class: resolves property names and checks each comparison's types.
//
// A comparison sets one property against one value, either way round ("DriveType = 3" or
// "3 = DriveType"). What compares with what:
//   text properties      a string; =, <> and the orderings compare without regard to case
//   Int32 and Counter64  a number, or a string that holds one ('3'); compared exactly
//   Boolean properties   TRUE or FALSE, with = and <> only
// LIKE takes a text property and a string pattern; IS [NOT] NULL any property. Everything else
// raises E_INVALID_QUERY: an unknown property, two properties or two values compared, "= NULL"
// (IS NULL is meant), a value of the wrong type, a number too large to read, a bad pattern.

#include "management/object_model/class_schema.h"
#include "management/wql/wql_condition.h"
#include "management/wql/wql_parser.h"

namespace kestrow::wbem::wql {

// The schema index of the property `name`; raises E_INVALID_QUERY when the class has none.
int ResolveProperty(const ClassSchema& schema, const ParsedName& name);

BoundConditionPtr Bind(const Condition& condition, const ClassSchema& schema);

}  // namespace kestrow::wbem::wql
