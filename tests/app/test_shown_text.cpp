// Outside text as the window shows it: readable, on one line, in its written order, and never two
// different byte strings alike.
#include "app/runtime/shown_text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kestrow {
namespace {

using namespace std::string_literals;

std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 15];
    out += ' ';
  }
  return out;
}

TEST(ShownText, EscapesWhatWouldGarbleALineOrHideADifference) {
  const struct {
    std::string bytes;
    const char* shown;  // UTF-8
  } cases[] = {
      {"/home", "/home"},
      {"/media/me/USB STICK", "/media/me/USB STICK"},
      {"/mnt/caf\xc3\xa9", "/mnt/caf\xc3\xa9"},              // valid UTF-8 stays
      {"/mnt/caf\xe9", R"(/mnt/caf\xE9)"},                   // a stray byte
      {"/mnt/caf\xe8", R"(/mnt/caf\xE8)"},
      {"\xff\xfe", R"(\xFF\xFE)"},
      {"\xe2\x82", R"(\xE2\x82)"},                           // cut short
      {"\xe0\x80\xaf", R"(\xE0\x80\xAF)"},                   // overlong
      {"\xed\xb2\x80", R"(\xED\xB2\x80)"},                   // a surrogate
      {"\xf4\x90\x80\x80", R"(\xF4\x90\x80\x80)"},           // beyond U+10FFFF
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},                      // U+FFFD of the name's own
      {R"(back\slash)", R"(back\\slash)"},                   // a backslash, doubled
      {R"(not\040a space)", R"(not\\040a space)"},
      {R"(caf\xE9)", R"(caf\\xE9)"},                         // text that looks like an escape
      {"ends with \\", R"(ends with \\)"},
      {"new\nline", R"(new\u000Aline)"},                     // controls
      {"tab\there", R"(tab\u0009here)"},
      {"nul\0"s, R"(nul\u0000)"},
      {"del\x7f", R"(del\u007F)"},
      {"c1\xc2\x85", R"(c1\u0085)"},
      {"c1\xc2\x9f\xc2\xa0", "c1\\u009F\xc2\xa0"},           // the last C1 control; no-break space stays
      {"uni\xe2\x80\xa8" "code\xe2\x80\xa9", R"(uni\u2028code\u2029)"},   // line and paragraph separators
      {"rlo\xe2\x80\xaeolr_p", R"(rlo\u202Eolr_p)"},         // bidirectional formatting
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa7"
       "\xe2\x81\xa8\xe2\x81\xa9",
       R"(\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069)"},
      {"\xd7\xa2\xd7\x91 \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a", "\xd7\xa2\xd7\x91 \xd8\xb9\xd8\xb1\xd8\xa8\xd9\x8a"},  // RTL letters stay
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},              // outside the BMP
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownText(c.bytes), QString::fromUtf8(c.shown)) << Hex(c.bytes);
}

// Names that an earlier rule (a stray byte as U+FFFD or '?', a control or bidirectional character as
// '?') showed alike, each group now shown as many ways as it has names.
TEST(ShownText, NamesShownAlikeBeforeAreShownApart) {
  const std::vector<std::vector<std::string>> groups = {
      {"/mnt/caf\xe9", "/mnt/caf\xe8", "/mnt/caf\xef\xbf\xbd", "/mnt/caf?", R"(/mnt/caf\xE9)"},
      {"two\nlines", "two\tlines", "two?lines", "two\xe2\x80\xa8lines", "two\xc2\x85lines", R"(two\u000Alines)"},
      {"caf\xe9 \xff\xfe", "caf\xe8 \xff\xfe", "caf? ??"},
      {"\xe2\x80\xae" "exe.gpj", "\xe2\x80\xaa" "exe.gpj", "?exe.gpj"},
      {"\xe2\x82", "\xe2?", "??", "\xc0\xaf"},
      {"\\", "\\\\", R"(\x5C)"},
  };
  for (const auto& group : groups) {
    std::set<QString> shown;
    for (const std::string& name : group) shown.insert(ShownText(name));
    EXPECT_EQ(shown.size(), group.size()) << Hex(group.front());
  }
}

// Every byte string of up to four bytes drawn from bytes that make escapes, take part in them or
// look like them: no two show alike, and none shows a character that would garble the line.
TEST(ShownText, NoTwoShortStringsShowAlikeAndNoneGarblesTheLine) {
  const std::string alphabet = "\\xE9u0?\n\t\xe9\xc3\xa9\xc2\x85\xe2\x80\xae";
  std::vector<std::string> strings = {""};
  for (std::size_t begin = 0, length = 1; length <= 4; ++length) {
    const std::size_t end = strings.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (const char c : alphabet) strings.push_back(strings[i] + c);
    }
    begin = end;
  }
  std::set<QString> seen;
  for (const std::string& bytes : strings) {
    const QString shown = ShownText(bytes);
    EXPECT_TRUE(seen.insert(shown).second) << Hex(bytes) << "shows as another string does: " << shown.toStdString();
    for (const QChar c : shown) {
      EXPECT_FALSE(ShowsEscaped(c.unicode())) << Hex(bytes);
    }
  }
}

}  // namespace
}  // namespace kestrow
