#include "app/controls/default_report.h"

#include "app/runtime/conversions.h"
#include "app/controls/message_box.h"
#include "app/runtime/protection.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

namespace kestrow {

QString DefaultReportText(const RuntimeError& error) {
  // An error code, like the hexadecimal beside it, in plain digits.
  QString number = QString::number(error.number());
  if (error.number() < 0) number += QStringLiteral(" (") + Hex(error.number()) + QStringLiteral(")");
  return QStringLiteral("Run-time error '") + number + QStringLiteral("':\n\n") + error.description();
}

void EndEventLoop(int exitCode) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QCoreApplication::exit(exitCode);
  // exit() is lost on a loop that has not started yet; this ends it as soon as it runs.
  QMetaObject::invokeMethod(app, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

void InstallDefaultReport(EndProgramFn endProgram) {
  auto reported = std::make_shared<bool>(false);
  SetDefaultReport([endProgram = std::move(endProgram), reported](const RuntimeError& error) {
    if (!*reported) {
      *reported = true;
      MsgBox(DefaultReportText(error));
    }
    if (endProgram) endProgram(kDefaultReportExitCode);
  });
}

}  // namespace kestrow
