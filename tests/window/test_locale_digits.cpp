// The window in the user's locale, the C library's included: every number it shows (the heading,
// the disk lines, every cell of the process list) is in one digit system, the locale's, with the
// locale's separators; the threshold reads the digits the window shows as well as ASCII ones; and
// what the service delivers is read as plain digits whatever the locale.

#include "app/runtime/number_format.h"
#include "management/providers/processes/process_provider.h"
#include "tests/support/locale_guard.h"
#include "tests/window/disk_check_kinds.h"
#include "tests/window/process_list_fixture.h"

#include <QDir>
#include <QListWidget>

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <set>
#include <string>

namespace kestrow::testing::reports {
namespace {

struct LocaleCase {
  const char* name;  // as the C library names it
  QLocale::Language language;
  QLocale::Country country;
  const char* typed;    // 2000.5 as the user types it in the digits the window shows
  const char* heading;  // the heading's number for it
  const char* line;     // 1234.5 megabytes as the disk line shows them
  QStringList cells;    // the row of Process("n", "1234", -51, "1536", 2^32 as a double, 12, 8)
  QStringList nulls;    // the row of a process that gave nothing but its name and PID 7
  const char* fiveHundred;  // 500, as the heading shows the default threshold
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

const LocaleCase kLocales[] = {
    {"en_US.UTF-8", QLocale::English, QLocale::UnitedStates, "2000.5", "2000.5", "1,234.5",
     {"n", "1234", "-51", "1.5 K", "4294967296", "12", "8"},
     {"z", "7", "0", "0 K", "0", "0", "0"},
     "500"},
    {"de_DE.UTF-8", QLocale::German, QLocale::Germany, "2000,5", "2000,5", "1.234,5",
     {"n", "1234", "-51", "1,5 K", "4294967296", "12", "8"},
     {"z", "7", "0", "0 K", "0", "0", "0"},
     "500"},
    // Arabic-Indic digits, the Arabic decimal and group separators, and a minus sign led by the
    // Arabic letter mark.
    {"ar_EG.UTF-8", QLocale::Arabic, QLocale::Egypt, "\u0662\u0660\u0660\u0660\u066b\u0665",
     "\u0662\u0660\u0660\u0660\u066b\u0665", "\u0661\u066c\u0662\u0663\u0664\u066b\u0665",
     {"n", "\u0661\u0662\u0663\u0664", "\u061c-\u0665\u0661", "\u0661\u066b\u0665 K",
      "\u0664\u0662\u0669\u0664\u0669\u0666\u0667\u0662\u0669\u0666", "\u0661\u0662", "\u0668"},
     {"z", "\u0667", "\u0660", "\u0660 K", "\u0660", "\u0660", "\u0660"},
     "\u0665\u0660\u0660"},
};

// The zero of each digit system that `text` uses.
std::set<char32_t> DigitSystems(const QString& text) {
  std::set<char32_t> zeros;
  for (const char32_t c : text.toUcs4()) {
    const int value = QChar::digitValue(c);
    if (value >= 0) zeros.insert(c - static_cast<char32_t>(value));
  }
  return zeros;
}

class LocaleDigitsTest : public ::testing::TestWithParam<LocaleCase> {
 protected:
  void SetUp() override {
    saved_ = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, GetParam().name) == nullptr) {
      GTEST_SKIP() << "skipped: the locale " << GetParam().name
                   << " is not generated on this machine (scripts/test generates it when run as root)";
    }
    locale_ = QLocale(GetParam().language, GetParam().country);
    guard_ = std::make_unique<LocaleGuard>(locale_);
    zero_ = locale_.zeroDigit().toUcs4().value(0);
  }
  void TearDown() override {
    guard_.reset();
    std::setlocale(LC_ALL, saved_.c_str());
  }

  // Every digit of `text` is the locale's.
  void ExpectOneDigitSystem(const QString& text) const {
    for (const char32_t zero : DigitSystems(text)) {
      EXPECT_EQ(zero, zero_) << text.toStdString() << ": digits of another system than " << GetParam().name;
    }
  }

  QLocale locale_;
  char32_t zero_ = U'0';

