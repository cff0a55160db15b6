// Both disk checks when something fails, and what they show while the service works.

#include "management/object_model/result_codes.h"
#include "tests/window/disk_check_kinds.h"
#include "tests/window/report_window_fixture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPalette>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <functional>

namespace kestrow::testing::reports {
namespace {

// DriveType 3 is the value the query keeps; the last test in these checks uses 4 for a drive that
// has to be left out.
Variant Fixed() { return Variant(std::int32_t{3}); }
Variant Text(const char* text) { return Variant(QString::fromUtf8(text)); }

// The heading repeats the 500 typed into txtMinSize. The two lines come from FreeSpace counted in
// bytes: "0" gives 0.0 and "1048576" gives 1048576 / 1048576 = 1.0, both under 500 and so listed.
const QString kHeading500 = QStringLiteral("Disk Drives with > 500 Meg Free Disk Space:");
const QString kLineA = QStringLiteral("Vol /a [a] has only 0.0 MEG free!");
const QString kLineB = QStringLiteral("Vol /b [b] has only 1.0 MEG free!");

struct FailureCase {
  const char* name;
  DiskCheck check;
  // Runs before MakeWindow because the window connects while it loads; a moniker refused later
  // would come too late to make that connection fail.
  std::function<void(ReportWindowTest&)> arrange;  // before the window exists
  QStringList lines;                               // List1 after the failure
  const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

void TwoGoodDisksThen(ReportWindowTest& t, Row bad) {
  t.disks->AddRow(Disk(Text("/a"), Fixed(), Text("0"), Text("a")));
  t.disks->AddRow(Disk(Text("/b"), Fixed(), Text("1048576"), Text("b")));
  t.disks->AddRow(std::move(bad));
  t.disks->AddRow(Disk(Text("/d"), Fixed(), Text("0"), Text("d")));
}

// "12abc" starts with digits on purpose: a conversion that stopped at the first letter would take
// it as 12 and report nothing.
void FreeSpaceNotANumber(ReportWindowTest& t) {
  TwoGoodDisksThen(t, Disk(Text("/c"), Fixed(), Text("12abc"), Text("c")));
}
void DriveTypeNotANumber(ReportWindowTest& t) {
  TwoGoodDisksThen(t, Disk(Text("/c"), Text("fixed"), Text("0"), Text("c")));
}
// With the failure on the very first row, List1 must end up empty for the query too, so the
// placeholder has to be removed before the first row is evaluated.
void FirstDiskBad(ReportWindowTest& t) {
  t.disks->AddRow(Disk(Text("/c"), Fixed(), Text("lots"), Text("c")));
  t.disks->AddRow(Disk(Text("/a"), Fixed(), Text("0"), Text("a")));
}
// The failure here belongs to the listing, not to a value in a row. /a and /b are both good, yet
// no case expects their lines: a listing that breaks off shows none of its disks.
void ServiceFailsPartWay(ReportWindowTest& t) {
  t.disks->AddRow(Disk(Text("/a"), Fixed(), Text("0"), Text("a")));
  t.disks->AddRow(Disk(Text("/b"), Fixed(), Text("1048576"), Text("b")));
  t.disks->FailAfter(2, wbem::E_PROVIDER_FAILURE, QStringLiteral("Provider failure: the mount table cannot be read"));
}
// The refusal hits the connection made at load, which leaves m_objServices null. The checks
// therefore report "Object variable not set", while "Access denied" appears only in the load's own
// message.
void NoConnection(ReportWindowTest& t) {
  t.disks->AddRow(Disk(Text("/a"), Fixed(), Text("0"), Text("a")));
  t.locator->refused.insert(QStringLiteral("winmgmts:"));
}

// ReportWindowTest is not itself a gtest fixture, so it can be mixed in here and also be created
// as a plain local in the TESTs below.
class DiskFailureTest : public ::testing::TestWithParam<FailureCase>, public ReportWindowTest {};

TEST_P(DiskFailureTest, ReportsKeepsWhatWasShownAndGivesTheWindowBack) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  MakeWindow();
  // Loading may already have shown a box, as it does under NoConnection. Counting from here
  // demands exactly one more from the check, whatever the load did.
  const auto loadMessages = recorder.messages.size();
  window->txtMinSize->setText(QStringLiteral("500"));
  (window.get()->*c.check.click)();

