/*
 * Checks the display hooks with an empty services table, where built-in answers apply, and with
 * lambdas installed, where the calls are forwarded.
 */
#include "base/hooks/display_hooks.h"

#include <gtest/gtest.h>

namespace {

int g_loads = 0;

TEST(DisplayHooks, WithoutTheScreenLayerValuesComeBackUnchanged) {
  display_services_set(DISPLAY_SERVICES{});
  EXPECT_EQ(number_dialog(123), 123);
  EXPECT_EQ(key_capture_dialog(80, nullptr), 80);
  int record = 0;
  EXPECT_EQ(menu_item_draw(&record), 0);
  // Starts at zero, so the 8 and 17 below must have been written by the hook.
  MENU_ITEM_MEASURE m{0, 0};
  EXPECT_EQ(menu_item_measure(&m), 1);
  EXPECT_EQ(m.width, 8u);
  EXPECT_EQ(m.height, 17u);
  EXPECT_EQ(menu_item_measure(nullptr), 1);
}

TEST(DisplayHooks, InstalledLayersAnswerAndImagesLoadOnce) {
  DISPLAY_SERVICES s;
  s.number_dialog = [](int32_t v) { return v * 2; };
  s.key_capture_dialog = [](int key, void*) { return key + 1; };
  s.menu_item_draw = [](void*) { return 1; };
  s.menu_images_load = [] { ++g_loads; };
  display_services_set(s);
  EXPECT_EQ(number_dialog(21), 42);
  EXPECT_EQ(key_capture_dialog(8, nullptr), 9);
  int record = 0;
  EXPECT_EQ(menu_item_draw(&record), 1);
  // The installed lambda would answer 1, so the 0 shows that a null record never reaches it.
  EXPECT_EQ(menu_item_draw(nullptr), 0);
  EXPECT_EQ(menu_images_load(), 1);
  EXPECT_EQ(menu_images_load(), 1);
  EXPECT_EQ(g_loads, 1);
  display_services_set(DISPLAY_SERVICES{});
}

}  // namespace
