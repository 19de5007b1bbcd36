#include "base/core/rect.h"

#include <gtest/gtest.h>

TEST(Rectangles, OverlapAndInside) {
  EXPECT_EQ(rect_overlap(0, 0, 10, 10, 5, 5, 10, 10), 1);
  EXPECT_EQ(rect_overlap(0, 0, 10, 10, 10, 0, 5, 5), 0);  // touching edges share no interior point
  EXPECT_EQ(rect_inside(2, 2, 3, 3, 0, 0, 5, 5), 1);      // edges included
  EXPECT_EQ(rect_inside(2, 2, 4, 3, 0, 0, 5, 5), 0);
}