  ASSERT_EQ(recorder.messages.size(), loadMessages + 1);
  const ShownMessage& shown = recorder.messages.back();
  EXPECT_EQ(shown.text, QString::fromUtf8(c.message));
  EXPECT_TRUE(shown.windowBusy) << "the box goes up before the busy state is left";
  EXPECT_TRUE(IsIdle(*window));
  EXPECT_EQ(window->Label1->text(), kHeading500);
  EXPECT_EQ(Lines(*window->List1), c.lines);
  EXPECT_FALSE(window->List1->isHidden());
}

// The placeholder remains only where the query fails before its rows are handled (service failure,
// no connection). A bad row comes after it was removed, so those cases expect just the lines added
// so far.
INSTANTIATE_TEST_SUITE_P(
    Steps, DiskFailureTest,
    ::testing::Values(
        FailureCase{"EnumFreeSpaceNotANumber", kEnumCheck, FreeSpaceNotANumber, {kLineA, kLineB},
                    "An error has ocurred: Type mismatch: \"12abc\" is not a number"},
        FailureCase{"QueryFreeSpaceNotANumber", kQueryCheck, FreeSpaceNotANumber, {kLineA, kLineB},
                    "An error has ocurred: Type mismatch: \"12abc\" is not a number"},
        FailureCase{"EnumDriveTypeNotANumber", kEnumCheck, DriveTypeNotANumber, {kLineA, kLineB},
                    "An error has ocurred: Type mismatch: \"fixed\" is not a number"},
        FailureCase{"EnumFirstDiskBad", kEnumCheck, FirstDiskBad, {},
                    "An error has ocurred: Type mismatch: \"lots\" is not a number"},
        FailureCase{"QueryFirstDiskBad", kQueryCheck, FirstDiskBad, {},
                    "An error has ocurred: Type mismatch: \"lots\" is not a number"},
        FailureCase{"EnumServiceFails", kEnumCheck, ServiceFailsPartWay, {},
                    "An error has ocurred: Provider failure: the mount table cannot be read"},
        FailureCase{"QueryServiceFails", kQueryCheck, ServiceFailsPartWay, {kPlaceholder},
                    "An error has ocurred: Provider failure: the mount table cannot be read"},
        FailureCase{"EnumNoConnection", kEnumCheck, NoConnection, {},
                    "An error has ocurred: Object variable not set"},
        FailureCase{"QueryNoConnection", kQueryCheck, NoConnection, {kPlaceholder},
                    "An error has ocurred: Object variable not set"}),
    [](const auto& param) { return std::string(param.param.name); });

// Three boxes in total: one from the load and one from each check. The enumeration count of 0
// shows that neither check got as far as the provider.
TEST(DiskChecksWithoutConnection, LoadReportsOnceAndEachCheckReportsItsOwnFailure) {
  ReportWindowTest t;
  NoConnection(t);
  t.MakeWindow();
  ASSERT_EQ(t.recorder.Texts(), QStringList{QStringLiteral("An error has ocurred loading the form: Access denied")});
  EXPECT_EQ(t.window->m_objServices, nullptr);
  t.window->cmdCheckDiskEnum_Click();
  t.window->cmdCheckDiskQuery_Click();
  EXPECT_EQ(t.recorder.messages.size(), 3u);
  EXPECT_TRUE(IsIdle(*t.window));
  EXPECT_EQ(t.disks->EnumerationCount(), 0);
}

// What the user sees while the service is at work: the emptied list for Enum, the placeholder
// alone for Query, and the window busy in both.
// The listing runs on a thread of its own while the window runs its events: it asks for a look at
// the window, taken on the window's thread, and waits until it has been taken.
class LookWhileListing {
 public:
  explicit LookWhileListing(std::function<void()> look) : look_(std::move(look)) {
    timer_.setInterval(1);
    // The timer lives on the thread that creates this object, so the look runs there, and only
    // while that thread processes events. If it stopped doing so during a check, the listing would
    // wait in FromListing without end.
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (!asked_.load(std::memory_order_acquire)) return;
      // asked_ is never reset, so without this stop each later tick would look again. The gate
      // opens only after look_ returns, which keeps the listing from moving on while the window is
      // being read.
      timer_.stop();
      look_();
      taken_.Open();
    });
    timer_.start();
  }
  // On the listing's thread.
  void FromListing() {
    // The release store pairs with the acquire load in the timer's handler, since the two run on
    // different threads.
    asked_.store(true, std::memory_order_release);
    taken_.Wait();
  }

