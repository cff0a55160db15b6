#pragma once
// The three ways a handler can be protected against failures. Each handler names its style on
// its first line. All three also mark the handler as running (see handler_gate.h), so service
// events wait until it has ended.

#include "app/errors.h"
#include "app/handler_gate.h"

#include <functional>
#include <utility>

namespace kestrow {

// The runtime's default report of a failure that no handler trapped. The installed report shows
// the failure and ends the program; tests install a recorder.
using DefaultReportFn = std::function<void(const RuntimeError&)>;
void SetDefaultReport(DefaultReportFn report);
void RunDefaultReport(const RuntimeError& error);

// Whole-body trap, armed first: the first failure abandons the rest of `body`, is recorded in
// Err() and runs `failurePath`.
template <class Body, class FailurePath>
void WholeBodyTrap(Body&& body, FailurePath&& failurePath) {
  HandlerScope running;
  Err().Clear();
  bool failed = false;
  try {
    std::forward<Body>(body)();
  } catch (const RuntimeError& e) {
    Err().Set(e);
    failed = true;
  }
  if (failed) std::forward<FailurePath>(failurePath)();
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
    } catch (const RuntimeError& e) {
      Err().Set(e);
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
  } catch (const RuntimeError& e) {
    Err().Set(e);
    RunDefaultReport(e);
  }
}

}  // namespace kestrow
