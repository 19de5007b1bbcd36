// Units of measure: the rounding rules as a table, and the conversions over
// a real display DC.
#include <gtest/gtest.h>

#include "gui/frame/draw/gui_tables.h"
#include "gui/frame/draw/uom.h"

namespace {

struct TO_PIX {
  int32_t length, base, divisor, unit, pixels;
};

TEST(Units, LengthsToPixelsRoundHalfUpAfterTheFloatProduct) {
  const TO_PIX cases[] = {
      {10, 7, 4, UOM_DIALOG, 18},   // 17.5 rounds up
      {10, 16, 8, UOM_DIALOG, 20},  // vertically
      {-3, 3, 2, UOM_DIALOG, -4},   // -4.5 + 0.5
      {0, 7, 4, 99, 0},             // 0 stays 0 whatever the unit
      {1, 96, 1, UOM_INCH, 96},
      {254, 96, 100, UOM_CM, 96},   // 2.54 cm at 96 per inch
      {4, 8, 4, UOM_DIALOG, 8},     // the system dialog base unit 8
  };
  for (const TO_PIX& c : cases)
    EXPECT_EQ(uom_2_pix_base(c.length, c.base, c.divisor, c.unit), c.pixels)
        << c.length << " units, base " << c.base << " / " << c.divisor;
}

TEST(Units, PixelsToLengthsRoundHalfAwayFromZero) {
  const TO_PIX cases[] = {
      {10, 7, 4, UOM_DIALOG, 18},  // 18 pixels are 10.29 units: 10
      {-3, 3, 2, UOM_DIALOG, -4},  // -4 pixels are -2.67 units: -3
      {0, 7, 4, 99, 0},
      {1, 96, 1, UOM_INCH, 96},
      {-1, 96, 1, UOM_INCH, -96},
  };
  for (const TO_PIX& c : cases)
    EXPECT_EQ(pix_2_uom_base(c.pixels, c.base, c.divisor, c.unit), c.length) << c.pixels << " pixels";
}

TEST(Units, ConvertBetweenSettings) {
  // Inches to centimetres keep the sign: (value * to-factor * 2.54, truncated) / from-factor.
  EXPECT_DOUBLE_EQ(uom_convert_base(-3, 1, UOM_INCH, 0, 100, UOM_CM, 0, 96, true), -762.0);
  EXPECT_DOUBLE_EQ(uom_convert_base(3, 1, UOM_INCH, 0, 100, UOM_CM, 0, 96, true), 762.0);
  // Dialog units to inches: value * b * to-factor / (from-factor * ppi).
  EXPECT_DOUBLE_EQ(uom_convert_base(320, 4, UOM_DIALOG, 6, 100, UOM_INCH, 0, 96, false), 500.0);
  // The same setting is the value itself; an unknown unit the failure value.
  EXPECT_DOUBLE_EQ(uom_convert_base(17, 4, UOM_DIALOG, 6, 4, UOM_DIALOG, 6, 96, true), 17.0);
  EXPECT_DOUBLE_EQ(uom_convert_base(17, 4, 9, 6, 4, UOM_DIALOG, 6, 96, true), 4294967295.0);
  EXPECT_DOUBLE_EQ(uom_convert_base(0, 4, 9, 6, 4, UOM_DIALOG, 6, 96, true), 0.0);
}

class UnitsOnDisplay : public ::testing::Test {
 protected:
  UnitsOnDisplay() : t(nullptr, &colors, &fonts) {
    FONT_ENTRY f{};
    std::snprintf(f.face, sizeof f.face, "DejaVu Sans");
    f.size = 10;
    fonts.entries.push_back(f);
    t.colour.build();
    t.font.build();
    t.gdi.open_display();
  }
  COLOR_TABLE colors;
  FONT_TABLE fonts;
  GUI_TABLES t;
};

TEST_F(UnitsOnDisplay, WindowConversionsUseTheTopDevice) {
  UOM_WIN inch{UOM_INCH, 100, 100, 1};
  EXPECT_EQ(win_uom_2_pix(&t, &inch, 100, 1), 96);
  EXPECT_EQ(win_pix_2_uom(&t, &inch, 96, 0), 100);
  EXPECT_EQ(win_uom_2_pix(&t, &inch, 0, 1), 0);
  // Factors of 0: one unit is one pixel, in dialog units too.
  UOM_WIN raw{UOM_DIALOG, 0, 0, 1};
  EXPECT_EQ(win_uom_2_pix(&t, &raw, 37, 1), 37);
  EXPECT_EQ(win_pix_2_uom(&t, &raw, -37, 0), -37);
  // The far edges are converted from their unit coordinates.
  const int32_t placement[4] = {10, 10, 10, 10};  // top, left, height, width in 1/100 inch
  w32::RECT r{};
  win_uom_rect_2_pix(&t, &inch, placement, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 19);  // 19.2 rounds down; 10 + 9.6 would give 20
  // A length of 0 never fails, even with an unsupported unit.
  UOM_WIN bad{9, 1, 1, 1};
  EXPECT_EQ(win_uom_2_pix(&t, &bad, 0, 1), 0);
  EXPECT_EQ(pix_2_uom(&t, 0, 1, 1, 9, 1), 0);
}

TEST_F(UnitsOnDisplay, RoundedConversionNeverGivesZeroForANonZeroLength) {
  // 1/100 inch to dialog units of factor 1: far below one unit.
  EXPECT_EQ(uom_convert_rounded(&t, 1, 100, UOM_INCH, 1, 1, UOM_DIALOG, 1, 1), 1);
  EXPECT_EQ(uom_convert_rounded(&t, -1, 100, UOM_INCH, 1, 1, UOM_DIALOG, 1, 1), -1);
  // 320 dialog units of factor 4 to inches at 100 per inch keep their pixels.
  int32_t w = 0, h = 0;
  t.gdi.font_metrics(1, 0, &w, &h);
  ASSERT_GT(w, 0);
  const int32_t expect = static_cast<int32_t>(320.0 * w * 100 / (4 * 96) + 0.5);
  EXPECT_EQ(uom_convert_rounded(&t, 320, 4, UOM_DIALOG, 1, 100, UOM_INCH, 1, 1), expect);
}

TEST_F(UnitsOnDisplay, AnUnsupportedUnitEndsThroughTheFatalExit) {
  // The display has threads of its own: a forked child may find their locks held.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UOM_WIN bad{9, 1, 1, 1};
  EXPECT_DEATH(win_uom_2_pix(&t, &bad, 5, 1), "win_uom_2_pix - unsupported uom");
  EXPECT_DEATH(pix_2_uom(&t, 5, 1, 1, 9, 1), "pix_2_uom - unsupported uom");
}

}  // namespace