 private:
  std::function<void()> look_;
  QTimer timer_;
  std::atomic<bool> asked_{false};
  Gate taken_;
};

struct WhileWorkingCase {
  DiskCheck check;
  QStringList duringCall;
};

void PrintTo(const WhileWorkingCase& c, std::ostream* out) { *out << c.check; }

class WhileWorkingTest : public ::testing::TestWithParam<WhileWorkingCase>, public ReportWindowTest {};

TEST_P(WhileWorkingTest, ListShowsItsInterimContentAndTheWindowIsBusy) {
  const WhileWorkingCase& c = GetParam();
  // 1099511627776 bytes are 1048576 MEG, far above 500, so /big is read but not listed. The final
  // list must hold /a alone, with no placeholder left over.
  disks->AddRow(Disk(Text("/big"), Fixed(), Text("1099511627776"), Text("big")));
  disks->AddRow(Disk(Text("/a"), Fixed(), Text("0"), Text("a")));
  QStringList seen;
  bool busy = false;
  LookWhileListing look([&] {
    seen = Lines(*window->List1);
    busy = IsBusy(*window);
  });
  disks->SetBeforeEachRow([&](int row) {
    // The hook runs for both rows, but one look is enough, and before the first row no result can
    // have reached the list.
    if (row == 0) look.FromListing();
  });
  MakeWindow();
  window->txtMinSize->setText(QStringLiteral("500"));
  (window.get()->*c.check.click)();

  EXPECT_EQ(seen, c.duringCall);
  EXPECT_TRUE(busy);
  EXPECT_EQ(Lines(*window->List1), QStringList{kLineA});
  EXPECT_TRUE(IsIdle(*window));
}

INSTANTIATE_TEST_SUITE_P(BothChecks, WhileWorkingTest,
                         ::testing::Values(WhileWorkingCase{kEnumCheck, {}},
                                           WhileWorkingCase{kQueryCheck, {kPlaceholder}}));

// Here no line is ever added, so removing the placeholder must not depend on a disk being
// selected.
TEST(DiskCheckByQuery, PlaceholderIsGoneAfterARunThatSelectsNothing) {
  ReportWindowTest t;
  t.disks->AddRow(Disk(Text("/big"), Fixed(), Text("1099511627776"), Text("big")));
  t.MakeWindow();
  t.window->txtMinSize->setText(QStringLiteral("500"));
  t.window->cmdCheckDiskQuery_Click();
  EXPECT_TRUE(ReportWindowTest::Lines(*t.window->List1).isEmpty());
  EXPECT_TRUE(t.recorder.messages.empty());
}

// The list as the screen has it now: what has been painted into the window, not a fresh render.
QImage ListOnScreen(const frmLumbrel& window) {
  // The grab takes window coordinates, hence the mapping; the resulting image has the list's top
  // left corner at (0, 0).
  const QRect area(window.List1->mapTo(&window, QPoint(0, 0)), window.List1->size());
  return window.windowHandle()->screen()->grabWindow(window.winId(), area.x(), area.y(), area.width(), area.height())
      .toImage();
}

