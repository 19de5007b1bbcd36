// What the drawing context asks of the control layer above it: the visual
// text painter (right-to-left display order). Installed before any thread
// starts; draw_services_set returns the previous table.
#pragma once

#include <cstdint>

#include "platform/w32/gdi.h"

struct DRAW_SERVICES {
  // The lines of a visual text in the rectangle, in the font selected, each
  // height pixels high. None: the text is drawn right-to-left by the plain
  // road (DrawTextEx with DT_RTLREADING).
  void (*vis_text_draw_lines)(w32::HDC dc, const char* text, int32_t length, w32::RECT* r, w32::HFONT font,
                              int32_t height) = nullptr;
  // A visual text drawn with the DrawText format. None: the same plain road.
  void (*vis_text_draw)(w32::HDC dc, const char* text, int32_t length, w32::RECT* r, uint32_t format) = nullptr;
};
DRAW_SERVICES draw_services_set(const DRAW_SERVICES& services);
const DRAW_SERVICES& draw_services();
