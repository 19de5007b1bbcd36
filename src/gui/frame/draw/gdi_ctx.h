// The drawing context of one context: a stack of device contexts (slot 0
// the display, nine pushed above it), the objects each device held before
// its push, and the pens, brushes and fonts last selected through each slot
// so that SelectObject runs only on a change. Callers name colours and
// fonts by number; the context's colour and font caches make the objects.
#pragma once

#include <cstdint>

#include "platform/w32/gdi.h"

class GUI_TABLES;

inline constexpr int32_t GDI_CTX_SLOTS = 10;

struct GDI_SLOT {
  w32::HDC dc = nullptr;
  w32::HFONT saved_font = nullptr;
  w32::HBRUSH saved_brush = nullptr;
  w32::HPEN saved_pen = nullptr;
  w32::HFONT font = nullptr;
  w32::HBRUSH brush = nullptr;
  w32::HPEN pen = nullptr;
  int32_t dpi_x = 0;
  int32_t dpi_y = 0;
  int32_t technology = 0;
};

// draw_text flags.
enum : int32_t {
  GDI_TEXT_3D_A = 0x01,
  GDI_TEXT_3D_B = 0x02,
  GDI_TEXT_VISUAL = 0x04,
  GDI_TEXT_VISUAL_HEIGHT = 0x08,
  GDI_TEXT_MNEMONICS = 0x10,
  GDI_TEXT_WHOLE_LINES = 0x20,
  GDI_TEXT_RTL = 0x40,
};

class GDI_CTX {
 public:
  explicit GDI_CTX(GUI_TABLES* owner) : owner_(owner) {}
  ~GDI_CTX() { close_display(); }
  GDI_CTX(const GDI_CTX&) = delete;
  GDI_CTX& operator=(const GDI_CTX&) = delete;

  void open_display();
  void close_display();
  bool display_open() const { return slots_[0].dc != nullptr; }
  // A tenth push ends the process through the fatal exit.
  void push_dc(w32::HDC dc);
  void pop_dc();
  int32_t depth() const { return depth_; }
  w32::HDC top_dc() const { return slots_[depth_].dc; }
  const GDI_SLOT& slot(int32_t n) const { return slots_[n]; }

  void resolution(int32_t* dpi_x, int32_t* dpi_y) const;
  void device_info(int32_t* dpi_x, int32_t* dpi_y, int32_t* technology, bool top) const;
  int32_t scale() const;

  void fill_rect(const w32::RECT* r, int32_t colour);
  void fill_region(w32::HRGN rgn, int32_t colour);
  void fill_ellipse(const w32::RECT* r, int32_t colour);
  void fill_round_rect(const w32::RECT* r, int32_t colour, int32_t corner_w, int32_t corner_h);
  void line(const w32::RECT* points, int32_t colour, int32_t width, int32_t style);
  void arc(const w32::RECT* r, int32_t x3, int32_t y3, int32_t x4, int32_t y4, int32_t colour, int32_t width,
           int32_t style);
  void rectangle(const w32::RECT* r, int32_t colour, int32_t width, int32_t style);
  void round_rect(const w32::RECT* r, int32_t colour, int32_t width, int32_t style, int32_t corner_w,
                  int32_t corner_h);
  void ellipse(const w32::RECT* r, int32_t colour, int32_t width, int32_t style);
  int draw_text(const char* text, int32_t length, w32::RECT* r, uint32_t format, int32_t font, int32_t style,
                int32_t colour, int32_t flags);
  void text_extent(const char* text, int32_t length, int32_t font, int32_t style, int32_t* cx, int32_t* cy);
  w32::HFONT text_metrics(int32_t font, int32_t style, w32::TEXTMETRIC* tm);
  void font_metrics(int32_t font, int32_t style, int32_t* ave_width, int32_t* height);

  void select_pen(int32_t colour, int32_t width, int32_t style);
  void select_brush(int32_t colour);
  void select_font(int32_t font, int32_t style);

 private:
  void key_to_fonts(int32_t n);
  void draw_text_3d(const char* text, int32_t length, w32::RECT* r, uint32_t format, int32_t flags);
  void draw_text_rotated(const char* text, int32_t length, w32::RECT* r, uint32_t format, int32_t font,
                         int32_t style, int32_t angle, bool rtl);
  void thick_line(const w32::RECT* points, int32_t colour, int32_t width, int32_t style);
  int plain_text(const char* text, int32_t length, w32::RECT* r, uint32_t format, int32_t angle, bool offer);

  GUI_TABLES* owner_;
  GDI_SLOT slots_[GDI_CTX_SLOTS];
  int32_t depth_ = 0;
};

// The copy of a text without its first '&'; the mnemonic's position (the
// '&''s index plus 1, 0 when the '&' was last or missing) and whether the
// character after it is a Hebrew letter (codes 224 to 250).
struct MNEMONIC_STRIP {
  char text[1024];
  int32_t length = 0;
  int32_t position = 0;
  bool rtl = false;
};
bool gdi_strip_mnemonic(const char* text, int32_t length, MNEMONIC_STRIP* out);
// The origin of rotated text for the angles 450, 900, ..., 3150; false for
// any other angle.
bool gdi_rotated_origin(const w32::RECT& r, int32_t cx, int32_t cy, uint32_t format, int32_t angle, int32_t* x,
                        int32_t* y);
