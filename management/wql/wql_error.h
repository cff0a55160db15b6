#pragma once
// How the query compiler reports what is wrong with a query text.
//
// Positions are 1-based character positions in the query text (1 is its first character); the end
// of the text is its length plus one. Offending tokens are quoted, shortened when very long, with
// unprintable characters written as U+XXXX, so a description stays readable whatever the input.

#include <QString>
#include <QStringView>

namespace kestrow::wbem::wql {

// Raises E_INVALID_QUERY: "Invalid query: <what>".
[[noreturn]] void RaiseInvalidQuery(const QString& what);

// Raises E_INVALID_CLASS: "Invalid class: <what>".
[[noreturn]] void RaiseInvalidClass(const QString& what);

// The text quoted for a description: "abc", cut after 40 characters, unprintables as U+XXXX.
QString Quote(QStringView text);

}  // namespace kestrow::wbem::wql
