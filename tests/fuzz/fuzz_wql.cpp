// The query compiler: any text compiles or fails with E_INVALID_QUERY / E_INVALID_CLASS, and a
// compiled query evaluates and projects on a few objects without fault.
#include "app/runtime/errors.h"
#include "management/object_model/cim_classes.h"
#include "management/object_model/result_codes.h"
#include "management/wql/wql.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace kestrow;
using namespace kestrow::wbem;

// Gives compiled queries two fixed objects to run on, one with properties filled in and one with
// none set, so results do not depend on the machine's disks.
class FixedDisks final : public ClassProvider {
 public:
  ClassSchemaPtr schema() const override { return LogicalDiskSchema(); }
  // Both objects are offered whatever deliver returns. FreeSpace is the text of 2^64 - 1, beyond a
  // signed 64-bit integer, and VolumeName mixes a two-byte UTF-8 character with the LIKE wildcards
  // [ ] % and _.
  void Enumerate(const EmitFn& deliver, std::stop_token) const override {
    (void)deliver(SWbemObject::Builder(LogicalDiskSchema())
                      .Set(QStringLiteral("DeviceID"), "/")
                      .Set(QStringLiteral("DriveType"), std::int32_t{3})
                      .Set(QStringLiteral("FreeSpace"), "18446744073709551615")
                      .Set(QStringLiteral("VolumeName"), "r\xC3\xA9[o]%t_")
                      .Build());
    (void)deliver(SWbemObject::Builder(LogicalDiskSchema()).Build());  // all Null
  }
};

const ProviderRegistry& Registry() {
  // Built on the first call and shared by every later input in the process.
  static const ProviderRegistry registry = [] {
    ProviderRegistry r;
    r.Add(std::make_shared<FixedDisks>());
    return r;
  }();
  return registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    const std::unique_ptr<CompiledQuery> query = CompileWql(text, Registry());
    query->provider()->Enumerate(
        [&](SWbemObjectPtr object) {
          if (query->Matches(*object)) (void)query->Project(object)->Get(QStringLiteral("DeviceID"));
          return true;
        },
        std::stop_token());
  } catch (const RuntimeError& e) {
    // Matching, projecting and reading DeviceID share the try with compiling, so their errors must
    // carry one of these two numbers as well; any other aborts, which the fuzzer reports as a
    // crash.
    if (e.number() != E_INVALID_QUERY && e.number() != E_INVALID_CLASS) std::abort();
  }
  return 0;
}
