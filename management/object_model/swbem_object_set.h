#pragma once
// The result of InstancesOf and ExecQuery: objects walked one by one in delivery order.

#include "app/runtime/variant.h"
#include "management/object_model/swbem_object.h"

#include <vector>

namespace kestrow::wbem {

class SWbemObjectSet final : public Object {
 public:
  explicit SWbemObjectSet(std::vector<SWbemObjectPtr> objects) : objects_(std::move(objects)) {}

  int Count() const { return static_cast<int>(objects_.size()); }
  auto begin() const { return objects_.begin(); }
  auto end() const { return objects_.end(); }

 private:
  std::vector<SWbemObjectPtr> objects_;
};

using SWbemObjectSetPtr = std::shared_ptr<SWbemObjectSet>;

}  // namespace kestrow::wbem
