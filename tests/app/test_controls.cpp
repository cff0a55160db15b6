/*
 * Places controls by lengths in twips and checks labels that resize to their text. Lengths land on
 * whole pixels at 15 twips each and read back as multiples of 15; a refused length raises
 * RuntimeError. The label test carries the same two labels through one series of changes, so its
 * steps depend on their order.
 */
#include "app/controls/auto_size_label.h"
#include "app/controls/controls.h"
#include "app/runtime/errors.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

namespace kestrow {
namespace {

TEST(Controls, PlaceAndSizeInTwipsSnapToPixels) {
  QWidget window;
  QPushButton button(&window);
  Place(&button, 72, 3564, 1188, 456);
  // 72 / 15 = 4.8 rounds to 5, 3564 / 15 = 237.6 to 238, 1188 / 15 = 79.2 to 79 and 456 / 15 =
  // 30.4 to 30. Reading back multiplies the pixels, so 72 returns as 75.
  EXPECT_EQ(button.geometry(), QRect(5, 238, 79, 30));
  EXPECT_FLOAT_EQ(LeftOf(&button), 75);
  EXPECT_FLOAT_EQ(TopOf(&button), 3570);
  EXPECT_FLOAT_EQ(WidthOf(&button), 1185);
  EXPECT_FLOAT_EQ(HeightOf(&button), 450);

  SetLeft(&button, 120);
  SetTop(&button, -45);  // a control may stand partly outside its window
  SetWidth(&button, 0);
  SetHeight(&button, 300);
  EXPECT_EQ(button.geometry(), QRect(8, -3, 0, 20));
}

TEST(Controls, NegativeSizeIsRefusedAndLeavesTheControlAsItWas) {
  QWidget window;
  QPushButton button(&window);
  Place(&button, 72, 3564, 1188, 456);
  const QRect before = button.geometry();

  struct Refused {
    const char* what;
    void (*set)(QWidget*, float);
    float twips;
  };
  // NaN compares false with everything, so a bare "less than zero" test would let it through. A
  // position may be negative but must be finite.
  const Refused cases[] = {
      {"width -1", SetWidth, -1},
      {"height -200", SetHeight, -200},
      {"width NaN", SetWidth, std::numeric_limits<float>::quiet_NaN()},
      {"left infinite", SetLeft, std::numeric_limits<float>::infinity()},
  };
  for (const Refused& c : cases) {
    try {
      c.set(&button, c.twips);
      ADD_FAILURE() << c.what << " accepted";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), errc::InvalidPropertyValue) << c.what;
    }
    EXPECT_EQ(button.geometry(), before) << c.what;
  }
  // The valid values ahead of the bad height must not take effect either: Place sets everything or
  // nothing.
  EXPECT_THROW(Place(&button, 0, 0, 100, -1), RuntimeError);
  EXPECT_EQ(button.geometry(), before);
}

TEST(Controls, AutoSizeLabelFollowsItsText) {
  QWidget window;
  window.resize(600, 300);
  AutoSizeLabel left(&window);
  AutoSizeLabel right(&window, AutoSizeAnchor::Right);
  left.move(7, 10);
  left.setText(QStringLiteral("Short"));
  right.setGeometry(200, 10, 66, 13);
  // QLabel::setText is not virtual, so the call through the base type runs the plain QLabel
  // version and FitToText then does the fitting explicitly.
  static_cast<QLabel&>(right).setText(QStringLiteral("Min:"));
  right.FitToText();
  EXPECT_EQ(left.size(), left.sizeHint());
  // QRect::right() is x + width - 1, so 200 + 66 - 1 = 265 is the edge that must stay put.
  EXPECT_EQ(right.geometry().right(), 265);

  window.show();
  const int shortWidth = left.width();
  left.setText(QStringLiteral("A considerably longer heading than before:"));
  EXPECT_GT(left.width(), shortWidth);
  EXPECT_EQ(left.size(), left.sizeHint());
  EXPECT_EQ(left.pos(), QPoint(7, 10));

  left.setText(QStringLiteral("Tiny"));
  EXPECT_LT(left.width(), shortWidth);
  EXPECT_EQ(left.pos(), QPoint(7, 10));

  right.setText(QStringLiteral("A much wider caption:"));
  EXPECT_EQ(right.size(), right.sizeHint());
  EXPECT_EQ(right.geometry().right(), 265);  // grew to the left
  EXPECT_EQ(right.y(), 10);

  // A larger font: both refit, each keeping its anchored edge.
  const QSize leftBefore = left.size();
  QFont larger = window.font();
  larger.setPointSizeF(larger.pointSizeF() * 2);
  // Set on the window, so the labels get the font only by Qt's inheritance from parent to child.
  window.setFont(larger);
  EXPECT_GT(left.width(), leftBefore.width());
  EXPECT_EQ(left.size(), left.sizeHint());
  EXPECT_EQ(left.pos(), QPoint(7, 10));
  EXPECT_EQ(right.size(), right.sizeHint());
  EXPECT_EQ(right.geometry().right(), 265);

  // The window may lay its children out now: the labels do not need its layout.
  window.setLayout(new QVBoxLayout);
}

}  // namespace
}  // namespace kestrow
