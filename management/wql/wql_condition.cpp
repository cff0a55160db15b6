/*
 * Implements the tests of a bound WHERE tree and the functions that create them. Evaluate on the
 * root calls down the tree: the leaves read one property by index with GetAt and yield a Truth,
 * which Junction and Not combine on the way up. Text and number comparisons reduce the two values
 * to an order of -1, 0 or 1 and let Holds apply the operator. Like and the comparisons settle
 * Unknown before a negation or operator is applied, so a Null satisfies neither NOT LIKE nor <>.
 */
#include "management/wql/wql_condition.h"

#include <cassert>
#include <cmath>

namespace kestrow::wbem::wql {
namespace {

bool IsMissing(const Variant& v) { return v.isNull() || v.isEmpty(); }

Truth Of(bool b) { return b ? Truth::True : Truth::False; }

// `order`: -1, 0 or 1, the property's value against the literal.
bool Holds(CompareOp op, int order) {
  switch (op) {
    case CompareOp::Equal: return order == 0;
    case CompareOp::NotEqual: return order != 0;
    case CompareOp::Less: return order < 0;
    case CompareOp::Greater: return order > 0;
    case CompareOp::LessEqual: return order <= 0;
    case CompareOp::GreaterEqual: return order >= 0;
  }
  return false;
}

// The text a text property holds; integers stand for their decimal digits.
std::optional<QString> TextOf(const Variant& v) {
  switch (v.kind()) {
    case VariantKind::Text: return v.text();
    case VariantKind::Integer: return QString::number(v.integer());
    case VariantKind::Long: return QString::number(v.longValue());
    // Doubles, Booleans and other kinds are not converted to text, and both callers turn the empty
    // result into Unknown.
    default: return std::nullopt;
  }
}

class Junction final : public BoundCondition {
 public:
  // `decisive`: the part outcome that decides the whole (False for AND, True for OR).
  Junction(std::vector<BoundConditionPtr> parts, Truth decisive) : parts_(std::move(parts)), decisive_(decisive) {}

  Truth Evaluate(const SWbemObject& object) const override {
    bool unknown = false;
    for (const BoundConditionPtr& part : parts_) {
      const Truth t = part->Evaluate(object);
      // The decisive outcome wins even after an Unknown: for AND, Unknown then False returns
      // False, while Unknown then True runs to the end and returns Unknown.
      if (t == decisive_) return decisive_;
      unknown = unknown || t == Truth::Unknown;
    }
    if (unknown) return Truth::Unknown;
    // Every part gave the opposite of decisive_, so that is the result; an empty list lands here
    // too, making AND True and OR False.
    return decisive_ == Truth::False ? Truth::True : Truth::False;
  }

 private:
  std::vector<BoundConditionPtr> parts_;
  Truth decisive_;
};

class Not final : public BoundCondition {
 public:
  explicit Not(BoundConditionPtr part) : part_(std::move(part)) {}
  Truth Evaluate(const SWbemObject& object) const override {
    switch (part_->Evaluate(object)) {
      case Truth::True: return Truth::False;
      case Truth::False: return Truth::True;
      case Truth::Unknown: break;
    }
    return Truth::Unknown;
  }

 private:
  BoundConditionPtr part_;
};

class IsNull final : public BoundCondition {
 public:
  IsNull(int index, bool negated) : index_(index), negated_(negated) {}
  // The != acts as exclusive or: for IS NOT NULL, a missing value gives true != true, hence False.
  Truth Evaluate(const SWbemObject& object) const override { return Of(IsMissing(object.GetAt(index_)) != negated_); }

 private:
  int index_;
  bool negated_;
};

class Like final : public BoundCondition {
 public:
  Like(int index, LikePattern pattern, bool negated) : index_(index), pattern_(std::move(pattern)), negated_(negated) {}
  Truth Evaluate(const SWbemObject& object) const override {
    const std::optional<QString> text = TextOf(object.GetAt(index_));
    if (!text) return Truth::Unknown;
    return Of(pattern_.Matches(*text) != negated_);
  }

 private:
  int index_;
  LikePattern pattern_;
  bool negated_;
};

class TextCompare final : public BoundCondition {
 public:
  TextCompare(int index, CompareOp op, QString value) : index_(index), op_(op), value_(std::move(value)) {}
  Truth Evaluate(const SWbemObject& object) const override {
    const std::optional<QString> text = TextOf(object.GetAt(index_));
    if (!text) return Truth::Unknown;
    // compare promises only the sign of its result, so it is reduced to the range Holds expects.
    const int c = QString::compare(*text, value_, Qt::CaseInsensitive);
    return Of(Holds(op_, c < 0 ? -1 : (c > 0 ? 1 : 0)));
  }

