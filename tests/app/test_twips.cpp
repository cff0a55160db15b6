/*
 * Checks the conversions between twips and pixels on both axes. A twip is 1/1440 inch, so a screen
 * of 96 DPI gives 1440 / 96 = 15 twips a pixel, the ratio behind the expected values here.
 */
#include "app/controls/twips.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// The offscreen screen has a logical DPI of 96: 15 twips a pixel, both ways.
TEST(Twips, FifteenTwipsAPixelAtNinetySixDpi) {
  QWidget widget;
  EXPECT_DOUBLE_EQ(TwipsPerPixelX(&widget), 15.0);
  EXPECT_DOUBLE_EQ(TwipsPerPixelY(&widget), 15.0);
  EXPECT_DOUBLE_EQ(TwipsPerPixelX(), 15.0);
}

struct TwipsCase {
  double twips;
  int pixels;
};

class TwipsToPixels : public ::testing::TestWithParam<TwipsCase> {};

TEST_P(TwipsToPixels, RoundsToTheNearestPixel) {
  EXPECT_EQ(TwipsToPixelsX(GetParam().twips), GetParam().pixels);
  EXPECT_EQ(TwipsToPixelsY(GetParam().twips), GetParam().pixels);
}

// 7 / 15 = 0.47 gives 0 and 8 / 15 = 0.53 gives 1. Negatives round to the nearest too: -40 / 15 =
// -2.67 gives -3, where truncation would give -2. A value too large for an int, 1e300, ends at the
// limit 1073741823, which is 2^30 - 1.
INSTANTIATE_TEST_SUITE_P(Cases, TwipsToPixels,
                         ::testing::Values(TwipsCase{0, 0}, TwipsCase{7, 0}, TwipsCase{8, 1}, TwipsCase{15, 1},
                                           TwipsCase{8070, 538}, TwipsCase{4140, 276}, TwipsCase{7944, 530},
                                           TwipsCase{285, 19}, TwipsCase{-300, -20}, TwipsCase{-40, -3},
                                           TwipsCase{1e300, 1073741823}));

TEST(Twips, PixelsToTwips) {
  // 538 * 15 = 8070, the reverse of a case above; a negative count keeps its sign.
  EXPECT_FLOAT_EQ(PixelsToTwipsX(538), 8070.0f);
  EXPECT_FLOAT_EQ(PixelsToTwipsY(280), 4200.0f);
  EXPECT_FLOAT_EQ(PixelsToTwipsY(-3), -45.0f);
}

}  // namespace
}  // namespace kestrow
