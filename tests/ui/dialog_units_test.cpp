// Dialog units: the base units from the font, and template units in pixels.
#include "ui/dialog_units.h"

#include <gtest/gtest.h>

namespace pendrake {

namespace {

TEST(DialogUnitsTest, BaseUnitsAverageTheSampleAndRound) {
  // 52 letters 385 px wide: 7.4 px a letter, rounded to 7.
  EXPECT_EQ(dialog_units::FromFontMetrics(385, 14), (dialog_units::BaseUnits{7, 14}));
  // 6.5 px a letter rounds up, as the averaging does on the platform it comes from.
  EXPECT_EQ(dialog_units::FromFontMetrics(338, 13), (dialog_units::BaseUnits{7, 13}));
  EXPECT_EQ(dialog_units::FromFontMetrics(337, 13), (dialog_units::BaseUnits{6, 13}));
}

struct UnitsCase {
  int dlu;
  dialog_units::BaseUnits base;
  int x_pixels;
  int y_pixels;
};

class DialogUnitsToPixelsTest : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(DialogUnitsToPixelsTest, QuarterAndEighthOfTheBaseUnitsRoundedToNearest) {
  const UnitsCase& c = GetParam();
  EXPECT_EQ(dialog_units::ToPixelsX(c.dlu, c.base), c.x_pixels);
  EXPECT_EQ(dialog_units::ToPixelsY(c.dlu, c.base), c.y_pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Conversion, DialogUnitsToPixelsTest,
    ::testing::Values(UnitsCase{0, {6, 13}, 0, 0},
                      UnitsCase{209, {6, 13}, 314, 340},  // 313.5 and 339.6 rounded
                      UnitsCase{14, {6, 13}, 21, 23},     // 22.75
                      UnitsCase{50, {7, 14}, 88, 88},     // 87.5 rounds up
                      UnitsCase{321, {7, 14}, 562, 562},  // 561.75
                      UnitsCase{279, {7, 14}, 488, 488},  // 488.25
                      UnitsCase{4, {9, 18}, 9, 9}, UnitsCase{-2, {6, 13}, -3, -3}));

}  // namespace

}  // namespace pendrake
