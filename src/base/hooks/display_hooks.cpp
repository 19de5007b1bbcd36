/*
 * Forwards number prompts, key captures and menu drawing to a replaceable table of function
 * pointers, with a neutral answer where an entry is null.
 */
#include "base/hooks/display_hooks.h"

#include <mutex>
#include <utility>

namespace {
DISPLAY_SERVICES g_services;
std::mutex g_images_lock;
bool g_images_loaded = false;

const DISPLAY_SERVICES& services() { return g_services; }
}  // namespace

DISPLAY_SERVICES display_services_set(const DISPLAY_SERVICES& s) { return std::exchange(g_services, s); }

int32_t number_dialog(int32_t value) {
  const DISPLAY_SERVICES& s = services();
  return s.number_dialog ? s.number_dialog(value) : value;
}

int key_capture_dialog(int key_code, void* owner) {
  const DISPLAY_SERVICES& s = services();
  return s.key_capture_dialog ? s.key_capture_dialog(key_code, owner) : key_code;
}

int menu_item_measure(MENU_ITEM_MEASURE* measure) {
  if (measure) {
    measure->width = 8;
    measure->height = 17;
  }
  return 1;
}

int menu_item_draw(void* draw_record) {
  const DISPLAY_SERVICES& s = services();
  return s.menu_item_draw && draw_record ? s.menu_item_draw(draw_record) : 0;
}

int menu_images_load() {
  void (*load)() = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_images_lock);
    // Without a loader the flag stays false, so a loader installed later still runs.
    if (g_images_loaded || !g_services.menu_images_load) return 1;
    g_images_loaded = true;
    load = g_services.menu_images_load;
  }
  // Runs outside the lock, so the loader may call back here; a second caller can return before
  // loading ends.
  load();
  return 1;
}
