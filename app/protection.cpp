/*
 * Holds one process-wide report for untrapped failures; until one is installed, a failure is
 * written to stderr and the process exits with status 1.
 */
#include "app/protection.h"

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

void RunDefaultReport(const RuntimeError& error) {
  if (Report()) {
    Report()(error);
    return;
  }
  std::fprintf(stderr, "kestrow: run-time error %d: %s\n", error.number(), qPrintable(error.description()));
  std::exit(1);
}

}  // namespace kestrow
