// Both disk checks: the threshold, the heading, which disks are selected and how their lines read.

#include "tests/support/locale_guard.h"
#include "tests/window/disk_check_kinds.h"
#include "tests/window/report_window_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrow::testing::reports {
namespace {

// Clicks the window's two disk checks over scripted disk rows and compares the list lines, the
// heading, the stored threshold and the messages with fixed expectations. The suites take a
// DiskCheck, whose `click` points to the window member to call, so one set of expectations holds
// for both checks. A test adds its rows, makes the window, sets the threshold text and clicks, in
// that order. Two case tables cover thresholds that work and thresholds that fail, and one shared
// set of rows covers selection and line format. The last test repeats a line under German
// separators.
const Variant kNull = Variant::null();
Variant Fixed() { return Variant(std::int32_t{3}); }
Variant Text(const char* text) { return Variant(QString::fromUtf8(text)); }

class DiskCheckTest : public ::testing::TestWithParam<DiskCheck>, public ReportWindowTest {
 protected:
  // MakeWindow() must have run first, since both steps go through `window`. The text stays in
  // txtMinSize, and a test that clicks again without setting it relies on that.
  void Run(const QString& threshold) {
    window->txtMinSize->setText(threshold);
    (window.get()->*GetParam().click)();
  }
};

// ---- the threshold -------------------------------------------------------------------------

struct ThresholdCase {
  const char* text;
  double megabytes;
  const char* heading;
  QStringList lines;  // over the disks of AddThresholdDisks()
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ThresholdCase. The quotes make the spaces of " 12.5 " visible in a failure.
void PrintTo(const ThresholdCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

// The sizes sit around the limits of the cases. With "10" the limit is 10485760 bytes, exactly
// what /srv has free, so only / is below it. With "0" not even / is, because 0 < 0 is false. With
// "2000000" the 1048576 MB of /data are below it as well.
void AddThresholdDisks(ScriptedProvider& disks) {
  disks.AddRow(Disk(Text("/"), Fixed(), Text("0"), Text("root")));
  disks.AddRow(Disk(Text("/srv"), Fixed(), Text("10485760"), Text("srv")));          // 10 MiB
  disks.AddRow(Disk(Text("/data"), Fixed(), Text("1099511627776"), Text("data")));   // 1 TiB
}

class ThresholdTest : public ::testing::TestWithParam<std::tuple<DiskCheck, ThresholdCase>>,
                      public ReportWindowTest {};

TEST_P(ThresholdTest, SetsBothValuesAndTheHeadingAndSelectsBelowIt) {
  const auto& [check, c] = GetParam();
  AddThresholdDisks(*disks);
  MakeWindow();
  window->txtMinSize->setText(QString::fromUtf8(c.text));
  (window.get()->*check.click)();

  EXPECT_EQ(window->m_dblMinMeg, c.megabytes);
  // Exact equality is fair here: 1048576 is a power of two, so the multiplication adds no
  // rounding. 12.5 gives 13107200.
  EXPECT_EQ(window->m_dblMinBytes, c.megabytes * 1048576);
  EXPECT_EQ(window->Label1->text(), QString::fromUtf8(c.heading));
  EXPECT_EQ(Lines(*window->List1), c.lines);
  EXPECT_TRUE(recorder.messages.empty()) << recorder.Texts().join(u'|').toStdString();
  EXPECT_TRUE(IsIdle(*window));
}

const QString kZeroLine = QStringLiteral("Vol / [root] has only 0.0 MEG free!");
const QString kSrvLine = QStringLiteral("Vol /srv [srv] has only 10.0 MEG free!");

INSTANTIATE_TEST_SUITE_P(
    BothChecks, ThresholdTest,
    ::testing::Combine(
        ::testing::Values(kEnumCheck, kQueryCheck),
        ::testing::Values(
            ThresholdCase{"500", 500, "Disk Drives with > 500 Meg Free Disk Space:", {kZeroLine, kSrvLine}},
            ThresholdCase{" 12.5 ", 12.5, "Disk Drives with > 12.5 Meg Free Disk Space:", {kZeroLine, kSrvLine}},
            ThresholdCase{"0500", 500, "Disk Drives with > 500 Meg Free Disk Space:", {kZeroLine, kSrvLine}},
            ThresholdCase{"10", 10, "Disk Drives with > 10 Meg Free Disk Space:", {kZeroLine}},
            ThresholdCase{"0", 0, "Disk Drives with > 0 Meg Free Disk Space:", {}},
            ThresholdCase{"-5", -5, "Disk Drives with > -5 Meg Free Disk Space:", {}},
            ThresholdCase{"2000000", 2000000, "Disk Drives with > 2000000 Meg Free Disk Space:",
                          {kZeroLine, kSrvLine, QStringLiteral("Vol /data [data] has only 1,048,576.0 MEG free!")}})));

// A threshold text that is not a number, or one too large in bytes, fails before the heading is
// set and before the window turns busy: the earlier heading and lines stay, List1 comes back.
struct BadThresholdCase {
  // The two overflow cases fail at different steps. 1e303 still fits a double, whose maximum is
  // about 1.8e308, but times 1048576 it is about 1.05e309. 1e400 does not fit even before the
  // multiplication.
  const char* text;
  // For "%2%1" the message must repeat the text unchanged, though it looks like the place markers
  // of QString::arg.
  const char* message;
};

void PrintTo(const BadThresholdCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class BadThresholdTest : public ::testing::TestWithParam<std::tuple<DiskCheck, BadThresholdCase>>,
                         public ReportWindowTest {};

TEST_P(BadThresholdTest, ReportsAndLeavesTheLastReportAsItWas) {
  const auto& [check, c] = GetParam();
  AddThresholdDisks(*disks);
  MakeWindow();
  window->txtMinSize->setText(QStringLiteral("500"));
  (window.get()->*check.click)();
  const QStringList before = Lines(*window->List1);
  // Two lines prove that the first run filled the list, so the later comparison with `before`
  // cannot pass on two empty lists.
  ASSERT_EQ(before.size(), 2);
  // Swaps the two views by hand, so that the failing check itself has to bring List1 back.
  window->List1->setVisible(false);
  window->ListView->setVisible(true);

  window->txtMinSize->setText(QString::fromUtf8(c.text));
  (window.get()->*check.click)();

  // One message in total, so neither making the window nor the run with 500 showed one.
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].text, QString::fromUtf8(c.message));
  EXPECT_EQ(window->Label1->text(), QStringLiteral("Disk Drives with > 500 Meg Free Disk Space:"));
  EXPECT_EQ(Lines(*window->List1), before);
  // isHidden() tells whether the widget itself was hidden; isVisible() would also be false while
  // its window is not shown.
  EXPECT_FALSE(window->List1->isHidden());
  EXPECT_TRUE(window->ListView->isHidden());
  // Both values must survive together. For 1e303 only the byte value overflows, so the megabytes
  // may not be stored before that is known.
  EXPECT_EQ(window->m_dblMinMeg, 500);
  EXPECT_EQ(window->m_dblMinBytes, 500.0 * 1048576);
  EXPECT_TRUE(IsIdle(*window));
}

INSTANTIATE_TEST_SUITE_P(
    BothChecks, BadThresholdTest,
    ::testing::Combine(::testing::Values(kEnumCheck, kQueryCheck),
                       ::testing::Values(
                           BadThresholdCase{"", "An error has ocurred: Type mismatch: an empty text is not a number"},
                           BadThresholdCase{"   ", "An error has ocurred: Type mismatch: an empty text is not a number"},
                           BadThresholdCase{"abc", "An error has ocurred: Type mismatch: \"abc\" is not a number"},
                           BadThresholdCase{"12 MB", "An error has ocurred: Type mismatch: \"12 MB\" is not a number"},
                           BadThresholdCase{"%2%1", "An error has ocurred: Type mismatch: \"%2%1\" is not a number"},
                           // The message shows the text as it was read: trimmed of its spaces.
                           BadThresholdCase{"  abc ", "An error has ocurred: Type mismatch: \"abc\" is not a number"},
                           BadThresholdCase{" 12 MB  ", "An error has ocurred: Type mismatch: \"12 MB\" is not a number"},
                           BadThresholdCase{"1e303", "An error has ocurred: Overflow"},
                           BadThresholdCase{"1e400", "An error has ocurred: Overflow"})));

// ---- selection and report lines --------------------------------------------------------------

// Threshold 5000 MB = 5242880000 bytes. The Enum check sees every drive; the Query check only
// those the service selects. Both must give these lines, in delivery order.
void AddSelectionDisks(ScriptedProvider& disks) {
  // 5000 * 1048576 is exactly this number, so the disk is left out: the comparison is strict.
  disks.AddRow(Disk(Text("/exact"), Fixed(), Text("5242880000"), Text("at threshold")));
  // Selected although its line reads 5,000.0: the comparison uses the bytes, and 4999.999999 MB is
  // rounded only for display.
  disks.AddRow(Disk(Text("/below"), Fixed(), Text("5242879999"), Text("one byte less")));
  disks.AddRow(Disk(Text("/empty"), Fixed(), Text("0"), Text("full")));
  // A null free space must not count as 0, which would put this disk in the list.
  disks.AddRow(Disk(Text("/nofree"), Fixed(), kNull, Text("no free space value")));
  // The text is not a number, so a check that read it before ruling out the drive type would fail
  // with a type mismatch.
  disks.AddRow(Disk(Text("/media/usb stick"), Variant(std::int32_t{2}), Text("no medium"), Text("removable")));
  // 100 bytes is below the threshold, so only the drive type keeps this one out.
  disks.AddRow(Disk(Text("/net"), Variant(std::int32_t{4}), Text("100"), Text("network")));
  disks.AddRow(Disk(Text("/cdrom"), Variant(std::int32_t{5}), kNull, Text("optical")));
  // A null drive type is skipped without an error, and again the free space text would fail if it
  // were read.
  disks.AddRow(Disk(Text("/typeless"), kNull, Text("not a number"), Text("no type")));
  disks.AddRow(Disk(Text("/nolabel"), Fixed(), Text("1294467072"), kNull));   // 1234.5 MB
  disks.AddRow(Disk(Text("/blank"), Fixed(), Text("2147483648"), Text("")));  // 2048 MB
  disks.AddRow(Disk(kNull, Fixed(), Variant(123456789.0), Text("nameless")));  // a number, not text
  // 5243 / 1048576 is just over 0.005, so it rounds up to 0.01 and not down to zero.
  disks.AddRow(Disk(Text("/tiny"), Fixed(), Variant(std::int32_t{5243}), Text("five kilobytes")));
  disks.AddRow(Disk(Text("/mnt/a b (c)"), Fixed(), Text("1048576"), Text("(paren) [bracket]")));
  disks.AddRow(Disk(Text("/odd"), Fixed(), Text("-2048"), Text("negative")));  // shown unconverted
}

// Eight of the fourteen rows, in the order they were added. Figures carry at least one decimal and
// at most two. Adding, moving or resizing a row above means changing this list too.
const QStringList kSelectionLines = {
    QStringLiteral("Vol /below [one byte less] has only 5,000.0 MEG free!"),
    QStringLiteral("Vol /empty [full] has only 0.0 MEG free!"),
    QStringLiteral("Vol /nolabel [Unknown] has only 1,234.5 MEG free!"),
    QStringLiteral("Vol /blank [] has only 2,048.0 MEG free!"),
    QStringLiteral("Vol ???: [nameless] has only 117.74 MEG free!"),
    QStringLiteral("Vol /tiny [five kilobytes] has only 0.01 MEG free!"),
    QStringLiteral("Vol /mnt/a b (c) [(paren) [bracket]] has only 1.0 MEG free!"),
    QStringLiteral("Vol /odd [negative] has only -2,048.0 MEG free!"),
};

TEST_P(DiskCheckTest, SelectsFixedDisksStrictlyBelowTheThresholdInDeliveryOrder) {
  AddSelectionDisks(*disks);
  MakeWindow();
  Run(QStringLiteral("5000"));

  EXPECT_EQ(window->Label1->text(), QStringLiteral("Disk Drives with > 5000 Meg Free Disk Space:"));
  EXPECT_EQ(Lines(*window->List1), kSelectionLines);
  EXPECT_TRUE(recorder.messages.empty()) << recorder.Texts().join(u'|').toStdString();
  EXPECT_TRUE(IsIdle(*window));
  EXPECT_FALSE(window->List1->isHidden());
  EXPECT_TRUE(window->ListView->isHidden());
}

TEST_P(DiskCheckTest, NeverReadsTheFreeSpaceOfAnotherDriveType) {
  AddSelectionDisks(*disks);
  MakeWindow();
  Run(QStringLiteral("5000"));

  // Row numbers count the AddRow calls of AddSelectionDisks from 0: these are the USB stick, /net,
  // /cdrom and /typeless.
  for (int row : {4, 5, 6, 7}) {
    EXPECT_EQ(disks->ReadCount(row, QStringLiteral("FreeSpace")), 0) << "row " << row;
    EXPECT_EQ(disks->ReadCount(row, QStringLiteral("DeviceID")), 0) << "row " << row;
  }
  // A selected disk is read once for each value the line needs.
  EXPECT_EQ(disks->ReadCount(1, QStringLiteral("FreeSpace")), 1);
  // Row 1 is /below. With FreeSpace read a single time, the comparison and the printed figure come
  // from the same value.
  EXPECT_EQ(disks->ReadCount(1, QStringLiteral("DeviceID")), 1);
  EXPECT_EQ(disks->ReadCount(1, QStringLiteral("VolumeName")), 1);
  // One above the threshold is not asked for its name or label.
  EXPECT_EQ(disks->ReadCount(0, QStringLiteral("DeviceID")), 0);
  // Row 0 is /exact, which is ruled out by its free space alone.
  EXPECT_EQ(disks->ReadCount(0, QStringLiteral("VolumeName")), 0);
}

// Either check, run again or after the other, gives the same list, not a doubled one: the two
// checks give the same lines, and not merely both none.
TEST_P(DiskCheckTest, RunAgainOrAfterTheOtherCheckGivesTheSameListNotADoubledOne) {
  AddSelectionDisks(*disks);
  MakeWindow();
  // A new window holds one line in List1 before a check has run, so the first run must remove it
  // and not just append.
  ASSERT_EQ(Lines(*window->List1), QStringList{QStringLiteral("List1")});
  Run(QStringLiteral("5000"));
  const QStringList first = Lines(*window->List1);
  Run(QStringLiteral("5000"));
  EXPECT_EQ(Lines(*window->List1), first);
  // Picks whichever check is not the parameter by comparing the member pointers. It then runs on
  // the threshold text left by Run().
  const DiskCheck& other = GetParam().click == kEnumCheck.click ? kQueryCheck : kEnumCheck;
  (window.get()->*other.click)();
  EXPECT_EQ(Lines(*window->List1), first) << "after the " << other.name << " check";
  EXPECT_EQ(first, kSelectionLines);
}

TEST_P(DiskCheckTest, NoDiskBelowTheThresholdLeavesAnEmptyListUnderTheHeading) {
  // 1 TiB is 1048576 MB, far above the 500 asked for.
  disks->AddRow(Disk(Text("/"), Fixed(), Text("1099511627776"), Text("root")));
  MakeWindow();
  Run(QStringLiteral("500"));
  EXPECT_EQ(window->Label1->text(), QStringLiteral("Disk Drives with > 500 Meg Free Disk Space:"));
  EXPECT_TRUE(Lines(*window->List1).isEmpty());
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_TRUE(IsIdle(*window));
}

TEST_P(DiskCheckTest, ShowsTheListBoxAndHidesTheProcessList) {
  MakeWindow();
  // Starts from the opposite visibility, so the test fails if the check leaves the widgets alone.
  // No disk is added, so the switch cannot depend on there being a line.
  window->List1->setVisible(false);
  window->ListView->setVisible(true);
  Run(QStringLiteral("500"));
  EXPECT_FALSE(window->List1->isHidden());
  EXPECT_TRUE(window->ListView->isHidden());
}

INSTANTIATE_TEST_SUITE_P(BothChecks, DiskCheckTest, ::testing::Values(kEnumCheck, kQueryCheck),
                         [](const auto& param) { return std::string(param.param.name); });

// The line follows the user's separators: a German user sees "1.234,5".
TEST(DiskChecks, LineUsesTheUsersSeparators) {
  ReportWindowTest t;
  t.disks->AddRow(Disk(Text("/"), Fixed(), Text("1294467072"), Text("root")));
  t.MakeWindow();
  // Set after the window is made, so the separators have to be looked up when the check runs.
  const LocaleGuard german(QLocale(QLocale::German, QLocale::Germany));
  // The comma is the decimal sign here, so the limit is 2000.5 MB and the disk's 1234.5 MB are
  // below it.
  t.window->txtMinSize->setText(QStringLiteral("2000,5"));
  t.window->cmdCheckDiskEnum_Click();
  EXPECT_EQ(t.window->Label1->text(), QStringLiteral("Disk Drives with > 2000,5 Meg Free Disk Space:"));
  EXPECT_EQ(ReportWindowTest::Lines(*t.window->List1),
            QStringList{QStringLiteral("Vol / [root] has only 1.234,5 MEG free!")});
}

}  // namespace
}  // namespace kestrow::testing::reports

