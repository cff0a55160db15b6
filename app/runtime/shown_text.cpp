#include "app/runtime/shown_text.h"

#include <cstddef>

namespace kestrow {
namespace {

// Length of the valid UTF-8 sequence at the start of `s` (not empty) and its code point; 0 if
// there is none: a byte that cannot lead one, a sequence cut short, an overlong form, a surrogate
// or a code point beyond U+10FFFF.
std::size_t DecodeUtf8(std::string_view s, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1Fu, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0Fu, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (byte(i) & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;  // overlong, too big, surrogate
  return length;
}

// "\x" or "\u" and `value` in `digits` upper-case hex digits.
void AppendEscape(QString& shown, char kind, char32_t value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  shown.append(u'\\');
  shown.append(QLatin1Char(kind));
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) shown.append(QLatin1Char(kHex[(value >> shift) & 0xFu]));
}

}  // namespace

QString ShownText(std::string_view bytes) {
  QString shown;
  shown.reserve(static_cast<qsizetype>(bytes.size()));
  while (!bytes.empty()) {
    char32_t cp = 0;
    const std::size_t length = DecodeUtf8(bytes, cp);
    if (length == 0) {
      AppendEscape(shown, 'x', static_cast<unsigned char>(bytes.front()), 2);
      bytes.remove_prefix(1);
      continue;
    }
    if (cp == U'\\') {
      shown.append(QLatin1String("\\\\"));
    } else if (ShowsEscaped(cp)) {
      AppendEscape(shown, 'u', cp, 4);
    } else if (QChar::requiresSurrogates(cp)) {
      shown.append(QChar(QChar::highSurrogate(cp)));
      shown.append(QChar(QChar::lowSurrogate(cp)));
    } else {
      shown.append(QChar(static_cast<char16_t>(cp)));
    }
    bytes.remove_prefix(length);
  }
  return shown;
}

}  // namespace kestrow
