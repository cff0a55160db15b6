#pragma once
// Outside text (a mount point, a label, a process name) as the window shows it: its bytes read as
// UTF-8, on one line, in the order in which it is written, and two different names never shown
// alike. Escaped, each as plain ASCII text:
// - a backslash shows as two ("\\"), so that an escape below is never the name's own text;
// - a byte that is not part of valid UTF-8 (a stray byte, a cut or overlong sequence, a
//   surrogate, beyond U+10FFFF) shows as "\x" and two upper-case hex digits: "caf\xE9";
// - control characters (C0, DEL, C1), which would break the line or show as nothing, the line
//   and paragraph separators, which would break the line, and Unicode's bidirectional formatting
//   characters (marks, embeddings, overrides, isolates), which would reorder what follows them (a
//   U+202E in a mount point would draw the rest of its report line backwards, free space
//   included), each show as "\u" and four upper-case hex digits: "two\u000Alines".
// Everything else stays as it is, right-to-left text (Arabic, Hebrew) included. The text can be
// read back into the bytes it came from, so no two byte strings show the same.

#include <QString>

#include <array>
#include <string_view>

namespace kestrow {
namespace shown_text {

struct Range {
  char32_t first;
  char32_t last;
};

inline constexpr std::array<Range, 7> kEscapedCharacters{{
    {0x0000, 0x001F},  // C0 controls
    {0x007F, 0x009F},  // DEL, C1 controls
    {0x061C, 0x061C},  // ARABIC LETTER MARK
    {0x200E, 0x200F},  // LEFT-TO-RIGHT MARK, RIGHT-TO-LEFT MARK
    {0x2028, 0x2029},  // LINE SEPARATOR, PARAGRAPH SEPARATOR
    {0x202A, 0x202E},  // embeddings, POP DIRECTIONAL FORMATTING, overrides
    {0x2066, 0x2069},  // isolates, POP DIRECTIONAL ISOLATE
}};

}  // namespace shown_text

// Whether the character shows as a "\u" escape. (All of them lie in the Basic Multilingual Plane.)
constexpr bool ShowsEscaped(char32_t cp) {
  for (const shown_text::Range& r : shown_text::kEscapedCharacters) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

// The bytes of outside text as the window shows them (above).
QString ShownText(std::string_view bytes);

}  // namespace kestrow
