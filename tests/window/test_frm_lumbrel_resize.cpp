// The controls follow the window's outer size: the lists fill the width and the height above the
// buttons, the buttons keep to the bottom edge, nothing moves sideways.

#include "app/controls/controls.h"
#include "app/controls/twips.h"
#include "lumbrel_fixture.h"

#include <map>

namespace kestrow::testing {
namespace {

// Checks how the controls are laid out again when the window is shown or resized. The rules take
// the outer size, frame included, while resize() sets the client size, so the tests read the outer
// size back from the window after a change. Snapshots taken before and after a resize are compared
// control by control, in twips. The sizes go from the first showing through small steps to a
// window too small for its lists, and back to a large one.
constexpr float kHalfPixel = 7.5f;

struct Box {
  float left, top, width, height;
};

// Holds copies of the numbers, so a snapshot keeps the old places after the window is resized. The
// key is the object name, which must match the names in kLists and kButtons for a control to be
// tested by the right rule.
std::map<QString, Box> Snapshot(const frmLumbrel& w) {
  std::map<QString, Box> boxes;
  for (const QWidget* c : {static_cast<const QWidget*>(w.List1), static_cast<const QWidget*>(w.ListView),
                           static_cast<const QWidget*>(w.Label1), static_cast<const QWidget*>(w.Label2),
                           static_cast<const QWidget*>(w.txtMinSize), static_cast<const QWidget*>(w.cmdExit),
                           static_cast<const QWidget*>(w.cmdCheckDiskQuery),
                           static_cast<const QWidget*>(w.cmdCheckDiskEnum),
                           static_cast<const QWidget*>(w.cmdGetProcesses)}) {
    boxes[c->objectName()] = {LeftOf(c), TopOf(c), WidthOf(c), HeightOf(c)};
  }
  return boxes;
}

// Uses the frame's geometry, not width(), because the layout rules count from the outer edge.
float OuterWidth(const frmLumbrel& w) { return PixelsToTwipsX(w.frameGeometry().width()); }
float OuterHeight(const frmLumbrel& w) { return PixelsToTwipsY(w.frameGeometry().height()); }

// A control in neither of these two sets, such as a label or the text box, is expected to keep its
// place and size.
const QStringList kLists{QStringLiteral("List1"), QStringLiteral("ListView")};
const QStringList kButtons{QStringLiteral("cmdExit"), QStringLiteral("cmdCheckDiskQuery"),
                           QStringLiteral("cmdCheckDiskEnum"), QStringLiteral("cmdGetProcesses")};

using LumbrelResize = LumbrelTest;

// After the first showing the lists and the buttons stand where the rules put them.
TEST_F(LumbrelResize, FirstShowingLaysOutFromTheOuterSize) {
  frmLumbrel& w = Open();
  const float W = OuterWidth(w);
  const float H = OuterHeight(w);
  EXPECT_GT(W, 8070);  // the frame counts
  EXPECT_GT(H, 4140);
  for (QWidget* list : {static_cast<QWidget*>(w.List1), static_cast<QWidget*>(w.ListView)}) {
    EXPECT_NEAR(LeftOf(list), 120, kHalfPixel);
    EXPECT_NEAR(TopOf(list), 468, kHalfPixel);
    // With an outer width of 540 pixels, for example, W is 8100 and the rule gives 7820 twips,
    // 521.3 pixels; the list is then 521 pixels or 7815 twips wide, within the tolerance.
    EXPECT_NEAR(WidthOf(list), W - 280, kHalfPixel);
    EXPECT_NEAR(HeightOf(list), H - 1620, kHalfPixel);
    // 468 + (H - 1620) is H - 1152, which leaves 152 twips between the lists and the buttons at H
    // - 1000. Top and height are rounded apart, hence the double tolerance.
    EXPECT_NEAR(TopOf(list) + HeightOf(list), H - 1152, 2 * kHalfPixel);
  }
  // Their design heights differ, 2790 and 2940 twips, but the layout gives both the same place, so
  // either can be shown in the other's stead.
  EXPECT_EQ(w.List1->geometry(), w.ListView->geometry());
  for (QPushButton* b : {w.cmdExit, w.cmdCheckDiskQuery, w.cmdCheckDiskEnum, w.cmdGetProcesses}) {
    EXPECT_NEAR(TopOf(b), H - 1000, kHalfPixel) << b->objectName().toStdString();
    EXPECT_NEAR(HeightOf(b), 456, kHalfPixel);
  }
  EXPECT_NEAR(LeftOf(w.cmdExit), 7344, kHalfPixel);
}

// A change of the client size in pixels; negative values shrink the window.
struct Growth {
  const char* name;
  int widerPixels;
  int tallerPixels;
};

class LumbrelGrowth : public LumbrelTest, public ::testing::WithParamInterface<Growth> {};

// 300 twips (20 pixels) taller or wider.
TEST_P(LumbrelGrowth, ListsGrowButtonsFollowTheBottom) {
  frmLumbrel& w = Open();
  const auto before = Snapshot(w);
  w.resize(w.width() + GetParam().widerPixels, w.height() + GetParam().tallerPixels);
  const auto after = Snapshot(w);
  // 15 twips to the pixel, so 20 pixels are 300 twips. A step of whole pixels shifts every
  // rounding alike, which is why the comparisons below need no half pixel of tolerance.
  const float dw = static_cast<float>(GetParam().widerPixels) * 15;
  const float dh = static_cast<float>(GetParam().tallerPixels) * 15;

  for (const auto& [name, b] : before) {
    const Box& a = after.at(name);
    const std::string n = name.toStdString();
    EXPECT_FLOAT_EQ(a.left, b.left) << n << ": nothing moves sideways";
    const bool list = kLists.contains(name);
    const bool button = kButtons.contains(name);
    EXPECT_FLOAT_EQ(a.width, b.width + (list ? dw : 0)) << n;
    EXPECT_FLOAT_EQ(a.height, b.height + (list ? dh : 0)) << n;
    EXPECT_FLOAT_EQ(a.top, b.top + (button ? dh : 0)) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LumbrelGrowth,
                         ::testing::Values(Growth{"taller", 0, 20}, Growth{"wider", 20, 0}, Growth{"both", 20, 20},
                                           Growth{"smaller", -20, -20}),
                         [](const ::testing::TestParamInfo<Growth>& param) { return std::string(param.param.name); });

// Below an outer height of 1620 twips the lists refuse the negative height and keep their last
// one, while the later statements still run and the buttons follow H - 1000. Likewise for an
// outer width below 280 twips.
TEST_F(LumbrelResize, TooSmallForTheListsButtonsStillFollow) {
  frmLumbrel& w = Open();
  const auto before = Snapshot(w);

  // 60 pixels are 900 twips, so H stays below 1620 as long as the frame adds less than 48 pixels;
  // the check below makes sure of it.
  w.resize(w.width(), 60);
  const float H = OuterHeight(w);
  ASSERT_LT(H, 1620);
  auto after = Snapshot(w);
  for (const QString& list : kLists) {
    EXPECT_FLOAT_EQ(after.at(list).height, before.at(list).height) << list.toStdString();
    // The outer width has not changed, so the width rule gives the same result as before.
    EXPECT_FLOAT_EQ(after.at(list).width, before.at(list).width) << list.toStdString();
  }
  for (const QString& button : kButtons) {
    EXPECT_NEAR(after.at(button).top, H - 1000, kHalfPixel) << button.toStdString();
  }

  // Now W - 280 is negative too: 10 pixels are 150 twips, which leaves the frame less than 130.
  w.resize(10, 60);
  const float W = OuterWidth(w);
  ASSERT_LT(W, 280);
  after = Snapshot(w);
  for (const QString& list : kLists) {
    EXPECT_FLOAT_EQ(after.at(list).width, before.at(list).width) << list.toStdString();
    // The left edge is still set to 120 although the width was refused.
    EXPECT_NEAR(after.at(list).left, 120, kHalfPixel);
  }
  for (const QString& button : kButtons) {
    EXPECT_FLOAT_EQ(after.at(button).left, before.at(button).left) << button.toStdString();
  }
  EXPECT_TRUE(defaultReports_.failures().empty());
  EXPECT_TRUE(boxes_.texts().isEmpty());  // a skipped statement reports nothing

  // Large again: every rule applies again.
  w.resize(700, 400);
  // The sizes kept while the window was too small must give way to fresh ones, computed from the
  // new outer size.
  for (QWidget* list : {static_cast<QWidget*>(w.List1), static_cast<QWidget*>(w.ListView)}) {
    EXPECT_NEAR(WidthOf(list), OuterWidth(w) - 280, kHalfPixel);
    EXPECT_NEAR(HeightOf(list), OuterHeight(w) - 1620, kHalfPixel);
  }
}

}  // namespace
}  // namespace kestrow::testing
