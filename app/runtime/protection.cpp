#include "app/runtime/protection.h"

#include <cstdio>
#include <cstdlib>

namespace kestrow {
namespace {
DefaultReportFn& Report() {
  static DefaultReportFn report;
  return report;
}
}  // namespace

void SetDefaultReport(DefaultReportFn report) { Report() = std::move(report); }

void RunDefaultReport(const RuntimeError& error) noexcept {
  if (Report()) {
    try {
      Report()(error);
      return;
    } catch (...) {
      // The report could not be shown; say it where it can still be said.
    }
  }
  std::fprintf(stderr, "kestrow: run-time error %d: %s\n", error.number(), error.what());
  std::exit(1);
}

void ReportUntrappedFailure() noexcept {
  const RuntimeError error = CurrentFailure();
  Err().Set(error);
  RunDefaultReport(error);
}

}  // namespace kestrow