 private:
  int index_;
  CompareOp op_;
  QString value_;
};

// The value of a floating-point property (or any value delivered as a double) as a double.
std::optional<double> RealOf(const Variant& v) {
  switch (v.kind()) {
    case VariantKind::Integer: return v.integer();
    case VariantKind::Long: return v.longValue();
    case VariantKind::Double: return v.doubleValue();
    case VariantKind::Text: {
      const std::optional<Decimal> number = Decimal::Parse(v.text());
      if (!number) return std::nullopt;
      return number->ToDouble();
    }
    default: return std::nullopt;
  }
}

// Integers and counters compare exactly, as decimals. A value that is a double (a floating-point
// property, or a count too large for its integer) is compared with the literal converted to a
// double, as the literal would be converted to the value's type: 0.1 equals the double 0.1, and
// 1152921504606846977 equals the double 2^60.
class NumberCompare final : public BoundCondition {
 public:
  NumberCompare(int index, CompareOp op, Decimal value, bool floating)
      : index_(index), op_(op), value_(std::move(value)), real_(value_.ToDouble()), floating_(floating) {}
  Truth Evaluate(const SWbemObject& object) const override {
    const Variant v = object.GetAt(index_);
    // floating_ follows the property's declared type, the kind check the value actually delivered,
    // so an integer property that arrives as a double also takes this path.
    if (floating_ || v.kind() == VariantKind::Double) {
      const std::optional<double> real = RealOf(v);
      // NaN is neither less nor greater, so without this test it would fall through to 0 and count
      // as equal to any number.
      if (!real || std::isnan(*real)) return Truth::Unknown;
      return Of(Holds(op_, *real < real_ ? -1 : (*real > real_ ? 1 : 0)));
    }
    // A counter delivered as the text 18446744073709551615 keeps all its digits here, and so
    // differs from a literal ending in 614.
    const std::optional<Decimal> number = Decimal::FromVariant(v);
    if (!number) return Truth::Unknown;
    return Of(Holds(op_, number->Compare(value_)));
  }

 private:
  int index_;
  CompareOp op_;
  Decimal value_;
  double real_;
  bool floating_;
};

class BooleanCompare final : public BoundCondition {
 public:
  BooleanCompare(int index, CompareOp op, bool value) : index_(index), op_(op), value_(value) {
    // Evaluate treats any operator other than Equal as NotEqual; BindCompare refuses the orderings
    // before they get here.
    assert(op == CompareOp::Equal || op == CompareOp::NotEqual);
  }
  Truth Evaluate(const SWbemObject& object) const override {
    const Variant v = object.GetAt(index_);
    if (v.kind() != VariantKind::Boolean) return Truth::Unknown;
    // Whether the values are equal is matched against whether equality is wanted: False against
    // TRUE under <> gives false == false, hence True.
    return Of((v.booleanValue() == value_) == (op_ == CompareOp::Equal));
  }

 private:
  int index_;
  CompareOp op_;
  bool value_;
};

}  // namespace

BoundConditionPtr AllOf(std::vector<BoundConditionPtr> parts) {
  // The Truth passed is the outcome that ends evaluation early; swapping it with the one in AnyOf
  // would swap AND and OR.
  return std::make_unique<Junction>(std::move(parts), Truth::False);
}
BoundConditionPtr AnyOf(std::vector<BoundConditionPtr> parts) {
  return std::make_unique<Junction>(std::move(parts), Truth::True);
}
BoundConditionPtr Negation(BoundConditionPtr part) { return std::make_unique<Not>(std::move(part)); }
BoundConditionPtr NullTest(int index, bool negated) { return std::make_unique<IsNull>(index, negated); }
BoundConditionPtr LikeTest(int index, LikePattern pattern, bool negated) {
  return std::make_unique<Like>(index, std::move(pattern), negated);
}
BoundConditionPtr TextComparison(int index, CompareOp op, QString value) {
  return std::make_unique<TextCompare>(index, op, std::move(value));
}
BoundConditionPtr NumberComparison(int index, CompareOp op, Decimal value, bool floating) {
  return std::make_unique<NumberCompare>(index, op, std::move(value), floating);
}
BoundConditionPtr BooleanComparison(int index, CompareOp op, bool value) {
  return std::make_unique<BooleanCompare>(index, op, value);
}

}  // namespace kestrow::wbem::wql