// Pixels of the list's text colour (as its state then drew it) in the band of its first row.
int TextPixelsInFirstRow(const QListWidget& list, const QImage& image, const QColor& text) {
  // The viewport is mapped into the list to match that image. The band is one text height plus 2
  // pixels, and clipping to the image keeps pixelColor in range; an empty band counts 0.
  const QRect viewport(list.viewport()->mapTo(&list, QPoint(0, 0)), list.viewport()->size());
  const QRect row = viewport.intersected(QRect(viewport.topLeft(), QSize(viewport.width(), list.fontMetrics().height() + 2)))
                        .intersected(image.rect());
  int count = 0;
  for (int y = row.top(); y <= row.bottom(); ++y) {
    for (int x = row.left(); x <= row.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Smoothed glyph edges differ slightly from the pure colour, so near matches count. For
      // black text, (10, 10, 10) differs by 30 and counts, while (20, 20, 20) differs by 60 and
      // does not.
      if (std::abs(pixel.red() - text.red()) + std::abs(pixel.green() - text.green()) +
              std::abs(pixel.blue() - text.blue()) < 40) {
        ++count;
      }
    }
  }
  return count;
}

// The window is disabled during a check, which switches the list to the disabled text colour, so
// this has to be asked at the moment of the grab.
QColor TextColour(const QListWidget& list) {
  return list.palette().color(list.isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text);
}

// The placeholder is on the screen while the service works (the listing runs on a thread of its
// own; the screen is looked at on the window's thread, which runs its events meanwhile).
TEST(DiskCheckByQuery, PlaceholderIsDrawnBeforeTheServiceIsCalled) {
  ReportWindowTest t;
  t.disks->AddRow(Disk(Text("/a"), Fixed(), Text("0"), Text("a")));
  QImage during;
  QColor duringText;
  LookWhileListing look([&] {
    during = ListOnScreen(*t.window);
    duringText = TextColour(*t.window->List1);
  });
  t.disks->SetBeforeEachRow([&](int) { look.FromListing(); });
  t.MakeWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(t.window.get()));
  t.window->List1->clear();
  // Paints at once instead of at the next event, so the following grab shows an empty list. That
  // baseline proves the text colour does not occur in the band by itself.
  t.window->List1->repaint();
  const QImage empty = ListOnScreen(*t.window);
  t.window->txtMinSize->setText(QStringLiteral("500"));
  t.window->cmdCheckDiskQuery_Click();

  // The image stays null if the look never ran.
  ASSERT_FALSE(during.isNull());
  EXPECT_EQ(TextPixelsInFirstRow(*t.window->List1, empty, duringText), 0);
  EXPECT_GT(TextPixelsInFirstRow(*t.window->List1, during, duringText), 20) << "the placeholder is not on the screen";
}

// The service accepts the query and leaves out every other drive type, unread.
TEST(DiskCheckByQuery, TheServiceSelectsTheLocalFixedDisks) {
  ReportWindowTest t;
  t.disks->AddRow(Disk(Text("/a"), Fixed(), Text("0"), Text("a")));
  t.disks->AddRow(Disk(Text("/net"), Variant(std::int32_t{4}), Text("0"), Text("net")));
  t.MakeWindow();
  t.window->cmdCheckDiskQuery_Click();
  EXPECT_EQ(ReportWindowTest::Lines(*t.window->List1), QStringList{kLineA});
  // Row 1 is /net. Its missing line alone could mean that the window dropped it; an unread
  // FreeSpace shows that it was ruled out before its figures were needed.
  EXPECT_EQ(t.disks->ReadCount(1, QStringLiteral("FreeSpace")), 0);
  EXPECT_TRUE(t.recorder.messages.empty()) << t.recorder.Texts().join(u'|').toStdString();
}

}  // namespace
}  // namespace kestrow::testing::reports
