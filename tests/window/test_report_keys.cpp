// F5 repeats the report last asked for; when a report ends, the keyboard focus is back where it
// was (or on the report's button, when the report hid the control that had it), and a list that
// is hidden tells assistive technology of no focused line.

#include "tests/window/report_keys_fixture.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QShortcut>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kestrow::testing::reports {
namespace {

const QString kProcessHeading = QStringLiteral("Win32 Processes currently running:");
const QString kDiskHeading = QStringLiteral("Disk Drives with > 500 Meg Free Disk Space:");
const QString kDiskLine = QStringLiteral("Vol / [root] has only 0.0 MEG free!");

TEST(ReportKeys, F5BeforeAnyReportDoesNothing) {
  ReportKeysTest t;
  t.Open();
  // F5 clicks the last report's button at once, when there is one: once the key has been taken,
  // what it does has been done.
  QShortcut* repeat = nullptr;
  for (QShortcut* shortcut : t.window->findChildren<QShortcut*>()) {
    if (shortcut->key() == QKeySequence(Qt::Key_F5)) repeat = shortcut;
  }
  ASSERT_NE(repeat, nullptr);
  QSignalSpy taken(repeat, &QShortcut::activated);
  QTest::keyClick(t.window.get(), Qt::Key_F5);
  QTest::keyClick(t.window->txtMinSize, Qt::Key_F5);

  EXPECT_EQ(taken.count(), 2);
  EXPECT_TRUE(t.clicked.empty());
  EXPECT_EQ(t.disks->EnumerationCount(), 0);
  EXPECT_EQ(t.processes->EnumerationCount(), 0);
  EXPECT_EQ(t.window->Label1->text(), QStringLiteral("Select a button below:"));
  EXPECT_EQ(ReportWindowTest::Lines(*t.window->List1), QStringList{QStringLiteral("List1")});
  EXPECT_TRUE(t.window->ListView->isHidden());
  EXPECT_TRUE(IsIdle(*t.window));
  EXPECT_TRUE(t.recorder.messages.empty());
}

struct RepeatCase {
  const char* name;
  QPushButton* frmLumbrel::*button;
  QPushButton* frmLumbrel::*before;  // another report, asked for first
};

void PrintTo(const RepeatCase& c, std::ostream* out) { *out << c.name; }

class RepeatTest : public ::testing::TestWithParam<RepeatCase>, public ReportKeysTest {
 public:
  // What shows once the report of `button` has run `times` times in all.
  void ExpectReportOf(QPushButton* button, int queries) {
    const bool listing = button == window->cmdGetProcesses;
    EXPECT_EQ(window->Label1->text(), listing ? kProcessHeading : kDiskHeading);
    EXPECT_EQ(window->ListView->isVisible(), listing);
    EXPECT_EQ(window->List1->isVisible(), !listing);
    if (listing) {
      EXPECT_EQ(window->ListView->ListItems().Count(), kProcesses);
    } else {
      EXPECT_EQ(Lines(*window->List1), QStringList{kDiskLine});
    }
    EXPECT_EQ(placeholders, queries);
    EXPECT_TRUE(recorder.messages.empty()) << recorder.Texts().join(u'|').toStdString();
  }
};

TEST_P(RepeatTest, F5RepeatsTheReportOfTheButtonClickedLast) {
  Open();
  QPushButton* button = window.get()->*GetParam().button;
  QPushButton* before = window.get()->*GetParam().before;
  Click(before);
  Click(button);
  const bool query = button == window->cmdCheckDiskQuery;
  const int queriesBefore = placeholders;
  const int listingsBefore = processes->EnumerationCount();

  for (int repeat = 1; repeat <= 2; ++repeat) {
    Key(Qt::Key_F5);
    EXPECT_EQ(clicked.back(), button) << "repeat " << repeat;
    ExpectReportOf(button, queriesBefore + (query ? repeat : 0));
    EXPECT_EQ(processes->EnumerationCount(), listingsBefore + (button == window->cmdGetProcesses ? repeat : 0));
  }
  // Also from another control: F5 belongs to the window.
  window->txtMinSize->setFocus();
  Do([this] { QTest::keyClick(window->txtMinSize, Qt::Key_F5); });
  EXPECT_EQ(clicked.back(), button);
  EXPECT_EQ(window->txtMinSize->text(), QStringLiteral("500"));
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, RepeatTest,
    ::testing::Values(RepeatCase{"Query", &frmLumbrel::cmdCheckDiskQuery, &frmLumbrel::cmdGetProcesses},
                      RepeatCase{"Enum", &frmLumbrel::cmdCheckDiskEnum, &frmLumbrel::cmdCheckDiskQuery},
                      RepeatCase{"Processes", &frmLumbrel::cmdGetProcesses, &frmLumbrel::cmdCheckDiskEnum}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- the focus after a report -------------------------------------------------------------------

struct FocusCase {
  const char* name;
  std::function<void(ReportKeysTest&)> before;  // brings the window to where the case starts
  std::function<void(ReportKeysTest&)> report;  // asks for the report
  const char* focused;                          // the control with the focus after it
  const char* afterTab;                         // and after one Tab from there
};

void PrintTo(const FocusCase& c, std::ostream* out) { *out << c.name; }

class FocusTest : public ::testing::TestWithParam<FocusCase>, public ReportKeysTest {
 public:
  static std::string FocusName() {
    const QWidget* focus = QApplication::focusWidget();
    return focus != nullptr ? focus->objectName().toStdString() : "(none)";
  }
};

TEST_P(FocusTest, TheFocusComesBackAndTabGoesOnFromThere) {
  Open();
  if (GetParam().before) GetParam().before(*this);
  GetParam().report(*this);
  EXPECT_EQ(FocusName(), GetParam().focused);
  EXPECT_EQ(window->focusWidget(), QApplication::focusWidget());

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(FocusName(), GetParam().afterTab);
}

void ListProcesses(ReportKeysTest& t) { t.Click(t.window->cmdGetProcesses); }
void FocusTheProcessList(ReportKeysTest& t) {
  ListProcesses(t);
  t.window->ListView->setFocus();
}

INSTANTIATE_TEST_SUITE_P(
    Reports, FocusTest,
    ::testing::Values(
        // A click puts the focus on the button.
        FocusCase{"ProcessesClicked", nullptr, [](ReportKeysTest& s) { s.Click(s.window->cmdGetProcesses); },
                  "cmdGetProcesses", "ListView"},
        FocusCase{"QueryClicked", nullptr, [](ReportKeysTest& s) { s.Click(s.window->cmdCheckDiskQuery); },
                  "cmdCheckDiskQuery", "cmdCheckDiskEnum"},
        FocusCase{"EnumClicked", nullptr, [](ReportKeysTest& s) { s.Click(s.window->cmdCheckDiskEnum); },
                  "cmdCheckDiskEnum", "txtMinSize"},
        // An access key leaves the focus where it was, unless the report hides that list.
        FocusCase{"ProcessesByAccessKeyFromTheDiskList", nullptr,
                  [](ReportKeysTest& s) { s.Key(Qt::Key_P, Qt::AltModifier); }, "cmdGetProcesses",
                  "ListView"},
        FocusCase{"QueryByAccessKeyFromTheProcessList", FocusTheProcessList,
                  [](ReportKeysTest& s) { s.Key(Qt::Key_Q, Qt::AltModifier); }, "cmdCheckDiskQuery",
                  "cmdCheckDiskEnum"},
        FocusCase{"EnumByAccessKeyFromTheProcessList", FocusTheProcessList,
                  [](ReportKeysTest& s) { s.Key(Qt::Key_E, Qt::AltModifier); }, "cmdCheckDiskEnum",
                  "txtMinSize"},
        FocusCase{"EnumByAccessKeyFromTheBox", [](ReportKeysTest& s) { s.window->txtMinSize->setFocus(); },
                  [](ReportKeysTest& s) { s.Key(Qt::Key_E, Qt::AltModifier); }, "txtMinSize",
                  "cmdGetProcesses"},
        // F5 likewise.
        FocusCase{"ProcessesByF5FromTheProcessList", FocusTheProcessList,
                  [](ReportKeysTest& s) { s.Key(Qt::Key_F5); }, "ListView", "cmdExit"},
        FocusCase{"QueryByF5FromTheExitButton",
                  [](ReportKeysTest& s) {
                    s.Click(s.window->cmdCheckDiskQuery);
                    s.window->cmdExit->setFocus();
                  },
                  [](ReportKeysTest& s) { s.Key(Qt::Key_F5); }, "cmdExit",
                  "cmdCheckDiskQuery"}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- the hidden list ------------------------------------------------------------------------------

struct HiddenCase {
  const char* name;
  std::function<void(ReportKeysTest&)> steps;
  const char* hidden;  // the list the steps leave hidden
};

void PrintTo(const HiddenCase& c, std::ostream* out) { *out << c.name; }

class HiddenListTest : public ::testing::TestWithParam<HiddenCase>, public ReportKeysTest {};

// Neither the list nor any of its lines says it is focused; the list shown does as usual.
TEST_P(HiddenListTest, TellsAssistiveTechnologyOfNoFocus) {
  Open();
  GetParam().steps(*this);
  auto* hidden = window->findChild<QAbstractItemView*>(QString::fromLatin1(GetParam().hidden));
  ASSERT_NE(hidden, nullptr);
  ASSERT_TRUE(hidden->isHidden());
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(hidden);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->state().invisible);
  EXPECT_FALSE(list->state().focused);
  for (int i = 0; i < list->childCount(); ++i) {
    EXPECT_FALSE(list->child(i)->state().focused) << list->child(i)->text(QAccessible::Name).toStdString();
  }

  // Shown again and given the focus, the list has a focused line again.
  hidden->setVisible(true);
  hidden->setFocus(Qt::TabFocusReason);
  bool anyFocused = false;
  for (int i = 0; i < list->childCount(); ++i) anyFocused = anyFocused || list->child(i)->state().focused;
  EXPECT_TRUE(anyFocused);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, HiddenListTest,
    ::testing::Values(
        // At the start the disk list has the focus and its line is current.
        HiddenCase{"DiskListByAListing", ListProcesses, "List1"},
        HiddenCase{"DiskListByAListingByAccessKey", [](ReportKeysTest& s) { s.Key(Qt::Key_P, Qt::AltModifier); },
                   "List1"},
        HiddenCase{"ProcessListByADiskCheck",
                   [](ReportKeysTest& s) {
                     FocusTheProcessList(s);
                     QTest::keyClick(s.window->ListView, Qt::Key_Down);
                     s.Click(s.window->cmdCheckDiskEnum);
                   },
                   "ListView"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kestrow::testing::reports
