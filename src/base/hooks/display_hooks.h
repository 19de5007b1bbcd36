// Small display pieces that belong to the screen and window layers: the
// number prompt, the key capture dialog and the images of owner-drawn menu
// items. Those layers install DISPLAY_SERVICES at start-up; the foundation
// only forwards.
#pragma once

#include <cstdint>

struct MENU_ITEM_MEASURE {
  uint32_t width;
  uint32_t height;
};

struct DISPLAY_SERVICES {
  // The number prompt (built-in dialog 54) started with the value; the
  // confirmed value, otherwise the value given. None installed: the value
  // comes back unchanged.
  int32_t (*number_dialog)(int32_t value) = nullptr;
  // The key capture (built-in dialog 76): the key confirmed, otherwise the
  // key code given. None installed: the key code comes back unchanged.
  int (*key_capture_dialog)(int key_code, void* owner) = nullptr;
  // Draws the image part of an owner-drawn menu item; 0 for anything that
  // is not a menu item. None installed: nothing is drawn (0).
  int (*menu_item_draw)(void* draw_record) = nullptr;
  // Loads the "Toolbar_Images" image list of the resource library. None
  // installed: nothing is loaded.
  void (*menu_images_load)() = nullptr;
};
// Installs the table (copied); returns the previous one. Called before
// threads start.
DISPLAY_SERVICES display_services_set(const DISPLAY_SERVICES& services);

// Without the screen layer the value comes back unchanged.
int32_t number_dialog(int32_t value);
// Without the screen layer the key code comes back unchanged.
int key_capture_dialog(int key_code, void* owner);
// Width 8, height 17; 1.
int menu_item_measure(MENU_ITEM_MEASURE* measure);
// 0 without the window layer.
int menu_item_draw(void* draw_record);
// Once; 1.
int menu_images_load();
