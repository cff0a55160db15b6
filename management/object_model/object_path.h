#pragma once
// The path that names one instance: its class, then its key and the key's value,
//   Win32_Process.Handle="1234"
// The value stands in double quotes, a quote or backslash inside it escaped with a backslash; a
// value of plain digits may also stand without quotes (Win32_Process.Handle=1234).

#include <QString>

namespace kestrow::wbem {

struct ObjectPath {
  QString className;
  QString keyName;
  QString keyValue;
};

// A path that does not have this form raises E_INVALID_OBJECT_PATH.
ObjectPath ParseObjectPath(const QString& path);

// The path of the instance whose key `keyName` has the value `keyValue`, quoted as above.
QString FormatObjectPath(const QString& className, const QString& keyName, const QString& keyValue);

}  // namespace kestrow::wbem
