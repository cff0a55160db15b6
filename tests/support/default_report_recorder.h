#pragma once
// Records failures that reach the runtime's default report instead of ending the test binary,
// for the lifetime of the recorder. Restores the process-wide fallback afterwards.

#include "app/runtime/errors.h"
#include "app/runtime/protection.h"

#include <vector>

namespace kestrow::testing {

class DefaultReportRecorder {
 public:
  struct Failure {
    std::int32_t number;
    QString description;
  };

  DefaultReportRecorder() {
    SetDefaultReport([this](const RuntimeError& e) { failures_.push_back({e.number(), e.description()}); });
  }
  ~DefaultReportRecorder() { SetDefaultReport(nullptr); }
  DefaultReportRecorder(const DefaultReportRecorder&) = delete;
  DefaultReportRecorder& operator=(const DefaultReportRecorder&) = delete;

  const std::vector<Failure>& failures() const { return failures_; }

 private:
  std::vector<Failure> failures_;
};

}  // namespace kestrow::testing
