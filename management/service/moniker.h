#pragma once
// The connection text: "winmgmts:" [ "{" security settings "}" ] [ "!" object path ].
//
//   winmgmts:
//   winmgmts:{impersonationLevel=impersonate,(Debug)}
//   winmgmts:{impersonationLevel=impersonate}!\\.\root\cimv2
//
// Keywords and names match without regard to case.

#include <QString>
#include <QStringList>

namespace kestrow::wbem {

enum ImpersonationLevel : int {
  Anonymous = 1,
  Identify = 2,
  Impersonate = 3,
  Delegate = 4,
};

struct Moniker {
  int impersonationLevel = 0;  // 0 when the moniker sets none
  QString authenticationLevel;  // as written, when given
  QStringList privileges;       // as written, "!" kept for a privilege turned off
  QString machine = QStringLiteral(".");
  QString nameSpace = QStringLiteral("root\\cimv2");
};

// Parses the text; a malformed moniker raises E_INVALID_SYNTAX with a description naming what is
// wrong and where. Naming another machine or namespace is left to the connect step.
Moniker ParseMoniker(const QString& text);

}  // namespace kestrow::wbem
