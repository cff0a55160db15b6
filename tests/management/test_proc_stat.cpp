// The stat and statm line parsers and the name shown for a process, over tables of lines.
#include "management/providers/processes/proc_stat.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrow::wbem::proc {
namespace {

using namespace std::string_literals;

// A full line as this kernel writes it (52 fields), from a process running `cat`.
const std::string kCat =
    "7315 (cat) R 7313 7313 3970 0 -1 4194304 99 0 2 0 7 3 0 0 20 0 1 0 84399 3133440 373 "
    "18446744073709551615 94588418281472 94588418301353 140723764205600 0 0 0 0 0 0 0 0 0 17 4 0 0 0 0 0 "
    "94588418317360 94588418318976 94588433653760 140723764214202 140723764214222 140723764214222 "
    "140723764215787 0\n";

struct StatCase {
  const char* what;
  std::string line;
  std::optional<std::string> name;  // nullopt: the line is rejected
  std::optional<std::int64_t> priority;
  std::optional<std::int64_t> threads;
  std::optional<std::uint64_t> minorFaults;
};

void PrintTo(const StatCase& c, std::ostream* os) { *os << c.what; }

class ParseProcStatTest : public ::testing::TestWithParam<StatCase> {};

TEST_P(ParseProcStatTest, ReadsNameAndFields) {
  const StatCase& c = GetParam();
  const std::optional<ProcStat> stat = ParseProcStat(c.line);
  ASSERT_EQ(stat.has_value(), c.name.has_value()) << c.what;
  if (!stat) return;
  EXPECT_EQ(stat->name, *c.name) << c.what;
  EXPECT_EQ(stat->priority, c.priority) << c.what;
  EXPECT_EQ(stat->threads, c.threads) << c.what;
  EXPECT_EQ(stat->minorFaults, c.minorFaults) << c.what;
}

std::string WithName(const std::string& name, const std::string& priority = "20") {
  return "42 (" + name + ") S 1 1 1 0 -1 0 5 0 0 0 0 0 0 0 " + priority + " 0 4 0 0 0 0\n";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseProcStatTest,
    ::testing::Values(
        StatCase{"a full line", kCat, "cat", 20, 1, 99},
        StatCase{"spaces and parentheses", WithName("a) (b c"), "a) (b c", 20, 4, 5},
        StatCase{"a name that is only ')'", WithName(")"), ")", 20, 4, 5},
        StatCase{"an empty name", WithName(""), "", 20, 4, 5},
        StatCase{"newline, tab and a stray byte", WithName("a\nb\tc\xff"), "a\nb\tc\xff", 20, 4, 5},
        StatCase{"a fake tail inside the name", WithName("x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 99 (y"),
                 "x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 99 (y", 20, 4, 5},
        StatCase{"a NUL in the name", WithName("a\0b"s), "a\0b"s, 20, 4, 5},
        StatCase{"a real-time priority", WithName("rt", "-51"), "rt", -51, 4, 5},
        StatCase{"a priority beyond 64 bits", WithName("big", "99999999999999999999"), "big", std::nullopt, 4, 5},
        StatCase{"a priority that is not a number", WithName("bad", "2x"), "bad", std::nullopt, 4, 5},
        StatCase{"cut after the state", "600 (short) S 1\n", "short", std::nullopt, std::nullopt, std::nullopt},
        StatCase{"cut right after the name", "7 (n)", "n", std::nullopt, std::nullopt, std::nullopt},
        StatCase{"negative faults", WithName("neg").replace(WithName("neg").find(" 5 "), 3, " -5 "), "neg", 20, 4,
                 std::nullopt},
        StatCase{"no closing parenthesis", "42 (name S 1 2 3", std::nullopt, {}, {}, {}},
        StatCase{"')' before '('", "42 )name( S 1", std::nullopt, {}, {}, {}},
        StatCase{"no PID", "(name) S 1 2 3", std::nullopt, {}, {}, {}},
        StatCase{"a PID that is not a number", "4x2 (name) S 1", std::nullopt, {}, {}, {}},
        StatCase{"a PID of zero", "0 (name) S 1", std::nullopt, {}, {}, {}},
        StatCase{"a negative PID", "-3 (name) S 1", std::nullopt, {}, {}, {}},
        StatCase{"text between PID and name", "42 x (name) S 1", std::nullopt, {}, {}, {}},
        StatCase{"an empty line", "", std::nullopt, {}, {}, {}}));

TEST(ParseProcStat, ReadsEveryFieldOfAFullLine) {
  const std::optional<ProcStat> stat = ParseProcStat(kCat);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->pid, 7315);
  EXPECT_EQ(stat->state, 'R');
  EXPECT_EQ(stat->parentPid, 7313);
  EXPECT_EQ(stat->flags, 4194304u);
  EXPECT_EQ(stat->minorFaults, 99u);
  EXPECT_EQ(stat->majorFaults, 2u);
  EXPECT_EQ(stat->userTicks, 7u);
  EXPECT_EQ(stat->systemTicks, 3u);
  EXPECT_EQ(stat->priority, 20);
  EXPECT_EQ(stat->nice, 0);
  EXPECT_EQ(stat->threads, 1);
}

