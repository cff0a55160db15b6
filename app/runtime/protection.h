#pragma once
// The three ways a handler can be protected against failures. Each handler names its style on
// its first line. All three also mark the handler as running (see handler_gate.h), so service
// events wait until it has ended.

#include "app/runtime/errors.h"
#include "app/runtime/handler_gate.h"

#include <functional>
#include <utility>

namespace kestrow {

// The runtime's default report of a failure that no handler trapped. The installed report shows
// the failure and ends the program; tests install a recorder.
using DefaultReportFn = std::function<void(const RuntimeError&)>;
void SetDefaultReport(DefaultReportFn report);
// Never throws: a report that fails itself falls back to a line on stderr and the end of the
// program.
void RunDefaultReport(const RuntimeError& error) noexcept;
// Inside a catch block: records the exception being handled (CurrentFailure()) and hands it to the
// default report, as for a failure that no trap catches.
void ReportUntrappedFailure() noexcept;

// Every style traps failures of any kind, not only RuntimeError: what reaches it is recorded as
// CurrentFailure() makes it (out of memory is OutOfMemory), so no exception leaves a handler into
// the event loop.

// Whole-body trap, armed first: the first failure abandons the rest of `body`, is recorded in
// Err() and runs `failurePath`. A failure of the failure path itself has no trap left: it goes to
// the runtime's default report.
template <class Body, class FailurePath>
void WholeBodyTrap(Body&& body, FailurePath&& failurePath) {
  HandlerScope running;
  Err().Clear();
  bool failed = false;
  try {
    std::forward<Body>(body)();
  } catch (...) {
    Err().Set(CurrentFailure());
    failed = true;
  }
  if (!failed) return;
  try {
    std::forward<FailurePath>(failurePath)();
  } catch (...) {
    ReportUntrappedFailure();
  }
}

// Statement skipping: every statement runs through Statement(); one that fails is abandoned,
// recorded in Err(), and the next one runs.
class StatementSkipping {
 public:
  StatementSkipping() { Err().Clear(); }
  template <class Stmt>
  void Statement(Stmt&& stmt) {
    try {
      std::forward<Stmt>(stmt)();
    } catch (...) {
      Err().Set(CurrentFailure());
    }
  }

 private:
  HandlerScope running_;
};

// No trap: a failure abandons the rest of `body` and goes to the runtime's default report.
template <class Body>
void NoTrap(Body&& body) {
  HandlerScope running;
  try {
    std::forward<Body>(body)();
  } catch (...) {
    ReportUntrappedFailure();
  }
}

}  // namespace kestrow
