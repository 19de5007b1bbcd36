// The drawing side's objects and device contexts.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/w32/gdi.h"
#include "platform/w32/region.h"
#include "platform/w32/state.h"

namespace w32::detail {

enum class obj_kind { pen, brush, font, bitmap, region, palette, dc };

struct gdi_obj {
  obj_kind kind;
  bool stock = false;
  int selected = 0;       // DCs that hold it
  bool doomed = false;    // deleted while selected: goes when released
  // pen
  int pen_style = PS_SOLID;
  int pen_width = 1;
  COLORREF color = 0;
  // brush
  UINT brush_style = BS_SOLID;
  int hatch = 0;
  HBITMAP pattern = nullptr;
  // font
  LOGFONT lf{};
  PangoFontDescription* desc = nullptr;
  // bitmap: 0x00RRGGBB pixels (0xAARRGGBB when alpha is set); a monochrome
  // bitmap holds only black and white. A loaded picture keeps its decoded
  // pixels and is made a surface when first drawn or read: loading bitmaps
  // draws nothing, and a run that never draws never loads the drawing
  // library.
  cairo_surface_t* surface();  // null when the surface cannot be made
  int width() const;
  int height() const;
  cairo_surface_t* img = nullptr;  // null until made: reach it through surface()
  std::vector<uint32_t> pending;  // straight 0xAARRGGBB, top row first
  int pending_w = 0, pending_h = 0;
  bool mono = false;
  bool alpha = false;
  void* dib_bits = nullptr;  // a DIB section's own bottom-up copy
  BITMAPINFOHEADER dib{};
  // region
  region rgn;
  ~gdi_obj();
};

struct dc_state {
  HPEN pen = nullptr;
  HBRUSH brush = nullptr;
  HFONT font = nullptr;
  HBITMAP bitmap = nullptr;
  COLORREF text = 0x000000;
  COLORREF bk = 0xFFFFFF;
  int bk_mode = OPAQUE;
  int rop2 = R2_COPYPEN;
  UINT align = TA_LEFT | TA_TOP;
  POINT pos{0, 0};
  POINT vorg{0, 0};
  POINT worg{0, 0};
  POINT brush_org{0, 0};
  bool has_clip = false;
  region clip;  // device coordinates
  int fill_mode = ALTERNATE;
  int stretch_mode = BLACKONWHITE;
  int arc_dir = AD_COUNTERCLOCKWISE;
  int char_extra = 0;
};

enum class dc_kind { window, screen, memory, printer };

struct dc_obj {
  dc_kind kind = dc_kind::window;
  HWND hwnd = nullptr;
  cairo_surface_t* surf = nullptr;  // borrowed: the window's or the bitmap's
  int ox = 0, oy = 0;               // the device origin within the surface
  region vis;                       // surface coordinates
  bool vis_all = false;             // no visible-region limit (memory, printer)
  int dpi = 96;
  int page_w = 0, page_h = 0;  // printer page in device pixels
  dc_state st;
  std::vector<dc_state> saved;
  cairo_surface_t* own = nullptr;  // a printer's recording surface
};

// Lookups under the lock; null for a handle that is not of that kind.
gdi_obj* obj(HGDIOBJ h);
gdi_obj* obj_of(HGDIOBJ h, obj_kind k);
dc_obj* dc_of(HDC h);
HGDIOBJ new_obj(std::unique_ptr<gdi_obj> o);
HDC new_dc(std::unique_ptr<dc_obj> d);
HBITMAP bitmap_from_surface(cairo_surface_t* s, bool alpha);  // takes the surface
// A bitmap of decoded pixels (straight 0xAARRGGBB, top row first), made a
// surface when first needed.
HBITMAP bitmap_from_pixels(std::vector<uint32_t> px, int w, int h, bool alpha);
// An image surface of such pixels: ARGB32 premultiplied with alpha, RGB24
// without; null when it cannot be made.
cairo_surface_t* surface_from_pixels(const uint32_t* px, int w, int h, bool with_alpha);

// A window context: origin, visible region and surface from the tree.
void setup_window_dc(dc_obj* d, wnd* w, bool whole_window, bool clip_children);
// The surface the screen context draws on (the desktop background).
cairo_surface_t* screen_surface();

// The one pango context, over the pinned fonts.
PangoContext* pango_ctx();

// Effective clip of a context in surface coordinates.
region effective_clip(dc_obj* d);
void apply_clip(cairo_t* cr, dc_obj* d);

}  // namespace w32::detail
