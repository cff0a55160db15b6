/*
 * Converts between an object path's text and its class name, key name and key value. Parsing
 * splits at the first dot and the first equals sign, checks both names, then reads the value
 * either as bare digits or as a quoted string with backslash escapes. Formatting writes the quoted
 * form, so that with valid names the parser gives back the same value.
 */
#include "management/object_model/object_path.h"

#include "app/runtime/ascii.h"
#include "app/runtime/errors.h"
#include "management/object_model/result_codes.h"

namespace kestrow::wbem {
namespace {

[[noreturn]] void InvalidPath(const QString& path, const QString& why) {
  Raise(E_INVALID_OBJECT_PATH, QStringLiteral("Invalid object path \"%1\": %2").arg(path, why));
}

// A class or property name: ASCII letters, digits and '_', not starting with a digit.
bool IsName(const QString& text) {
  if (text.isEmpty() || IsAsciiDigit(text.front())) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (!(u == u'_' || IsAsciiDigit(c) || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'))) return false;
  }
  return true;
}

}  // namespace

ObjectPath ParseObjectPath(const QString& path) {
  const qsizetype dot = path.indexOf(u'.');
  const qsizetype equals = path.indexOf(u'=');
  // Without an equals sign, equals is -1 and so less than dot, which lets the second test cover a
  // missing sign as well as one ahead of the dot.
  if (dot < 0 || equals < dot) InvalidPath(path, QStringLiteral("not Class.Key=\"value\""));
  // In Win32_Process.Handle="1234" the dot is at 13 and the equals sign at 20, so the key name is
  // the 20 - 13 - 1 = 6 characters from 14.
  ObjectPath parsed{path.left(dot), path.mid(dot + 1, equals - dot - 1), QString()};
  if (!IsName(parsed.className)) InvalidPath(path, QStringLiteral("the class name is not a name"));
  if (!IsName(parsed.keyName)) InvalidPath(path, QStringLiteral("the key name is not a name"));

  const QString value = path.mid(equals + 1);
  if (!value.startsWith(u'"')) {
    if (value.isEmpty()) InvalidPath(path, QStringLiteral("the key has no value"));
    for (const QChar c : value) {
      if (!IsAsciiDigit(c)) InvalidPath(path, QStringLiteral("a value other than digits must be quoted"));
    }
    parsed.keyValue = value;
    return parsed;
  }
  for (qsizetype i = 1; i < value.size(); ++i) {
    const QChar c = value[i];
    if (c == u'"') {
      if (i + 1 != value.size()) InvalidPath(path, QStringLiteral("text follows the quoted value"));
      return parsed;
    }
    if (c == u'\\') {
      // The character after a backslash is taken as it stands. A backslash at the very end leaves
      // the loop and is reported as a value that does not end.
      if (++i == value.size()) break;
      parsed.keyValue += value[i];
    } else {
      parsed.keyValue += c;
    }
  }
  InvalidPath(path, QStringLiteral("the quoted value does not end"));
}

QString FormatObjectPath(const QString& className, const QString& keyName, const QString& keyValue) {
  QString quoted;
  quoted.reserve(keyValue.size() + 2);
  quoted += u'"';
  for (const QChar c : keyValue) {
    if (c == u'"' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  quoted += u'"';
  return className + u'.' + keyName + u'=' + quoted;
}

}  // namespace kestrow::wbem
