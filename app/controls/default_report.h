#pragma once
// The runtime's default report of a failure that no handler trapped: a message box with the
// error's number and description, then the end of the program with a non-zero status.

#include "app/runtime/errors.h"

#include <QString>

#include <functional>

namespace kestrow {

inline constexpr int kDefaultReportExitCode = 1;

// "Run-time error '13':\n\nType mismatch: ...". A negative number (a service result code) also
// shows its hexadecimal form: "Run-time error '-2147217392 (80041010)'".
QString DefaultReportText(const RuntimeError& error);

using EndProgramFn = std::function<void(int exitCode)>;

// Ends the event loop of the program with `exitCode`; when the loop has not started yet, it ends
// as soon as it starts.
void EndEventLoop(int exitCode);

// Installs the report (app/protection.h SetDefaultReport). Only the first failure is shown; the
// program is ending then, so later ones only end it again.
void InstallDefaultReport(EndProgramFn endProgram = EndEventLoop);

}  // namespace kestrow
