#pragma once
// Plain ASCII digits: the digits of the service's own numbers and of the kernel's files, which are
// read as such whatever the user's locale.

#include <QChar>

namespace kestrow {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
constexpr bool IsAsciiDigit(QChar c) { return IsAsciiDigit(char32_t{c.unicode()}); }

}  // namespace kestrow