// Every prefix and every one-byte corruption of a real line: the parser must not read past its
// input (the sanitizer builds check that), and whatever it accepts must agree with the full line.
TEST(ParseProcStat, EveryPrefixAndCorruptionIsHandled) {
  const ProcStat full = *ParseProcStat(kCat);
  for (std::size_t n = 0; n <= kCat.size(); ++n) {
    const std::string prefix = kCat.substr(0, n);
    const std::optional<ProcStat> stat = ParseProcStat(prefix);
    const bool hasName = n > kCat.find(')');
    ASSERT_EQ(stat.has_value(), hasName) << "prefix of " << n << " bytes";
    if (!stat) continue;
    EXPECT_EQ(stat->name, "cat");
    // Cut between two fields, every field read is right (cut inside one, its digits are whatever
    // is left, as in any file that ends there).
    if (kCat[n - 1] != ' ') continue;
    EXPECT_TRUE(!stat->state || stat->state == full.state) << n;
    EXPECT_TRUE(!stat->parentPid || stat->parentPid == full.parentPid) << n;
    EXPECT_TRUE(!stat->minorFaults || stat->minorFaults == full.minorFaults) << n;
    EXPECT_TRUE(!stat->priority || stat->priority == full.priority) << n;
    EXPECT_TRUE(!stat->threads || stat->threads == full.threads) << n;
  }
  for (std::size_t i = 0; i < kCat.size(); ++i) {
    for (const char b : {'\0', '(', ')', ' ', '\n', '-', '9', '\xff'}) {
      std::string line = kCat;
      line[i] = b;
      const std::optional<ProcStat> stat = ParseProcStat(line);
      // Damage to the fields after the name never moves the name.
      if (i > kCat.find(')') && b != ')') {
        ASSERT_TRUE(stat) << i;
        EXPECT_EQ(stat->name, "cat") << i;
      }
    }
  }
}

TEST(ParseProcStatm, ReadsSizeAndResidentPages) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> pages;
  };
  const std::vector<Case> cases = {
      {"765 429 401 5 0 123 0\n", std::pair<std::uint64_t, std::uint64_t>{765, 429}},
      {"0 0 0 0 0 0 0\n", std::pair<std::uint64_t, std::uint64_t>{0, 0}},
      {"18446744073709551615 1", std::pair<std::uint64_t, std::uint64_t>{18446744073709551615u, 1}},
      {"18446744073709551616 1", std::nullopt},
      {"765", std::nullopt},
      {"765 -1 0", std::nullopt},
      {"abc def\n", std::nullopt},
      {"7 6x 5", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<ProcStatm> statm = ParseProcStatm(c.line);
    ASSERT_EQ(statm.has_value(), c.pages.has_value()) << c.line;
    if (!statm) continue;
    EXPECT_EQ(statm->sizePages, c.pages->first) << c.line;
    EXPECT_EQ(statm->residentPages, c.pages->second) << c.line;
  }
}

// A name as the list shows it. ps (procps-ng 4.0.2, C.UTF-8) shows what is kept here alike, and
// shows as '?' what is escaped here, except the bidirectional formatting characters and the
// backslash, which it shows raw.
TEST(DisplayName, ShowsEachNameOnOneLineAndApartFromOthers) {
  struct Case {
    std::string raw;
    QString shown;
  };
  const auto utf8 = [](const char* text) { return QString::fromUtf8(text); };
  const std::vector<Case> cases = {
      {"systemd", QStringLiteral("systemd")},
      {"a) (b c", QStringLiteral("a) (b c")},
      {"a\nb\tc\xff) (x", utf8(R"x(a\u000Ab\u0009c\xFF) (x)x")},
      {"caf\xc3\xa9\xc2\x85z", utf8("caf\xc3\xa9\\u0085z")},           // é kept; C1 control U+0085
      {"ab\xed\xa0\x80q\x7f", utf8(R"(ab\xED\xA0\x80q\u007F)")},      // a surrogate, DEL
      {"\xc0\xaf", utf8(R"(\xC0\xAF)")},                              // overlong '/'
      {"\xe0\x80\xaf", utf8(R"(\xE0\x80\xAF)")},                      // overlong '/', three bytes
      {"\xf0\x80\x80\xaf", utf8(R"(\xF0\x80\x80\xAF)")},              // overlong '/', four bytes
      {"\xe0\x9f\xbf", utf8(R"(\xE0\x9F\xBF)")},                      // overlong U+07FF
      {"\xf0\x8f\xbf\xbf", utf8(R"(\xF0\x8F\xBF\xBF)")},              // overlong U+FFFF
      {"\xf4\x90\x80\x80", utf8(R"(\xF4\x90\x80\x80)")},              // beyond U+10FFFF
      {"\xe2\x82", utf8(R"(\xE2\x82)")},                              // cut at the end
      {"\xe2\x82\xac\xe2\x82", utf8("\xe2\x82\xac\\xE2\\x82")},        // a whole one, then a cut one
      {"\xf0\x9f\x98\x80!", QString::fromUtf8("\xf0\x9f\x98\x80!")},   // outside the BMP
      {"a\0b"s, utf8(R"(a\u0000b)")},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", utf8(R"(line\u2028para\u2029)")},  // U+2028, U+2029
      // Unlike ps: bidirectional formatting characters, which would reorder the cell (U+061C,
      // U+200E, U+200F, U+202A, U+202E, U+2066, U+2069), but not their neighbours U+200D, U+2030,
      // U+2065, U+206A, nor Hebrew and Arabic letters.
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9",
       utf8(R"(\u061C\u200E\u200F\u202A\u202E\u2066\u2069)")},
      {"\xe2\x80\x8d\xe2\x80\xb0\xe2\x81\xa5\xe2\x81\xaa", QString::fromUtf8("\xe2\x80\x8d\xe2\x80\xb0\xe2\x81\xa5\xe2\x81\xaa")},
      {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", QString::fromUtf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xb3\xd9\x84\xd8\xa7\xd9\x85")},
      // A backslash of the name's own is doubled, so it never reads as an escape.
      {R"(back\slash)", utf8(R"(back\\slash)")},
      {R"(caf\xE9)", utf8(R"(caf\\xE9)")},
      {"", QString()},
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayName(c.raw), c.shown) << c.raw;
}

}  // namespace
}  // namespace kestrow::wbem::proc
