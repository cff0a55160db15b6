/*
 * Turns the parser's condition tree into a tree of evaluable tests for one class, raising on the
 * first thing that does not fit. Bind walks the tree recursively; AND, OR and NOT only combine
 * bound children, while comparisons, LIKE and IS NULL resolve their property through
 * ResolveProperty to a schema index. BindCompare puts the property on the left and picks the test
 * by the property's type, so the literal is checked once here and evaluation sees a prepared
 * value. The small text functions at the top serve the error descriptions.
 */
#include "management/wql/wql_binder.h"

#include "management/wql/wql_error.h"

#include <cmath>

namespace kestrow::wbem::wql {
namespace {

QString TypeName(CimType type) {
  switch (type) {
    case CimType::Text: return QStringLiteral("text");
    case CimType::Int32: return QStringLiteral("a 32-bit integer");
    case CimType::Counter64: return QStringLiteral("a 64-bit counter");
    case CimType::Boolean: return QStringLiteral("a Boolean");
    case CimType::Real64: return QStringLiteral("a floating-point number");
    case CimType::Object: return QStringLiteral("an object");
  }
  return QString();
}

QString Describe(const Operand& operand) {
  switch (operand.kind) {
    case Operand::Name: return QStringLiteral("the property ") + Quote(operand.text);
    case Operand::String: return QStringLiteral("the string ") + Quote(operand.text);
    case Operand::Number: return QStringLiteral("the number ") + Quote(operand.text);
    case Operand::True: return QStringLiteral("TRUE");
    case Operand::False: return QStringLiteral("FALSE");
    case Operand::Null: return QStringLiteral("NULL");
  }
  return QString();
}

QString At(const Operand& operand) {
  return QStringLiteral("%1 at position %2").arg(Describe(operand), QString::number(operand.position));
}

// Takes an operand of kind Name; its position travels along so that an unknown property is
// reported where it stands.
int ResolveOperand(const ClassSchema& schema, const Operand& operand) {
  return ResolveProperty(schema, {operand.text, operand.position});
}

// "3 < DriveType" is "DriveType > 3".
CompareOp Mirrored(CompareOp op) {
  switch (op) {
    case CompareOp::Less: return CompareOp::Greater;
    case CompareOp::Greater: return CompareOp::Less;
    case CompareOp::LessEqual: return CompareOp::GreaterEqual;
    case CompareOp::GreaterEqual: return CompareOp::LessEqual;
    // Equal and NotEqual mean the same both ways round.
    default: return op;
  }
}

BoundConditionPtr BindCompare(const Condition& c, const ClassSchema& schema) {
  const bool leftIsName = c.left.kind == Operand::Name;
  const bool rightIsName = c.right.kind == Operand::Name;
  if (leftIsName && rightIsName) {
    RaiseInvalidQuery(QStringLiteral("the comparison at position %1 sets two properties against each other; "
                                     "a property can be compared only with a value")
                          .arg(c.position));
  }
  if (!leftIsName && !rightIsName) {
    RaiseInvalidQuery(QStringLiteral("the comparison at position %1 has no property: %2 against %3")
                          .arg(QString::number(c.position), Describe(c.left), Describe(c.right)));
  }
  const Operand& name = leftIsName ? c.left : c.right;
  const Operand& value = leftIsName ? c.right : c.left;
  const CompareOp op = leftIsName ? c.op : Mirrored(c.op);
  // Checked before the property is resolved, so x = NULL gets this hint even if the class has no
  // x.
  if (value.kind == Operand::Null) {
    RaiseInvalidQuery(
        QStringLiteral("the comparison with NULL at position %1 is never true; use IS NULL or IS NOT NULL")
            .arg(value.position));
  }
  const int index = ResolveOperand(schema, name);
  const PropertyDef& property = schema.properties()[static_cast<std::size_t>(index)];
  // Raises in every case, but as a void lambda it does not tell the compiler so; hence the return
  // after the last call.
  auto mismatch = [&]() {
    RaiseInvalidQuery(
        QStringLiteral("%1 (%2) cannot be compared with %3").arg(At(name), TypeName(property.type), At(value)));
  };
  switch (property.type) {
    case CimType::Text:
      if (value.kind != Operand::String) mismatch();
      return TextComparison(index, op, value.text);
    case CimType::Int32:
    case CimType::Counter64:
    case CimType::Real64: {
      if (value.kind != Operand::Number && value.kind != Operand::String) mismatch();
      // DriveType = '3' passes as the number 3. A string that holds no number is a type mismatch,
      // whereas a number token fails to parse only through its exponent, such as
      // 1e9999999999999999, and is called out of range.
      const std::optional<Decimal> number = Decimal::Parse(value.text);
      if (!number) {
        if (value.kind == Operand::String) mismatch();
        RaiseInvalidQuery(QStringLiteral("%1 is out of range").arg(At(value)));
      }
      // 1e400 is accepted for an integer property, since exact digits can hold it, but refused for
      // a floating one, where it becomes infinity. 1e-400 passes for both: as a double it is zero.
      const bool floating = property.type == CimType::Real64;
      // Converted to the property's type, the literal must be a double.
      if (floating && std::isinf(number->ToDouble())) {
        RaiseInvalidQuery(QStringLiteral("%1 is out of range").arg(At(value)));
      }
      return NumberComparison(index, op, *number, floating);
    }
    case CimType::Boolean:
      if (value.kind != Operand::True && value.kind != Operand::False) mismatch();
      if (op != CompareOp::Equal && op != CompareOp::NotEqual) {
        RaiseInvalidQuery(QStringLiteral("%1 is a Boolean and can be compared only with = or <>, at position %2")
                              .arg(Quote(name.text), QString::number(c.position)));
      }
      return BooleanComparison(index, op, value.kind == Operand::True);
    case CimType::Object:
      break;  // an object is compared with nothing
  }
  mismatch();
  return nullptr;
}

}  // namespace

// A negative result from indexOf means an unknown name; callers use the returned index on the
// property list without testing it again.
int ResolveProperty(const ClassSchema& schema, const ParsedName& name) {
  const int index = schema.indexOf(name.name);
  if (index < 0) {
    RaiseInvalidQuery(QStringLiteral("%1 at position %2 is not a property of %3")
                          .arg(Quote(name.name), QString::number(name.position), schema.name()));
  }
  return index;
}

// Recurses once per nesting level, so the depth of the parsed tree determines the stack used here.
BoundConditionPtr Bind(const Condition& condition, const ClassSchema& schema) {
  switch (condition.kind) {
    case Condition::And:
    case Condition::Or: {
      std::vector<BoundConditionPtr> parts;
      parts.reserve(condition.children.size());
      // Children are bound in source order, and that order is also the evaluation order, so
      // reordering them would change which properties are read and which error is raised first.
      for (const auto& child : condition.children) parts.push_back(Bind(*child, schema));
      return condition.kind == Condition::And ? AllOf(std::move(parts)) : AnyOf(std::move(parts));
    }
    // front() needs the one child a Not node carries.
    case Condition::Not: return Negation(Bind(*condition.children.front(), schema));
    case Condition::IsNull:
      if (condition.left.kind != Operand::Name) {
        RaiseInvalidQuery(QStringLiteral("IS NULL at position %1 needs a property on its left, not %2")
                              .arg(QString::number(condition.position), Describe(condition.left)));
      }
      return NullTest(ResolveOperand(schema, condition.left), condition.negated);
    case Condition::Like: {
      if (condition.left.kind != Operand::Name) {
        RaiseInvalidQuery(QStringLiteral("LIKE at position %1 needs a property on its left, not %2")
                              .arg(QString::number(condition.position), Describe(condition.left)));
      }
      const int index = ResolveOperand(schema, condition.left);
      const CimType type = schema.properties()[static_cast<std::size_t>(index)].type;
      if (type != CimType::Text) {
        RaiseInvalidQuery(QStringLiteral("%1 is %2, and LIKE needs text").arg(At(condition.left), TypeName(type)));
      }
      // The pattern is built once here, not per object; its position goes along because a bad
      // pattern is an error of the query text.
      return LikeTest(index, LikePattern(condition.right.text, condition.right.position), condition.negated);
    }
    case Condition::Compare: return BindCompare(condition, schema);
  }
  RaiseInvalidQuery(QStringLiteral("the condition at position %1 is not understood").arg(condition.position));
}

}  // namespace kestrow::wbem::wql