 private:
  std::string saved_;
  std::unique_ptr<LocaleGuard> guard_;
};

TEST_P(LocaleDigitsTest, BothChecksShowTheHeadingAndLinesInTheLocalesDigits) {
  const LocaleCase& c = GetParam();
  ReportWindowTest t;
  t.disks->AddRow(Disk(QStringLiteral("/"), std::int32_t{3}, QStringLiteral("1294467072"), QStringLiteral("root")));
  t.disks->AddRow(Disk(QStringLiteral("/big"), std::int32_t{3}, QStringLiteral("1099511627776"), QStringLiteral("big")));
  t.MakeWindow();
  EXPECT_EQ(t.window->txtMinSize->text(), QStringLiteral("500"));

  for (const DiskCheck& check : {kEnumCheck, kQueryCheck}) {
    SCOPED_TRACE(check.name);
    t.window->txtMinSize->setText(QString::fromUtf8(c.typed));
    (t.window.get()->*check.click)();
    EXPECT_TRUE(t.recorder.messages.empty()) << t.recorder.Texts().join(u'|').toStdString();
    t.recorder.messages.clear();
    EXPECT_EQ(t.window->Label1->text(), QStringLiteral("Disk Drives with > ") + QString::fromUtf8(c.heading) +
                                            QStringLiteral(" Meg Free Disk Space:"));
    EXPECT_EQ(ReportWindowTest::Lines(*t.window->List1),
              QStringList{QStringLiteral("Vol / [root] has only ") + QString::fromUtf8(c.line) +
                          QStringLiteral(" MEG free!")});
    EXPECT_EQ(t.window->m_dblMinMeg, 2000.5);
    ExpectOneDigitSystem(t.window->Label1->text());
    for (const QString& line : ReportWindowTest::Lines(*t.window->List1)) ExpectOneDigitSystem(line);

    // The default threshold is ASCII, and ASCII digits read in every locale.
    t.window->txtMinSize->setText(QStringLiteral("500"));
    (t.window.get()->*check.click)();
    EXPECT_EQ(t.window->m_dblMinMeg, 500);
    EXPECT_EQ(t.window->Label1->text(), QStringLiteral("Disk Drives with > ") + QString::fromUtf8(c.fiveHundred) +
                                            QStringLiteral(" Meg Free Disk Space:"));
    EXPECT_TRUE(t.recorder.messages.empty()) << t.recorder.Texts().join(u'|').toStdString();
  }
}

TEST_P(LocaleDigitsTest, TheThresholdReadsBackWhatTheHeadingShows) {
  ReportWindowTest t;
  t.MakeWindow();
  for (const double megabytes : {-12.5, 0.25, 1234567.0}) {
    SCOPED_TRACE(megabytes);
    t.window->m_dblMinMeg = megabytes;
    t.window->ShowDiskHeading();
    const QString shown = t.window->Label1->text().section(u' ', 4, 4);
    t.window->txtMinSize->setText(shown);
    t.window->cmdCheckDiskEnum_Click();
    EXPECT_TRUE(t.recorder.messages.empty()) << t.recorder.Texts().join(u'|').toStdString();
    t.recorder.messages.clear();
    EXPECT_EQ(t.window->m_dblMinMeg, megabytes) << shown.toStdString();
  }
}

TEST_P(LocaleDigitsTest, EveryCellOfTheProcessListIsInTheLocalesDigits) {
  const LocaleCase& c = GetParam();
  ProcessListTest t;
  t.processes->AddRow(Process(QStringLiteral("n"), QStringLiteral("1234"), std::int32_t{-51}, QStringLiteral("1536"),
                              4294967296.0, std::int32_t{12}, std::int32_t{8}));
  t.processes->AddRow(Process(QStringLiteral("z"), QStringLiteral("7"), Variant::null(), Variant::null(),
                              Variant::null(), Variant::null(), Variant::null()));
  t.MakeWindow();
  t.ListAll(2);
  const std::vector<QStringList> rows = t.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], c.cells);
  EXPECT_EQ(rows[1], c.nulls);
  EXPECT_TRUE(t.recorder.messages.empty()) << t.recorder.Texts().join(u'|').toStdString();
}

// The real provider over a fixture /proc: the kernel's digits are read as ASCII whatever the C
// library's locale, and every number shows in the locale's digits.
TEST_P(LocaleDigitsTest, TheMachinesProcessesShowInTheLocalesDigits) {
  const QString proc = QStringLiteral(KESTROW_FIXTURES "/hostile/proc");
  QStringList pids;
  for (const QString& entry : QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool isPid = false;
    entry.toInt(&isPid);
    if (isPid) pids << entry;
  }
  ASSERT_FALSE(pids.isEmpty());

  ProcessListTest t;
  auto registry = std::make_shared<wbem::ProviderRegistry>();
  registry->Add(wbem::MakeProcessProvider({proc}));
  t.locator->UseProviders(registry);
  t.MakeWindow();
  t.ListAll(static_cast<int>(pids.size()));

  QStringList shownPids;
  for (const QStringList& row : t.Rows()) {
    shownPids << row.value(1);
    for (int cell = 1; cell < row.size(); ++cell) ExpectOneDigitSystem(row[cell]);  // the name is outside text
  }
  QStringList expectedPids;
  for (const QString& pid : pids) expectedPids << LocalizeNumber(pid, locale_);
  shownPids.sort();
  expectedPids.sort();
  EXPECT_EQ(shownPids, expectedPids);
  EXPECT_TRUE(t.recorder.messages.empty()) << t.recorder.Texts().join(u'|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleDigitsTest, ::testing::ValuesIn(kLocales), [](const auto& param) {
  return std::string(param.param.name).substr(0, 5);
});

}  // namespace
}  // namespace kestrow::testing::reports
