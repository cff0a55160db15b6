#pragma once
// Outside text (a mount point, a label, a process name) as the window shows it: on one line, and
// in the order in which it is written. These characters show as '?':
// - control characters (C0, DEL, C1), which would break the line or show as nothing;
// - the line and paragraph separators, which would break the line;
// - Unicode's bidirectional formatting characters (marks, embeddings, overrides, isolates), which
//   would reorder what follows them: a U+202E in a mount point would draw the rest of its report
//   line backwards, free space included.
// Right-to-left text itself (Arabic, Hebrew) stays as it is.

#include <QString>

#include <array>

namespace kestrow {
namespace shown_text {

struct Range {
  char32_t first;
  char32_t last;
};

inline constexpr std::array<Range, 7> kShownAsQuestionMark{{
    {0x0000, 0x001F},  // C0 controls
    {0x007F, 0x009F},  // DEL, C1 controls
    {0x061C, 0x061C},  // ARABIC LETTER MARK
    {0x200E, 0x200F},  // LEFT-TO-RIGHT MARK, RIGHT-TO-LEFT MARK
    {0x2028, 0x2029},  // LINE SEPARATOR, PARAGRAPH SEPARATOR
    {0x202A, 0x202E},  // embeddings, POP DIRECTIONAL FORMATTING, overrides
    {0x2066, 0x2069},  // isolates, POP DIRECTIONAL ISOLATE
}};

}  // namespace shown_text

constexpr bool ShowsAsQuestionMark(char32_t cp) {
  for (const shown_text::Range& r : shown_text::kShownAsQuestionMark) {
    if (cp >= r.first && cp <= r.last) return true;
  }
  return false;
}

// `text` with each character above replaced by '?'. (All of them lie in the Basic Multilingual
// Plane, so no surrogate is ever replaced.)
inline QString ShownText(QString text) {
  for (QChar& c : text) {
    if (ShowsAsQuestionMark(c.unicode())) c = u'?';
  }
  return text;
}

}  // namespace kestrow
