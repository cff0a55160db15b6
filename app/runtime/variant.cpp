/*
 * Maps the alternative a Variant holds to its kind, and decides from that kind whether it is
 * numeric.
 */
#include "app/runtime/variant.h"

namespace kestrow {

VariantKind Variant::kind() const {
  // Cases follow the order of value_'s type list, not the kind codes: QString is index 5, Text is
  // 8.
  switch (value_.index()) {
    case 0: return VariantKind::Empty;
    case 1: return VariantKind::Null;
    case 2: return VariantKind::Integer;
    case 3: return VariantKind::Long;
    case 4: return VariantKind::Double;
    case 5: return VariantKind::Text;
    case 6: return VariantKind::Object;
    default: return VariantKind::Boolean;
  }
}

// Boolean counts as numeric; Text does not, even when it holds digits.
bool Variant::isNumeric() const {
  switch (kind()) {
    case VariantKind::Integer:
    case VariantKind::Long:
    case VariantKind::Double:
    case VariantKind::Boolean:
      return true;
    default:
      return false;
  }
}

}  // namespace kestrow
