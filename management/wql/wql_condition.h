#pragma once
// A WHERE condition tied to one class: a tree of tests on property values, evaluated on one
// object at a time.
//
// Three-valued: a test on a Null (or never assigned) value is Unknown, except IS [NOT] NULL.
// NOT Unknown is Unknown; AND is False as soon as one part is False, OR True as soon as one part
// is True, else either is Unknown if a part is. The parts are evaluated left to right and
// evaluation stops once the outcome is decided, so the properties of the remaining parts are never
// read. A value of an unexpected kind (text where a number belongs, say) compares as Unknown.
// Evaluation is const and keeps no state: one tree may serve several threads at once.

#include "management/object_model/swbem_object.h"
#include "management/wql/wql_decimal.h"
#include "management/wql/wql_like.h"
#include "management/wql/wql_parser.h"

#include <QString>

#include <memory>
#include <vector>

namespace kestrow::wbem::wql {

enum class Truth { False, True, Unknown };

class BoundCondition {
 public:
  virtual ~BoundCondition() = default;
  // Property reads may raise the provider's failures; they reach the caller.
  virtual Truth Evaluate(const SWbemObject& object) const = 0;
};

using BoundConditionPtr = std::unique_ptr<const BoundCondition>;

// `index` is the property's index in the class's schema.
BoundConditionPtr AllOf(std::vector<BoundConditionPtr> parts);
BoundConditionPtr AnyOf(std::vector<BoundConditionPtr> parts);
BoundConditionPtr Negation(BoundConditionPtr part);
BoundConditionPtr NullTest(int index, bool negated);
BoundConditionPtr LikeTest(int index, LikePattern pattern, bool negated);
// Text compares without regard to case.
BoundConditionPtr TextComparison(int index, CompareOp op, QString value);
// `floating`: the property is a floating-point one, whose values compare as doubles with the
// literal converted to the nearest double. Otherwise values compare exactly, except those that
// arrive as doubles, which compare as doubles too.
BoundConditionPtr NumberComparison(int index, CompareOp op, Decimal value, bool floating);
// Only Equal and NotEqual.
BoundConditionPtr BooleanComparison(int index, CompareOp op, bool value);

}  // namespace kestrow::wbem::wql
