// Device contexts, drawing objects, shapes, regions, bitmaps and blits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <strings.h>

#include "platform/sys_colors.h"
#include "platform/w32/backend.h"
#include "platform/w32/gdi_state.h"

namespace w32 {
namespace detail {

namespace {

// Holds the handle tables behind a GDI drawing layer that runs on cairo. Handles are plain numbers
// used as keys: objs owns the drawing objects, dcs owns the device contexts, and both take their
// numbers from next, so a DC and an object can't share a value. Public calls take lock(), turn
// handles into pointers, and send shapes through render or fill_with, which apply clip, origin and
// raster operation; blits combine pixels directly. A DC's state stores handles, not pointers, and
// objects count their selections so that DeleteObject can refuse one in use.
struct gdi_tables {
  std::unordered_map<uintptr_t, std::unique_ptr<gdi_obj>> objs;
  std::unordered_map<uintptr_t, std::unique_ptr<dc_obj>> dcs;
  uintptr_t next = 0x10000000;
  // Filled by stock() on first request, so an entry stays null until somebody asks for that index.
  HGDIOBJ stock[18] = {};
  HBRUSH sys_brush[32] = {};
  cairo_surface_t* screen = nullptr;
  // Called by SelectObject while the lock is held and before the handles are checked, so it can
  // also see invalid ones.
  std::function<void(HDC, HGDIOBJ)> select_hook;
};

// The tables are allocated once and not destroyed, so they stay usable while other static objects
// are torn down at exit. This accessor doesn't lock; the caller must hold lock().
gdi_tables& G() {
  static auto* g = new gdi_tables;
  return *g;
}

// COLORREF keeps red in the low byte while cairo's 32-bit pixels keep blue there, so the two ends
// swap: RGB(1, 2, 3) is 0x030201 as a COLORREF and becomes 0x010203. color_of is the inverse and
// drops the top byte.
uint32_t px_of(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
COLORREF color_of(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

void source_color(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// Only image surfaces expose their pixels. A printer DC draws on a recording surface, so code that
// reads or combines pixels has to ask this first.
bool is_image(cairo_surface_t* s) { return s && cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_IMAGE; }

// Bitwise result of a binary raster operation: bit (p << 1 | d) of code-1.
uint32_t rop2_apply(int rop, uint32_t p, uint32_t d) {
  // The code minus one is a four-row truth table. R2_XORPEN is 7, giving 6 (binary 0110): the
  // terms ~p & d and p & ~d are taken, which together are p ^ d.
  unsigned t = static_cast<unsigned>(rop - 1) & 0xF;
  uint32_t r = 0;
  if (t & 1) r |= ~p & ~d;
  if (t & 2) r |= ~p & d;
  if (t & 4) r |= p & ~d;
  if (t & 8) r |= p & d;
  // The inverted terms also set the top byte, so the result is cut back to 24 colour bits and
  // callers add the opaque alpha again.
  return r & 0xFFFFFF;
}

// Bitwise result of a ternary raster operation: bit (p << 2 | s << 1 | d).
uint32_t rop3_apply(unsigned code, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  for (unsigned i = 0; i < 8; ++i) {
    // Each set bit of the code adds one of the eight minterms. For SRCCOPY the code is 0xCC, with
    // bits 2, 3, 6 and 7 set; these are exactly the rows where i & 2 is set, so the result is s
    // whatever p and d are.
    if (!((code >> i) & 1)) continue;
    uint32_t term = ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    r |= term;
  }
  return r & 0xFFFFFF;
}

// Declared ahead of its definition because new_dc gives new contexts their default pen, brush and
// font.
HGDIOBJ stock(int i);

}  // namespace

// An object owns its surface, font description and malloc'ed bits, and erasing it from the table
// releases them. Anything else that wants to outlive it must take its own cairo reference, as
// brush_source does for a tile.
gdi_obj::~gdi_obj() {
  if (img) cairo_surface_destroy(img);
  if (desc) pango_font_description_free(desc);
  free(dib_bits);
}

// Returns null for a handle that isn't in the table, including a null or already deleted one, so
// callers test the result and don't validate handles first. The pointer is good until the object
// is erased.
gdi_obj* obj(HGDIOBJ h) {
  auto it = G().objs.find(reinterpret_cast<uintptr_t>(h));
  return it == G().objs.end() ? nullptr : it->second.get();
}

// Adds a kind check to obj, so a pen handle passed where a brush is expected behaves like an
// unknown handle.
gdi_obj* obj_of(HGDIOBJ h, obj_kind k) {
  gdi_obj* o = obj(h);
  return o && o->kind == k ? o : nullptr;
}

dc_obj* dc_of(HDC h) {
  auto it = G().dcs.find(reinterpret_cast<uintptr_t>(h));
  return it == G().dcs.end() ? nullptr : it->second.get();
}

// Takes ownership and hands out the next number. Values grow by 4 from 0x10000000 and aren't
// reused after deletion, so a stale handle doesn't start to name a newer object.
HGDIOBJ new_obj(std::unique_ptr<gdi_obj> o) {
  uintptr_t v = G().next;
  G().next += 4;
  G().objs.emplace(v, std::move(o));
  return reinterpret_cast<HGDIOBJ>(v);
}

HDC new_dc(std::unique_ptr<dc_obj> d) {
  uintptr_t v = G().next;
  // The counter must move on before the stock() calls below, since each can create its object and
  // draw a number itself; otherwise that object would get the value already set aside for this DC.
  G().next += 4;
  d->st.pen = static_cast<HPEN>(stock(BLACK_PEN));
  d->st.brush = static_cast<HBRUSH>(stock(WHITE_BRUSH));
  d->st.font = static_cast<HFONT>(stock(SYSTEM_FONT));
  G().dcs.emplace(v, std::move(d));
  return reinterpret_cast<HDC>(v);
}

// Pixels handed to bitmap_from_pixels stay in memory until somebody needs a surface. The first
// successful call converts them; a failed one keeps them and returns null, so a later call can try
// again.
cairo_surface_t* gdi_obj::surface() {
  if (!img && !pending.empty()) {
    img = surface_from_pixels(pending.data(), pending_w, pending_h, alpha);
    if (img) {
      // Assigning a fresh vector gives the memory back, where clear() could keep its capacity. The
      // sizes can go to zero because width() and height() now read the surface.
      pending = std::vector<uint32_t>();
      pending_w = pending_h = 0;
    }
  }
  return img;
}

// Answers from the pending size while no surface exists, so asking for a bitmap's dimensions
// doesn't force the conversion.
int gdi_obj::width() const { return img ? cairo_image_surface_get_width(img) : pending_w; }
int gdi_obj::height() const { return img ? cairo_image_surface_get_height(img) : pending_h; }

// Takes over the caller's reference to s: the object destroys the surface when it is deleted, so
// the caller must not. Call it with the lock held.
HBITMAP bitmap_from_surface(cairo_surface_t* s, bool alpha) {
  auto o = std::make_unique<gdi_obj>();
  o->kind = obj_kind::bitmap;
  o->img = s;
  o->alpha = alpha;
  return static_cast<HBITMAP>(new_obj(std::move(o)));
}

// Defers building the surface to gdi_obj::surface(). The vector must hold w * h values, row after
// row without padding, because that is how surface_from_pixels reads them.
HBITMAP bitmap_from_pixels(std::vector<uint32_t> px, int w, int h, bool alpha) {
  auto o = std::make_unique<gdi_obj>();
  o->kind = obj_kind::bitmap;
  o->pending = std::move(px);
  o->pending_w = w;
  o->pending_h = h;
  o->alpha = alpha;
  return static_cast<HBITMAP>(new_obj(std::move(o)));
}

// Copies packed pixels into a new image surface that the caller owns, or returns null when cairo
// can't create it.
cairo_surface_t* surface_from_pixels(const uint32_t* px, int w, int h, bool with_alpha) {
  cairo_surface_t* s = cairo_image_surface_create(with_alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
  // On failure cairo returns an error surface, not null, so the status has to be checked, and even
  // that surface is destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // Direct pixel access has to sit between a flush and a mark_dirty; cairo could otherwise keep
  // using its own cached view of the surface.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      uint32_t v = px[static_cast<size_t>(y) * w + x];
      if (with_alpha) {
        uint32_t a = v >> 24;
        // ARGB32 wants colours multiplied by their alpha. With a = 128 a red of 200 is stored as
        // 200 * 128 / 255 = 100.
        uint32_t r = ((v >> 16) & 0xFF) * a / 255, g = ((v >> 8) & 0xFF) * a / 255, b = (v & 0xFF) * a / 255;
        row[x] = (a << 24) | (r << 16) | (g << 8) | b;
      } else {
        row[x] = 0xFF000000u | v;
      }
    }
  }
  cairo_surface_mark_dirty(s);
  return s;
}

// One shared surface stands for the screen. It is created and painted with the background colour
// on first use, then kept, so drawings from different screen DCs add up. DCs borrow it and must
// not destroy it.
cairo_surface_t* screen_surface() {
  if (!G().screen) {
    G().screen = cairo_image_surface_create(CAIRO_FORMAT_RGB24, SCREEN_W, SCREEN_H);
    cairo_t* cr = cairo_create(G().screen);
    source_color(cr, plat::sys_color(COLOR_BACKGROUND));
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  return G().screen;
}

// Computes, in surface coordinates, the area a DC may touch. It starts from vis, or from the whole
// surface or page when vis_all is set, and then cuts it by the clip the program selected.
region effective_clip(dc_obj* d) {
  region r;
  if (d->vis_all) {
    int w = 0, h = 0;
    if (is_image(d->surf)) {
      w = cairo_image_surface_get_width(d->surf);
      h = cairo_image_surface_get_height(d->surf);
    } else {
      w = d->page_w;
      h = d->page_h;
    }
    r = region(RECT{0, 0, w, h});
  } else {
    r = d->vis;
  }
  if (d->st.has_clip) {
    // The selected clip is stored without the DC's place on the surface, so a copy is shifted
    // before the intersection and the stored one stays as it was.
    region c = d->st.clip;
    c.offset(d->ox, d->oy);
    r.intersect(c);
  }
  return r;
}

// Must run before the context is translated, because the rectangles are surface coordinates. An
// empty region leaves an empty path, and clipping to that blocks all drawing, which is what a
// fully covered window needs.
void apply_clip(cairo_t* cr, dc_obj* d) {
  region r = effective_clip(d);
  cairo_new_path(cr);
  for (const RECT& rc : r.rects()) cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  cairo_clip(cr);
}

namespace {

// A cairo context on the DC's surface with its clip and logical origin.
cairo_t* begin(dc_obj* d) {
  cairo_t* cr = cairo_create(d->surf);
  apply_clip(cr, d);
  // From here shapes can use logical coordinates. With ox = 20, vorg.x = 5 and worg.x = 3, a
  // logical x of 10 lands on surface column 32.
  cairo_translate(cr, d->ox + d->st.vorg.x - d->st.worg.x, d->oy + d->st.vorg.y - d->st.worg.y);
  // Without antialiasing a pixel is either painted or not, so edges stay hard and shapes match the
  // integer pixel rules used elsewhere here.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  return cr;
}

// Paints what `shape` builds (it fills or strokes itself) in one colour with
// a binary raster operation: directly for a copy, else through a mask whose
// covered pixels are combined bitwise.
void render(dc_obj* d, COLORREF color, int rop, const std::function<void(cairo_t*)>& shape) {
  // R2_NOP leaves the destination alone, and a window DC whose root has no surface has nothing to
  // draw on; both end quietly.
  if (rop == R2_NOP || !d->surf) return;
  // A surface without readable pixels can't be combined bitwise, so there the shape is painted
  // directly whatever the operation.
  if (rop == R2_COPYPEN || !is_image(d->surf)) {
    cairo_t* cr = begin(d);
    source_color(cr, color);
    shape(cr);
    cairo_destroy(cr);
    return;
  }
  // The mask has the size of the target, so one pair of x and y indexes both and the shape gets
  // the same clip and translation as in begin.
  int w = cairo_image_surface_get_width(d->surf), h = cairo_image_surface_get_height(d->surf);
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(mask);
  apply_clip(cr, d);
  cairo_translate(cr, d->ox + d->st.vorg.x - d->st.worg.x, d->oy + d->st.vorg.y - d->st.worg.y);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  shape(cr);
  cairo_destroy(cr);
  // Both surfaces are read through raw pointers next, so cairo's outstanding drawing has to be
  // written out first.
  cairo_surface_flush(mask);
  cairo_surface_flush(d->surf);
  const unsigned char* m = cairo_image_surface_get_data(mask);
  int ms = cairo_image_surface_get_stride(mask);
  unsigned char* p = cairo_image_surface_get_data(d->surf);
  int ps = cairo_image_surface_get_stride(d->surf);
  uint32_t pen = px_of(color);
  for (int y = 0; y < h; ++y) {
    const unsigned char* mr = m + y * ms;
    uint32_t* row = reinterpret_cast<uint32_t*>(p + y * ps);
    // Each covered pixel is combined once, even where the shape painted it several times; with XOR
    // a second pass would undo the first.
    for (int x = 0; x < w; ++x)
      if (mr[x] >= 128) row[x] = 0xFF000000u | rop2_apply(rop, pen, row[x] & 0xFFFFFF);
  }
  cairo_surface_mark_dirty(d->surf);
  cairo_surface_destroy(mask);
}

gdi_obj* pen_of(dc_obj* d) { return obj_of(d->st.pen, obj_kind::pen); }
gdi_obj* brush_of(dc_obj* d) { return obj_of(d->st.brush, obj_kind::brush); }

// The cosmetic pen styles' on/off runs in pixels.
std::vector<int> dash_runs(int style) {
  switch (style) {
    case PS_DASH: return {18, 6};
    case PS_DOT: return {3, 3};
    case PS_DASHDOT: return {9, 6, 3, 6};
    case PS_DASHDOTDOT: return {9, 3, 3, 3, 3, 3};
  }
  return {};
}

// The pixels of a line from a to b without b (Bresenham), with the style's
// dash phase carried from segment to segment.
void line_pixels(POINT a, POINT b, const std::vector<int>& runs, int& phase, std::vector<POINT>& on,
                 std::vector<POINT>& off) {
  // From (0,0) to (3,1) dx is 3, dy is -1 and err starts at 2. The steps give (0,0), (1,0) and
  // (2,1), and the loop ends on reaching (3,1) without adding it. Equal end points therefore yield
  // no pixels.
  int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
  int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
  int err = dx + dy;
  int x = a.x, y = a.y;
  int period = 0;
  for (int r : runs) period += r;
  while (x != b.x || y != b.y) {
    bool is_on = true;
    if (period) {
      // Finds the run that the phase falls in. For PS_DASHDOT the runs 9, 6, 3, 6 make a period of
      // 24; phase 16 leaves 7, then 1, and stops at index 2, an even index, so the pixel is on.
      int k = phase % period, i = 0;
      while (k >= runs[static_cast<size_t>(i)]) k -= runs[static_cast<size_t>(i++)];
      is_on = (i % 2) == 0;
      ++phase;
    }
    (is_on ? on : off).push_back(POINT{x, y});
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void pixels_path(cairo_t* cr, const std::vector<POINT>& px) {
  for (const POINT& p : px) cairo_rectangle(cr, p.x, p.y, 1, 1);
  cairo_fill(cr);
}

// Strokes a chain of points with the DC's pen.
void stroke_chain(dc_obj* d, const std::vector<POINT>& pts, bool closed) {
  gdi_obj* pen = pen_of(d);
  if (!pen || pen->pen_style == PS_NULL || pts.size() < 2) return;
  if (pen->pen_width <= 1) {
    std::vector<int> runs = dash_runs(pen->pen_style);
    std::vector<POINT> on, off;
    // Shared by the segments of one chain, so dashes run on round corners. It starts at zero with
    // each call, so separate LineTo calls each begin a new dash.
    int phase = 0;
    for (size_t i = 0; i + 1 < pts.size(); ++i) line_pixels(pts[i], pts[i + 1], runs, phase, on, off);
    if (closed) line_pixels(pts.back(), pts.front(), runs, phase, on, off);
    // In OPAQUE mode the gaps of a dashed line are painted in the DC's bk colour; in other modes
    // they keep what was below.
    if (!off.empty() && d->st.bk_mode == OPAQUE)
      render(d, d->st.bk, d->st.rop2, [&](cairo_t* cr) { pixels_path(cr, off); });
    render(d, pen->color, d->st.rop2, [&](cairo_t* cr) { pixels_path(cr, on); });
    return;
  }
  render(d, pen->color, d->st.rop2, [&](cairo_t* cr) {
    cairo_set_line_width(cr, pen->pen_width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // A logical point names a pixel whose centre lies half a unit further on, so the wide line is
    // moved there to sit evenly over the pixels.
    cairo_move_to(cr, pts[0].x + 0.5, pts[0].y + 0.5);
    for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x + 0.5, pts[i].y + 0.5);
    if (closed) cairo_close_path(cr);
    cairo_stroke(cr);
  });
}

// Sets the brush as cairo's source; false for a hollow brush.
bool brush_source(cairo_t* cr, dc_obj* d, gdi_obj* b, cairo_surface_t** keep) {
  *keep = nullptr;
  // When this returns false the source isn't usable and the caller must not fill. Otherwise keep
  // holds the tile, if there is one, and the caller destroys it after drawing.
  if (!b || b->brush_style == BS_NULL) return false;
  if (b->brush_style == BS_SOLID) {
    source_color(cr, b->color);
    return true;
  }
  cairo_surface_t* tile = nullptr;
  if (b->brush_style == BS_HATCHED) {
    tile = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_surface_flush(tile);
    unsigned char* data = cairo_image_surface_get_data(tile);
    int stride = cairo_image_surface_get_stride(tile);
    uint32_t fg = 0xFF000000u | px_of(b->color);
    // In TRANSPARENT mode the gaps get alpha 0, so what lies under the hatch shows through.
    uint32_t bg = d->st.bk_mode == OPAQUE ? (0xFF000000u | px_of(d->st.bk)) : 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        bool on = false;
        // The patterns are chosen so that the tile joins up with its neighbours: HS_FDIAGONAL sets
        // x == y, running from (0,0) to (7,7), and the next tile goes on from there.
        switch (b->hatch) {
          case HS_HORIZONTAL: on = y == 7; break;
          case HS_VERTICAL: on = x == 0; break;
          case HS_FDIAGONAL: on = x == y; break;
          case HS_BDIAGONAL: on = x == 7 - y; break;
          case HS_CROSS: on = y == 7 || x == 0; break;
          case HS_DIAGCROSS: on = x == y || x == 7 - y; break;
        }
        reinterpret_cast<uint32_t*>(data + y * stride)[x] = on ? fg : bg;
      }
    cairo_surface_mark_dirty(tile);
  } else if (gdi_obj* bm = obj_of(b->pattern, obj_kind::bitmap)) {
    // Takes a reference, so the caller can destroy the tile in the same way for hatched and bitmap
    // brushes. The handle is looked up at paint time, so a brush whose bitmap has been deleted
    // gives no tile and paints nothing.
    if (cairo_surface_t* bs = bm->surface()) tile = cairo_surface_reference(bs);
  }
  if (!tile) return false;
  cairo_pattern_t* pat = cairo_pattern_create_for_surface(tile);
  cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
  cairo_matrix_t m;
  // Tiles start at the brush origin of the device.
  double tx = d->ox + d->st.vorg.x - d->st.worg.x, ty = d->oy + d->st.vorg.y - d->st.worg.y;
  // The pattern matrix maps user space to tile space, so it must cancel the logical origin. With
  // vorg.x = 10, worg.x = 0 and brush_org.x = 3 it adds 7: logical -7, which is device column 3,
  // becomes tile column 0.
  cairo_matrix_init_translate(&m, -(d->ox + d->st.brush_org.x - tx), -(d->oy + d->st.brush_org.y - ty));
  cairo_pattern_set_matrix(pat, &m);
  cairo_set_source(cr, pat);
  cairo_pattern_destroy(pat);
  *keep = tile;
  return true;
}

// Fills what `shape` builds (it only builds a path) with a brush.
void fill_with(dc_obj* d, gdi_obj* b, int rop, const std::function<void(cairo_t*)>& shape) {
  if (!b || b->brush_style == BS_NULL) return;
  if (b->brush_style == BS_SOLID) {
    render(d, b->color, rop, [&](cairo_t* cr) {
      shape(cr);
      cairo_fill(cr);
    });
    return;
  }
  cairo_t* cr = begin(d);
  cairo_surface_t* keep;
  if (brush_source(cr, d, b, &keep)) {
    shape(cr);
    cairo_fill(cr);
  }
  if (keep) cairo_surface_destroy(keep);
  cairo_destroy(cr);
}

// Adds to the use count of the four objects that a state names. A DC state and each saved copy of
// it hold their own counts; handles that aren't in the table, such as the bitmap of a window DC,
// are passed over.
void adjust_refs(const dc_state& s, int by) {
  for (HGDIOBJ h : {static_cast<HGDIOBJ>(s.pen), static_cast<HGDIOBJ>(s.brush), static_cast<HGDIOBJ>(s.font),
                    static_cast<HGDIOBJ>(s.bitmap)})
    if (gdi_obj* o = obj(h)) o->selected += by;
}

HGDIOBJ make_stock(int i) {
  auto o = std::make_unique<gdi_obj>();
  // Marks the object as permanent: DeleteObject reports success for it but keeps it, so the handle
  // cached by stock() stays valid.
  o->stock = true;
  auto brush = [&](COLORREF c, UINT style) {
    o->kind = obj_kind::brush;
    o->color = c;
    o->brush_style = style;
  };
  auto pen = [&](COLORREF c, int style) {
    o->kind = obj_kind::pen;
    o->color = c;
    o->pen_style = style;
  };
  auto font = [&](LONG h, LONG weight, const char* face) {
    o->kind = obj_kind::font;
    o->lf.lfHeight = h;
    o->lf.lfWeight = weight;
    strncpy(o->lf.lfFaceName, face, LF_FACESIZE - 1);
  };
  switch (i) {
    case WHITE_BRUSH: brush(RGB(255, 255, 255), BS_SOLID); break;
    case LTGRAY_BRUSH: brush(RGB(192, 192, 192), BS_SOLID); break;
    case GRAY_BRUSH: brush(RGB(128, 128, 128), BS_SOLID); break;
    case DKGRAY_BRUSH: brush(RGB(64, 64, 64), BS_SOLID); break;
    case BLACK_BRUSH: brush(RGB(0, 0, 0), BS_SOLID); break;
    case NULL_BRUSH: brush(0, BS_NULL); break;
    case WHITE_PEN: pen(RGB(255, 255, 255), PS_SOLID); break;
    case BLACK_PEN: pen(0, PS_SOLID); break;
    case NULL_PEN: pen(0, PS_NULL); break;
    case OEM_FIXED_FONT:
    case ANSI_FIXED_FONT:
    case SYSTEM_FIXED_FONT: font(-13, FW_NORMAL, "Courier"); break;
    case ANSI_VAR_FONT:
    case DEFAULT_GUI_FONT: font(-11, FW_NORMAL, "MS Shell Dlg"); break;
    case SYSTEM_FONT:
    // A positive lfHeight asks for a cell height and a negative one for a character height, so the
    // sign here matters as much as the number.
    case DEVICE_DEFAULT_FONT: font(16, FW_BOLD, "System"); break;
    case DEFAULT_PALETTE: o->kind = obj_kind::palette; break;
    // An index inside the array without an object gives null, and the half-built object is freed
    // by its unique_ptr.
    default: return nullptr;
  }
  return new_obj(std::move(o));
}

HGDIOBJ stock(int i) {
  if (i < 0 || i >= 18) return nullptr;
  if (!G().stock[i]) G().stock[i] = make_stock(i);
  return G().stock[i];
}

int region_type(const region& r) {
  if (r.empty()) return NULLREGION;
  return r.rects().size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Logical to surface coordinates of a DC.
POINT to_surface(dc_obj* d, int x, int y) {
  return POINT{x - d->st.worg.x + d->st.vorg.x + d->ox, y - d->st.worg.y + d->st.vorg.y + d->oy};
}

// Spans of a polygon sampled at pixel centres, as a region.
region polygon_region(const std::vector<POINT>& pts, int mode) {
  region out;
  if (pts.size() < 3) return out;
  LONG top = pts[0].y, bottom = pts[0].y;
  for (const POINT& p : pts) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  for (LONG y = top; y < bottom; ++y) {
    double cy = y + 0.5;
    std::vector<std::pair<double, int>> xs;
    for (size_t i = 0; i < pts.size(); ++i) {
      POINT a = pts[i], b = pts[(i + 1) % pts.size()];
      if (a.y == b.y) continue;
      // The direction is taken before the ends are swapped, since the WINDING rule needs to know
      // which way the edge ran.
      int dir = b.y > a.y ? 1 : -1;
      if (a.y > b.y) std::swap(a, b);
      // The upper end counts and the lower doesn't, so a corner shared by two edges isn't crossed
      // twice. Horizontal edges were skipped above, which also keeps the division below from
      // dividing by zero.
      if (cy < a.y || cy >= b.y) continue;
      double x = a.x + (cy - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y);
      xs.emplace_back(x, dir);
    }
    std::sort(xs.begin(), xs.end());
    int wind = 0;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      wind += xs[i].second;
      // WINDING sums the directions crossed so far and is inside while the sum isn't zero;
      // otherwise stretches alternate, starting inside after the first crossing.
      bool inside = mode == WINDING ? wind != 0 : (i % 2) == 0;
      if (!inside) continue;
      // A pixel belongs to the span when its centre does, with the left end included and the right
      // end not. A crossing at 2.5 gives column 2 as a start and also as an exclusive end, so
      // shapes that share an edge neither overlap nor leave a gap.
      LONG x0 = static_cast<LONG>(std::ceil(xs[i].first - 0.5));
      LONG x1 = static_cast<LONG>(std::ceil(xs[i + 1].first - 0.5));
      if (x1 > x0) out.unite(region(RECT{x0, y, x1, y + 1}));
    }
  }
  return out;
}

region ellipse_region(int l, int t, int r, int b) {
  region out;
  double cx = (l + r) / 2.0, cy = (t + b) / 2.0, rx = (r - l) / 2.0, ry = (b - t) / 2.0;
  if (rx <= 0 || ry <= 0) return out;
  for (int y = t; y < b; ++y) {
    // For the box 0,0 to 4,4 the radius is 2. Row 0 has dy = -0.75 and half = 1.32, giving columns
    // 1 and 2; row 1 has dy = -0.25 and half = 1.94, giving columns 0 to 3.
    double dy = (y + 0.5 - cy) / ry;
    if (std::fabs(dy) > 1) continue;
    double half = rx * std::sqrt(1 - dy * dy);
    LONG x0 = static_cast<LONG>(std::ceil(cx - half - 0.5)), x1 = static_cast<LONG>(std::ceil(cx + half - 0.5));
    if (x1 > x0) out.unite(region(RECT{x0, y, x1, y + 1}));
  }
  return out;
}

}  // namespace

// A window draws on the surface of its root, so this sets up the offset to it and the visible
// region in that surface's coordinates. Without such a surface the DC gets a null surf and its vis
// isn't set.
void setup_window_dc(dc_obj* d, wnd* w, bool whole_window, bool clip_children) {
  wnd* root = find(root_of(w->h));
  d->hwnd = w->h;
  if (!root || !root->surface) {
    d->surf = nullptr;
    return;
  }
  d->surf = root->surface;
  POINT ro = window_origin(root);
  POINT o = whole_window ? window_origin(w) : client_origin(w);
  // Both origins are taken in the same space, and their difference is the window's place on the
  // root surface.
  d->ox = o.x - ro.x;
  d->oy = o.y - ro.y;
  RECT own = whole_window ? w->wr : w->cr;
  region vis(RECT{d->ox, d->oy, d->ox + own.right - own.left, d->oy + own.bottom - own.top});
  // Within every parent's client area, outside siblings above that clip.
  wnd* c = w;
  while (c && c != root) {
    wnd* p = find(c->parent);
    if (!p) break;
    POINT po = client_origin(p);
    vis.intersect(region(RECT{po.x - ro.x, po.y - ro.y, po.x - ro.x + p->cr.right - p->cr.left,
                              po.y - ro.y + p->cr.bottom - p->cr.top}));
    if (c->style & WS_CLIPSIBLINGS) {
      for (HWND s : p->children) {
        // Siblings are walked from the front of the list and the walk stops at the window itself,
        // so just those listed before it are cut out.
        if (s == c->h) break;
        wnd* sw = find(s);
        if (sw && (sw->style & WS_VISIBLE))
          vis.subtract(region(RECT{po.x - ro.x + sw->wr.left, po.y - ro.y + sw->wr.top, po.x - ro.x + sw->wr.right,
                                   po.y - ro.y + sw->wr.bottom}));
      }
    }
    // Climbing on matters because a window can also be cut off or covered further up, by the
    // client area of a grandparent or by a sibling of its parent.
    c = p;
  }
  // Visible children are cut out as well, so drawing in the parent doesn't run over them. Their
  // rectangles are relative to the parent's client area, even when the DC covers the whole window.
  if (clip_children) {
    POINT co = client_origin(w);
    for (HWND ch : w->children) {
      wnd* cw = find(ch);
      if (cw && (cw->style & WS_VISIBLE))
        vis.subtract(region(RECT{co.x - ro.x + cw->wr.left, co.y - ro.y + cw->wr.top, co.x - ro.x + cw->wr.right,
                                 co.y - ro.y + cw->wr.bottom}));
    }
  }
  d->vis = vis;
}

}  // namespace detail

using namespace detail;

// ---- device contexts ------------------------------------------------------

HDC GetDCEx(HWND h, HRGN clip, DWORD flags) {
  guard g(lock());
  auto d = std::make_unique<dc_obj>();
  // A null window means the whole screen, and so does the desktop window further down, except that
  // its DC also remembers the handle for WindowFromDC.
  if (!h) {
    d->kind = dc_kind::screen;
    d->surf = screen_surface();
    d->vis = region(RECT{0, 0, SCREEN_W, SCREEN_H});
    return new_dc(std::move(d));
  }
  wnd* w = find(h);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (h == desktop()) {
    d->kind = dc_kind::screen;
    d->surf = screen_surface();
    d->vis = region(RECT{0, 0, SCREEN_W, SCREEN_H});
    d->hwnd = h;
    return new_dc(std::move(d));
  }
  // Either the request or the window's own style is enough to keep children out of the drawing.
  bool clip_children = (flags & DCX_CLIPCHILDREN) || (w->style & WS_CLIPCHILDREN);
  setup_window_dc(d.get(), w, flags & DCX_WINDOW, clip_children);
  if (gdi_obj* r = obj_of(clip, obj_kind::region)) {
    region c = r->rgn;  // screen coordinates
    POINT ro = window_origin(find(root_of(h)));
    // vis is in root surface coordinates, so the region is moved by the root's position. The work
    // is done on a copy and the caller's region keeps its place.
    c.offset(-ro.x, -ro.y);
    if (flags & DCX_INTERSECTRGN) d->vis.intersect(c);
    if (flags & DCX_EXCLUDERGN) d->vis.subtract(c);
  }
  return new_dc(std::move(d));
}

HDC GetDC(HWND h) { return GetDCEx(h, nullptr, DCX_CACHE); }
HDC GetWindowDC(HWND h) { return GetDCEx(h, nullptr, DCX_WINDOW | DCX_CACHE); }

// Each GetDC call makes a new DC, so releasing one means deleting it. The window is presented
// after DeleteDC has returned and dropped its lock.
int ReleaseDC(HWND h, HDC dc) {
  int r = DeleteDC(dc);
  if (h) detail::present(h);  // the back end shows what was drawn
  return r;
}

HDC CreateCompatibleDC(HDC src) {
  guard g(lock());
  auto d = std::make_unique<dc_obj>();
  d->kind = dc_kind::memory;
  // A memory DC has no window to be cut by, so its visible area follows the size of the bitmap
  // selected at the moment.
  d->vis_all = true;
  if (dc_obj* s = dc_of(src)) d->dpi = s->dpi;
  else if (src) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HDC h = new_dc(std::move(d));
  // A memory context starts with a 1x1 monochrome bitmap.
  static HBITMAP one = nullptr;
  // The start bitmap is made once and shared by memory DCs. Being marked as stock, it outlives
  // them and DeleteObject leaves it alone.
  if (!one) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    one = bitmap_from_surface(s, false);
    obj(one)->mono = true;
    obj(one)->stock = true;
  }
  dc_obj* dd = dc_of(h);
  dd->st.bitmap = one;
  dd->surf = obj(one)->img;
  // Counts the initial pen, brush, font and bitmap, which DeleteDC will count down again. It has
  // to follow the assignment of the bitmap, or that one would be missed.
  adjust_refs(dd->st, 1);
  return h;
}

// Sizes are in tenths of a millimetre, so A4 is 2100 by 2970. For an unknown id it returns false
// and leaves the outputs untouched, so callers must not read them then.
bool paper_size_of(short paper, int* width, int* length) {
  struct size {
    short id;
    int w, l;
  };
  static const size sizes[] = {
      {DMPAPER_LETTER, 2159, 2794}, {DMPAPER_TABLOID, 2794, 4318},   {DMPAPER_LEDGER, 4318, 2794},
      {DMPAPER_LEGAL, 2159, 3556},  {DMPAPER_STATEMENT, 1397, 2159}, {DMPAPER_EXECUTIVE, 1842, 2667},
      {DMPAPER_A3, 2970, 4200},     {DMPAPER_A4, 2100, 2970},        {DMPAPER_A5, 1480, 2100},
      {DMPAPER_B4, 2500, 3530},     {DMPAPER_B5, 1760, 2500},        {DMPAPER_FOLIO, 2159, 3302},
      {DMPAPER_QUARTO, 2150, 2750}, {DMPAPER_NOTE, 2159, 2794},      {DMPAPER_ENV_9, 984, 2254}};
  for (const size& s : sizes)
    if (s.id == paper) {
      *width = s.w;
      *length = s.l;
      return true;
    }
  return false;
}

// Any use of the name DISPLAY gives a screen DC; another device name gives a printer DC that
// records one page at a chosen resolution.
HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR, const DEVMODE* dm) {
  bool display = (driver && strcasecmp(driver, "DISPLAY") == 0) || (device && strcasecmp(device, "DISPLAY") == 0);
  if (display) return GetDC(nullptr);
  if (!device) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int dpi = 600;
  double paper_w_mm = 215.9, paper_h_mm = 279.4;
  if (dm) {
    // Just positive values count as a resolution, so a negative quality code leaves the default of
    // 600. A y resolution comes second and wins over the quality; it is used for both directions.
    if ((dm->dmFields & DM_PRINTQUALITY) && dm->dmPrintQuality > 0) dpi = dm->dmPrintQuality;
    if ((dm->dmFields & DM_YRESOLUTION) && dm->dmYResolution > 0) dpi = dm->dmYResolution;
    int pw, pl;
    if ((dm->dmFields & DM_PAPERSIZE) && paper_size_of(dm->dmPaperSize, &pw, &pl)) {
      paper_w_mm = pw / 10.0;
      paper_h_mm = pl / 10.0;
    }
    // Width and length given themselves override the size's.
    if ((dm->dmFields & DM_PAPERWIDTH) && dm->dmPaperWidth > 0) paper_w_mm = dm->dmPaperWidth / 10.0;
    if ((dm->dmFields & DM_PAPERLENGTH) && dm->dmPaperLength > 0) paper_h_mm = dm->dmPaperLength / 10.0;
    // The swap has to come last, so that it turns the final size whether it came from the paper
    // id, from explicit lengths or from the default.
    if ((dm->dmFields & DM_ORIENTATION) && dm->dmOrientation == DMORIENT_LANDSCAPE) std::swap(paper_w_mm, paper_h_mm);
  }
  if (dpi < 72 || dpi > 2400) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  guard g(lock());
  auto d = std::make_unique<dc_obj>();
  d->kind = dc_kind::printer;
  d->dpi = dpi;
  d->vis_all = true;
  // 215.9 mm / 25.4 * 600 gives 5100 pixels across for the default paper, and 279.4 mm gives 6600
  // down.
  d->page_w = static_cast<int>(std::lround(paper_w_mm / 25.4 * dpi));
  d->page_h = static_cast<int>(std::lround(paper_h_mm / 25.4 * dpi));
  cairo_rectangle_t ext{0, 0, static_cast<double>(d->page_w), static_cast<double>(d->page_h)};
  // The DC owns this surface and DeleteDC destroys it. surf is only an alias to it, just as it is
  // a borrowed pointer in the other kinds of DC.
  d->own = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &ext);
  d->surf = d->own;
  return new_dc(std::move(d));
}

BOOL DeleteDC(HDC h) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The counts of the current state and of each saved one go back before the DC disappears; an
  // object would otherwise look selected for good and DeleteObject would refuse it.
  adjust_refs(d->st, -1);
  for (auto& s : d->saved) adjust_refs(s, -1);
  if (d->own) cairo_surface_destroy(d->own);
  G().dcs.erase(reinterpret_cast<uintptr_t>(h));
  return TRUE;
}

int SaveDC(HDC h) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return 0;
  // The saved copy names the same objects, so they are counted once more and can't be deleted
  // while a RestoreDC could bring them back. The returned depth is the level that RestoreDC
  // accepts.
  d->saved.push_back(d->st);
  adjust_refs(d->st, 1);
  return static_cast<int>(d->saved.size());
}

BOOL RestoreDC(HDC h, int level) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return FALSE;
  int n = static_cast<int>(d->saved.size());
  // Negative levels count back from the newest save: with three saves -1 means level 3 and -3
  // means level 1. Zero fails the range check when passed directly.
  int target = level < 0 ? n + level + 1 : level;
  if (target < 1 || target > n) return FALSE;
  adjust_refs(d->st, -1);
  d->st = d->saved[static_cast<size_t>(target - 1)];
  // Going back to level 1 of 3 also throws away levels 2 and 3, and each of those held counts of
  // its own. The copy being restored isn't counted down.
  for (int i = n - 1; i >= target; --i) adjust_refs(d->saved[static_cast<size_t>(i)], -1);
  d->saved.resize(static_cast<size_t>(target - 1));
  // The restored state's references move from the saved copy to the DC.
  if (gdi_obj* b = obj_of(d->st.bitmap, obj_kind::bitmap)) d->surf = b->surface();
  return TRUE;
}

int GetDeviceCaps(HDC h, int index) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return 0;
  // Page sizes apply to printers. A memory DC reports the size of its bitmap, and the rest report
  // the screen.
  int w = d->page_w, ht = d->page_h;
  if (d->kind != dc_kind::printer) {
    if (d->kind == dc_kind::memory && is_image(d->surf)) {
      w = cairo_image_surface_get_width(d->surf);
      ht = cairo_image_surface_get_height(d->surf);
    } else {
      w = SCREEN_W;
      ht = SCREEN_H;
    }
  }
  switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return d->dpi;
    case HORZRES:
    case PHYSICALWIDTH: return w;
    case VERTRES:
    case PHYSICALHEIGHT: return ht;
    // Pixels to millimetres: 5100 pixels at 600 dpi are 5100 * 25.4 / 600 = 215.9, returned as
    // 216.
    case HORZSIZE: return static_cast<int>(std::lround(w * 25.4 / d->dpi));
    case VERTSIZE: return static_cast<int>(std::lround(ht * 25.4 / d->dpi));
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case TECHNOLOGY: return d->kind == dc_kind::printer ? DT_RASPRINTER : DT_RASDISPLAY;
    case RASTERCAPS: return 0x7E99;
    case PHYSICALOFFSETX:
    case PHYSICALOFFSETY: return 0;
  }
  return 0;
}

HWND WindowFromDC(HDC h) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  return d ? d->hwnd : nullptr;
}

// ---- objects --------------------------------------------------------------

HGDIOBJ GetStockObject(int i) {
  guard g(lock());
  return stock(i);
}

HGDIOBJ SelectObject(HDC h, HGDIOBJ o) {
  guard g(lock());
  if (detail::G().select_hook) detail::G().select_hook(h, o);
  dc_obj* d = dc_of(h);
  gdi_obj* ob = obj(o);
  if (!d || !ob) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HGDIOBJ old = nullptr;
  // Works for any of the handle fields, whatever their type. The old object is counted down and
  // the new one up, so selecting the same object again leaves its count unchanged.
  auto swap_in = [&](auto& slot) {
    old = slot;
    if (gdi_obj* p = obj(old)) p->selected--;
    slot = static_cast<std::remove_reference_t<decltype(slot)>>(o);
    ob->selected++;
  };
  switch (ob->kind) {
    case obj_kind::pen: swap_in(d->st.pen); break;
    case obj_kind::brush: swap_in(d->st.brush); break;
    case obj_kind::font: swap_in(d->st.font); break;
    case obj_kind::bitmap:
      // Just a memory DC takes a bitmap, and not one whose count shows it in use, unless it is the
      // one this DC already holds.
      if (d->kind != dc_kind::memory || (ob->selected > 0 && d->st.bitmap != o)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
      }
      // Waiting pixels become a surface here. This comes before the swap, so that a failure leaves
      // the DC with its old bitmap.
      if (!ob->surface()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      swap_in(d->st.bitmap);
      d->surf = ob->img;
      break;
    // The DC takes over the region's value as its clip, and the object's count isn't raised, so
    // the region can be deleted straight away. The return value is a region type cast to a handle,
    // not a previous object.
    case obj_kind::region: {
      d->st.clip = ob->rgn;
      d->st.has_clip = true;
      return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(region_type(ob->rgn)));
    }
    default: return nullptr;
  }
  return old;
}

BOOL DeleteObject(HGDIOBJ o) {
  guard g(lock());
  gdi_obj* ob = obj(o);
  if (!ob) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Stock objects report success but stay, since their handles are cached and handed out again.
  if (ob->stock) return TRUE;
  if (ob->selected > 0) return FALSE;  // still selected into a context
  // Erasing the entry runs the destructor, which frees the surface, font description and bits.
  G().objs.erase(reinterpret_cast<uintptr_t>(o));
  return TRUE;
}

HGDIOBJ GetCurrentObject(HDC h, UINT type) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return nullptr;
  switch (type) {
    case OBJ_PEN: return d->st.pen;
    case OBJ_BRUSH: return d->st.brush;
    case OBJ_FONT: return d->st.font;
    case OBJ_BITMAP: return d->st.bitmap;
  }
  return nullptr;
}

DWORD GetObjectType(HGDIOBJ o) {
  guard g(lock());
  // The DC table is tried first. Handle numbers come from one counter, so a value found there
  // can't also be an object.
  if (dc_obj* d = dc_of(static_cast<HDC>(o))) return d->kind == dc_kind::memory ? OBJ_MEMDC : OBJ_DC;
  gdi_obj* ob = obj(o);
  if (!ob) return 0;
  switch (ob->kind) {
    case obj_kind::pen: return OBJ_PEN;
    case obj_kind::brush: return OBJ_BRUSH;
    case obj_kind::font: return OBJ_FONT;
    case obj_kind::bitmap: return OBJ_BITMAP;
    case obj_kind::region: return OBJ_REGION;
    case obj_kind::palette: return OBJ_PAL;
    case obj_kind::dc: return OBJ_DC;
  }
  return 0;
}

int GetObject(HGDIOBJ o, int size, LPVOID out) {
  guard g(lock());
  gdi_obj* ob = obj(o);
  if (!ob) return 0;
  // A null buffer asks for the size needed. A buffer that is too small gets nothing and the result
  // is 0, so the structure isn't written in part.
  auto put = [&](const auto& v) {
    if (!out) return static_cast<int>(sizeof v);
    if (size < static_cast<int>(sizeof v)) return 0;
    memcpy(out, &v, sizeof v);
    return static_cast<int>(sizeof v);
  };
  switch (ob->kind) {
    case obj_kind::pen: return put(LOGPEN{static_cast<UINT>(ob->pen_style), POINT{ob->pen_width, 0}, ob->color});
    case obj_kind::brush: return put(LOGBRUSH{ob->brush_style, ob->color, static_cast<ULONG_PTR>(ob->hatch)});
    case obj_kind::font: return put(ob->lf);
    case obj_kind::bitmap: {
      int w = ob->width(), h = ob->height();
      int bpp = ob->mono ? 1 : 32;
      // Monochrome rows are counted in bits and rounded up to 16: a width of 17 gives ((17 + 15) /
      // 16) * 2 = 4 bytes. The size is reported this way even though the surface itself holds
      // 32-bit pixels.
      BITMAP b{0, w, h, ob->mono ? ((w + 15) / 16) * 2 : w * 4, 1, static_cast<WORD>(bpp), ob->dib_bits};
      return put(b);
    }
    default: return 0;
  }
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  guard g(lock());
  auto o = std::make_unique<gdi_obj>();
  o->kind = obj_kind::pen;
  o->pen_style = style;
  // Width 0 also means one pixel, and lifting it here lets the drawing code use the width without
  // a check.
  o->pen_width = std::max(1, width);
  o->color = color & 0xFFFFFF;
  return static_cast<HPEN>(new_obj(std::move(o)));
}

HPEN CreatePenIndirect(const LOGPEN* lp) {
  if (!lp) return nullptr;
  return CreatePen(static_cast<int>(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor);
}

// The other brush constructors end here, so the checks on style, hatch and bitmap stand in one
// place. Failure returns before new_obj, so no handle is used up.
HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) return nullptr;
  guard g(lock());
  auto o = std::make_unique<gdi_obj>();
  o->kind = obj_kind::brush;
  o->brush_style = lb->lbStyle;
  o->color = lb->lbColor & 0xFFFFFF;
  if (lb->lbStyle == BS_HATCHED) {
    // lbHatch is unsigned, so a negative hatch passed to CreateHatchBrush arrives as a huge number
    // and is turned down by the same test.
    if (lb->lbHatch > HS_DIAGCROSS) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    o->hatch = static_cast<int>(lb->lbHatch);
  } else if (lb->lbStyle == BS_PATTERN) {
    if (!obj_of(reinterpret_cast<HGDIOBJ>(lb->lbHatch), obj_kind::bitmap)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // The brush keeps the bitmap's handle without raising its count or owning it, so the bitmap
    // must live as long as the brush is to paint.
    o->pattern = reinterpret_cast<HBITMAP>(lb->lbHatch);
  } else if (lb->lbStyle != BS_SOLID && lb->lbStyle != BS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return static_cast<HBRUSH>(new_obj(std::move(o)));
}

HBRUSH CreateSolidBrush(COLORREF c) {
  LOGBRUSH lb{BS_SOLID, c, 0};
  return CreateBrushIndirect(&lb);
}

HBRUSH CreateHatchBrush(int hatch, COLORREF c) {
  LOGBRUSH lb{BS_HATCHED, c, static_cast<ULONG_PTR>(hatch)};
  return CreateBrushIndirect(&lb);
}

HBRUSH CreatePatternBrush(HBITMAP bmp) {
  LOGBRUSH lb{BS_PATTERN, 0, reinterpret_cast<ULONG_PTR>(bmp)};
  return CreateBrushIndirect(&lb);
}

DWORD GetSysColor(int index) { return plat::sys_color(index); }

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= plat::SYS_COLOR_COUNT) return nullptr;
  guard g(lock());
  HBRUSH& b = G().sys_brush[index];
  gdi_obj* o = obj_of(b, obj_kind::brush);
  // True on the first request for an index, when the cached handle is still null.
  if (!o) {
    auto n = std::make_unique<gdi_obj>();
    n->kind = obj_kind::brush;
    n->stock = true;
    b = static_cast<HBRUSH>(new_obj(std::move(n)));
    o = obj(b);
  }
  // The colour is read again on each call, so a handle given out earlier follows a change of the
  // system colour.
  o->color = plat::sys_color(index);
  return b;
}

// Generates a setter and getter pair for one field of the state. The setter returns the previous
// value, so a caller can put it back later; a bad handle gives zero from both. Values are stored
// unchecked, which is why the modes that need checking have functions of their own below.
#define W32_DC_FIELD(Setter, Getter, Type, field)  \
  Type Setter(HDC h, Type v) {                     \
    guard g(lock());                               \
    dc_obj* d = dc_of(h);                          \
    if (!d) return Type{};                         \
    Type old = d->st.field;                        \
    d->st.field = v;                               \
    return old;                                    \
  }                                                \
  Type Getter(HDC h) {                             \
    guard g(lock());                               \
    dc_obj* d = dc_of(h);                          \
    return d ? d->st.field : Type{};               \
  }

W32_DC_FIELD(SetTextColor, GetTextColor, COLORREF, text)
W32_DC_FIELD(SetBkColor, GetBkColor, COLORREF, bk)
W32_DC_FIELD(SetBkMode, GetBkMode, int, bk_mode)
W32_DC_FIELD(SetROP2, GetROP2, int, rop2)
W32_DC_FIELD(SetTextAlign, GetTextAlign, UINT, align)
#undef W32_DC_FIELD

int SetPolyFillMode(HDC h, int mode) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  // An unknown mode is refused with 0 and the old one stays, so polygon filling has just the two
  // rules to deal with.
  if (!d || (mode != ALTERNATE && mode != WINDING)) return 0;
  int old = d->st.fill_mode;
  d->st.fill_mode = mode;
  return old;
}

int SetStretchBltMode(HDC h, int mode) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return 0;
  int old = d->st.stretch_mode;
  d->st.stretch_mode = mode;
  return old;
}

int SetMapMode(HDC h, int mode) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  // The coordinate code knows translation but no scaling, so other modes are refused; the previous
  // mode returned is then MM_TEXT too.
  if (!d || mode != MM_TEXT) return 0;  // only one logical unit per pixel
  return MM_TEXT;
}

int SetArcDirection(HDC h, int dir) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d || (dir != AD_CLOCKWISE && dir != AD_COUNTERCLOCKWISE)) return 0;
  int old = d->st.arc_dir;
  d->st.arc_dir = dir;
  return old;
}

int SetTextCharacterExtra(HDC h, int extra) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return 0;
  int old = d->st.char_extra;
  d->st.char_extra = extra;
  return old;
}

namespace {

// One body for the calls that set a point of the state, with the field given as a member pointer.
// The old value is handed out before it is overwritten, and relative adds to it instead.
BOOL set_point(HDC h, POINT dc_state::*field, int x, int y, POINT* old, bool relative) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return FALSE;
  POINT& p = d->st.*field;
  if (old) *old = p;
  p = relative ? POINT{p.x + x, p.y + y} : POINT{x, y};
  return TRUE;
}

}  // namespace

BOOL SetWindowOrgEx(HDC h, int x, int y, POINT* old) { return set_point(h, &dc_state::worg, x, y, old, false); }
BOOL SetViewportOrgEx(HDC h, int x, int y, POINT* old) { return set_point(h, &dc_state::vorg, x, y, old, false); }
BOOL OffsetViewportOrgEx(HDC h, int x, int y, POINT* old) { return set_point(h, &dc_state::vorg, x, y, old, true); }
BOOL SetBrushOrgEx(HDC h, int x, int y, POINT* old) { return set_point(h, &dc_state::brush_org, x, y, old, false); }
BOOL MoveToEx(HDC h, int x, int y, POINT* old) { return set_point(h, &dc_state::pos, x, y, old, false); }

BOOL GetViewportOrgEx(HDC h, POINT* p) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d || !p) return FALSE;
  *p = d->st.vorg;
  return TRUE;
}

BOOL GetCurrentPositionEx(HDC h, POINT* p) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d || !p) return FALSE;
  *p = d->st.pos;
  return TRUE;
}

BOOL LPtoDP(HDC h, POINT* pts, int n) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d || !pts) return FALSE;
  for (int i = 0; i < n; ++i) {
    // Adds the logical offset but not the DC's place on the surface, so results are relative to
    // the DC's own corner. DPtoLP subtracts the same amount and so undoes it exactly.
    pts[i].x += d->st.vorg.x - d->st.worg.x;
    pts[i].y += d->st.vorg.y - d->st.worg.y;
  }
  return TRUE;
}

BOOL DPtoLP(HDC h, POINT* pts, int n) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d || !pts) return FALSE;
  for (int i = 0; i < n; ++i) {
    pts[i].x -= d->st.vorg.x - d->st.worg.x;
    pts[i].y -= d->st.vorg.y - d->st.worg.y;
  }
  return TRUE;
}

COLORREF GetPixel(HDC h, int x, int y) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d || !is_image(d->surf)) return 0xFFFFFFFF;
  POINT p = to_surface(d, x, y);
  // Pixels that the DC may not show read as the error value 0xFFFFFFFF, which can't be a colour
  // because real ones fit in 24 bits.
  if (!effective_clip(d).contains(p.x, p.y)) return 0xFFFFFFFF;
  cairo_surface_flush(d->surf);
  const unsigned char* data = cairo_image_surface_get_data(d->surf);
  uint32_t v = reinterpret_cast<const uint32_t*>(data + p.y * cairo_image_surface_get_stride(d->surf))[p.x];
  return color_of(v);
}

COLORREF SetPixel(HDC h, int x, int y, COLORREF c) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return 0xFFFFFFFF;
  render(d, c, R2_COPYPEN, [&](cairo_t* cr) {
    cairo_rectangle(cr, x, y, 1, 1);
    cairo_fill(cr);
  });
  return c & 0xFFFFFF;
}

COLORREF GetNearestColor(HDC, COLORREF c) { return c & 0xFFFFFF; }
HPALETTE SelectPalette(HDC, HPALETTE pal, BOOL) { return pal; }
UINT RealizePalette(HDC) { return 0; }

// ---- lines and shapes -----------------------------------------------------

BOOL LineTo(HDC h, int x, int y) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return FALSE;
  // Draws from the current position up to, but not including, the new point, which then becomes
  // the start of the next line. Joined LineTo calls therefore touch a shared corner once, which
  // matters with XOR.
  stroke_chain(d, {d->st.pos, POINT{x, y}}, false);
  d->st.pos = POINT{x, y};
  return TRUE;
}

BOOL Polyline(HDC h, const POINT* pts, int n) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d || !pts || n < 2) return FALSE;
  // Uses the given points alone: the current position is neither read nor moved.
  stroke_chain(d, std::vector<POINT>(pts, pts + n), false);
  return TRUE;
}

BOOL PolyPolygon(HDC h, const POINT* pts, const INT* counts, int polys) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d || !pts || !counts || polys < 1) return FALSE;
  std::vector<std::vector<POINT>> all;
  const POINT* p = pts;
  for (int i = 0; i < polys; ++i) {
    // The counts are checked while the points are gathered, before anything is drawn, so a bad
    // count fails without leaving half a picture.
    if (counts[i] < 2) return FALSE;
    all.emplace_back(p, p + counts[i]);
    p += counts[i];
  }
  region fill;
  for (auto& poly : all) {
    std::vector<POINT> s;
    for (const POINT& q : poly) s.push_back(to_surface(d, q.x, q.y));
    region r = polygon_region(s, d->st.fill_mode);
    // Under ALTERNATE an area covered twice drops out, so a square inside another leaves a ring.
    if (d->st.fill_mode == ALTERNATE) fill.xor_with(r);
    else fill.unite(r);
  }
  if (gdi_obj* b = brush_of(d)) {
    dc_state keep = d->st;
    int ox = d->ox, oy = d->oy;
    // The region is in surface coordinates: fill it without the origin.
    d->st.vorg = d->st.worg = POINT{0, 0};
    d->ox = d->oy = 0;
    fill_with(d, b, d->st.rop2, [&](cairo_t* cr) {
      for (const RECT& rc : fill.rects()) cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    });
    d->st.vorg = keep.vorg;
    d->st.worg = keep.worg;
    d->ox = ox;
    d->oy = oy;
  }
  // Outlines come after the fill so that it can't cover them, and stroke_chain adds the segment
  // back to the first point.
  for (auto& poly : all) stroke_chain(d, poly, true);
  return TRUE;
}

BOOL Polygon(HDC h, const POINT* pts, int n) {
  INT c = n;
  return PolyPolygon(h, pts, &c, 1);
}

namespace {

void fill_rect_region(dc_obj* d, gdi_obj* b, int rop, RECT r) {
  // An empty or reversed rectangle paints nothing; cairo itself would still fill one with negative
  // sizes.
  if (r.right <= r.left || r.bottom <= r.top) return;
  fill_with(d, b, rop, [&](cairo_t* cr) { cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top); });
}

}  // namespace

BOOL Rectangle(HDC h, int l, int t, int r, int b) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return FALSE;
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  gdi_obj* pen = pen_of(d);
  gdi_obj* br = brush_of(d);
  if (!pen || pen->pen_style == PS_NULL) {
    // With no pen to draw the border, the fill takes over its left and top edges and stops one
    // short at the right and bottom: 0,0 to 10,5 fills columns 0 to 8 and rows 0 to 3.
    fill_rect_region(d, br, d->st.rop2, RECT{l, t, r - 1, b - 1});
    return TRUE;
  }
  int w = pen->pen_width;
  if (pen->pen_style == PS_INSIDEFRAME) {
    fill_rect_region(d, br, d->st.rop2, RECT{l + w, t + w, r - w, b - w});
    render(d, pen->color, d->st.rop2, [&](cairo_t* cr) {
      cairo_rectangle(cr, l, t, r - l, b - t);
      // Under the even-odd rule the inner rectangle cuts a hole, leaving a frame w wide that lies
      // inside the box. The sizes are held at zero for a pen thicker than half the box.
      cairo_rectangle(cr, l + w, t + w, std::max(0, r - l - 2 * w), std::max(0, b - t - 2 * w));
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_fill(cr);
    });
    return TRUE;
  }
  // The interior stops short of a one-pixel border. For 0,0 to 10,5 it covers columns 1 to 8 and
  // rows 1 to 3, and the outline takes column 0, column 9, row 0 and row 4.
  fill_rect_region(d, br, d->st.rop2, RECT{l + 1, t + 1, r - 1, b - 1});
  if (w <= 1 && pen->pen_style == PS_SOLID) {
    render(d, pen->color, d->st.rop2, [&](cairo_t* cr) {
      cairo_rectangle(cr, l, t, r - l, b - t);
      // A box up to two pixels wide or high has no interior, so it gets no hole and is covered
      // whole by the outline.
      if (r - l > 2 && b - t > 2) cairo_rectangle(cr, l + 1, t + 1, r - l - 2, b - t - 2);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_fill(cr);
    });
  } else if (w <= 1) {
    // The corners lie on the last pixel inside the box, because right and bottom are exclusive
    // while stroke_chain works with pixel positions.
    stroke_chain(d, {POINT{l, t}, POINT{r - 1, t}, POINT{r - 1, b - 1}, POINT{l, b - 1}}, true);
  } else {
    render(d, pen->color, d->st.rop2, [&](cairo_t* cr) {
      cairo_set_line_width(cr, w);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
      cairo_rectangle(cr, l + 0.5, t + 0.5, r - l - 1, b - t - 1);
      cairo_stroke(cr);
    });
  }
  return TRUE;
}

BOOL RoundRect(HDC h, int l, int t, int r, int b, int ew, int eh) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return FALSE;
  // A corner can't take more than half a side, so oversized ellipses end in round ends instead of
  // crossing each other.
  double rx = std::min(ew / 2.0, (r - l) / 2.0), ry = std::min(eh / 2.0, (b - t) / 2.0);
  auto path = [&](cairo_t* cr, double inset) {
    double x0 = l + inset, y0 = t + inset, x1 = r - 1 + 1 - inset, y1 = b - 1 + 1 - inset;
    cairo_new_path(cr);
    cairo_save(cr);
    // Each corner is a quarter of a unit circle, scaled to the corner's radii. cairo joins the
    // arcs with straight lines, which form the sides, and the restore keeps the scale from
    // reaching the next corner.
    cairo_translate(cr, x1 - rx, y0 + ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, -M_PI / 2, 0);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x1 - rx, y1 - ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, M_PI / 2);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x0 + rx, y1 - ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, M_PI / 2, M_PI);
    cairo_restore(cr);
    cairo_save(cr);
    cairo_translate(cr, x0 + rx, y0 + ry);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, M_PI, 3 * M_PI / 2);
    cairo_restore(cr);
    cairo_close_path(cr);
  };
  if (rx <= 0 || ry <= 0) {
    // Rectangle takes the lock itself, so this one is released first. This path is needed because
    // a zero radius would make the scale above impossible to invert.
    g.unlock();
    return Rectangle(h, l, t, r, b);
  }
  fill_with(d, brush_of(d), d->st.rop2, [&](cairo_t* cr) { path(cr, 0.5); });
  gdi_obj* pen = pen_of(d);
  if (pen && pen->pen_style != PS_NULL)
    render(d, pen->color, d->st.rop2, [&](cairo_t* cr) {
      path(cr, 0.5);
      cairo_translate(cr, -0.5, -0.5);
      cairo_set_line_width(cr, pen->pen_width);
      cairo_stroke(cr);
    });
  return TRUE;
}

namespace {

enum class arc_kind { arc, pie, chord, ellipse };

BOOL arc_shape(HDC h, arc_kind kind, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return FALSE;
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  // The outline runs through pixel centres of the box without its right
  // and bottom edge.
  double cx = (l + r - 1) / 2.0 + 0.5, cy = (t + b - 1) / 2.0 + 0.5;
  double rx = (r - l - 1) / 2.0, ry = (b - t - 1) / 2.0;
  if (rx < 0 || ry < 0) return FALSE;
  // Dividing by the radii turns the direction of the given point into an angle on the unit circle
  // that is scaled later. The minimum of 0.5 avoids dividing by zero in a box one pixel wide or
  // high.
  double a0 = std::atan2((ys - cy) / std::max(ry, 0.5), (xs - cx) / std::max(rx, 0.5));
  double a1 = std::atan2((ye - cy) / std::max(ry, 0.5), (xe - cx) / std::max(rx, 0.5));
  bool ccw = d->st.arc_dir == AD_COUNTERCLOCKWISE;
  auto path = [&](cairo_t* cr, bool close) {
    cairo_new_path(cr);
    // Starting at the centre makes cairo add the line to the start of the arc, and closing the
    // path adds the one back, which makes the slice.
    if (kind == arc_kind::pie && close) cairo_move_to(cr, cx, cy);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    // A scale of zero would put the cairo context into an error state, so a flat ellipse keeps a
    // tiny radius.
    cairo_scale(cr, std::max(rx, 0.01), std::max(ry, 0.01));
    if (kind == arc_kind::ellipse) {
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    } else {
      double e = a1;
      // Start and end in the same direction mean a full turn, where equal angles would give cairo
      // an empty arc.
      if (std::fabs(a0 - a1) < 1e-9) e = ccw ? a0 - 2 * M_PI : a0 + 2 * M_PI;
      // On screen counter-clockwise is cairo's decreasing angle.
      if (ccw)
        cairo_arc_negative(cr, 0, 0, 1, a0, e);
      else
        cairo_arc(cr, 0, 0, 1, a0, e);
    }
    // The scale is removed before stroking, so the pen keeps an even width and isn't stretched
    // along with the ellipse.
    cairo_restore(cr);
    if (close && kind != arc_kind::arc) cairo_close_path(cr);
  };
  if (kind != arc_kind::arc) fill_with(d, brush_of(d), d->st.rop2, [&](cairo_t* cr) { path(cr, true); });
  gdi_obj* pen = pen_of(d);
  if (pen && pen->pen_style != PS_NULL)
    render(d, pen->color, d->st.rop2, [&](cairo_t* cr) {
      path(cr, kind != arc_kind::arc);
      cairo_set_line_width(cr, pen->pen_width);
      cairo_stroke(cr);
    });
  return TRUE;
}

}  // namespace

BOOL Ellipse(HDC h, int l, int t, int r, int b) { return arc_shape(h, arc_kind::ellipse, l, t, r, b, 0, 0, 0, 0); }
BOOL Arc(HDC h, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return arc_shape(h, arc_kind::arc, l, t, r, b, xs, ys, xe, ye);
}
BOOL Pie(HDC h, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return arc_shape(h, arc_kind::pie, l, t, r, b, xs, ys, xe, ye);
}
BOOL Chord(HDC h, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return arc_shape(h, arc_kind::chord, l, t, r, b, xs, ys, xe, ye);
}

int FillRect(HDC h, const RECT* r, HBRUSH b) {
  if (!r) return 0;
  guard g(lock());
  dc_obj* d = dc_of(h);
  gdi_obj* br = obj_of(b, obj_kind::brush);
  // Real handles start at 0x10000000, so these small values can't be mistaken for one.
  if (!br && reinterpret_cast<uintptr_t>(b) >= 1 && reinterpret_cast<uintptr_t>(b) <= 31) {
    // A system colour index plus one stands for its brush.
    g.unlock();
    HBRUSH sb = GetSysColorBrush(static_cast<int>(reinterpret_cast<uintptr_t>(b)) - 1);
    g.lock();
    br = obj_of(sb, obj_kind::brush);
  }
  if (!d || !br) return 0;
  fill_rect_region(d, br, R2_COPYPEN, *r);
  return 1;
}

int FrameRect(HDC h, const RECT* r, HBRUSH b) {
  if (!r) return 0;
  guard g(lock());
  dc_obj* d = dc_of(h);
  gdi_obj* br = obj_of(b, obj_kind::brush);
  if (!d || !br) return 0;
  RECT rc = *r;
  // Reports success for an empty rectangle, since there is simply no frame to draw.
  if (rc.right <= rc.left || rc.bottom <= rc.top) return 1;
  fill_with(d, br, R2_COPYPEN, [&](cairo_t* cr) {
    cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    if (rc.right - rc.left > 2 && rc.bottom - rc.top > 2)
      cairo_rectangle(cr, rc.left + 1, rc.top + 1, rc.right - rc.left - 2, rc.bottom - rc.top - 2);
    // The shape just builds two nested rectangles and chooses the fill rule; fill_with then fills
    // the ring between them. A box up to two pixels wide or high has no inner one and is filled
    // whole.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  });
  return 1;
}

BOOL InvertRect(HDC h, const RECT* r) {
  if (!r) return FALSE;
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return FALSE;
  RECT rc = *r;
  // R2_NOT inverts the destination and ignores the pen, so the colour passed has no effect. A
  // second call restores the picture.
  render(d, 0, R2_NOT, [&](cairo_t* cr) {
    cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    cairo_fill(cr);
  });
  return TRUE;
}

BOOL DrawFocusRect(HDC h, const RECT* r) {
  if (!r) return FALSE;
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return FALSE;
  RECT rc = *r;
  // Every other pixel of the one-pixel frame, inverted bitwise: drawing it
  // again restores what was there.
  std::vector<POINT> px;
  auto add = [&](int x, int y) {
    // Parity comes from the coordinates, not from a running count, so the same rectangle picks the
    // same pixels on each call. For 0,0 to 4,3 these are (0,0), (2,0), (0,2), (2,2) and (3,1).
    if (((x + y) & 1) == 0) px.push_back(POINT{x, y});
  };
  for (int x = rc.left; x < rc.right; ++x) {
    add(x, rc.top);
    if (rc.bottom - 1 > rc.top) add(x, rc.bottom - 1);
  }
  for (int y = rc.top + 1; y < rc.bottom - 1; ++y) {
    add(rc.left, y);
    if (rc.right - 1 > rc.left) add(rc.right - 1, y);
  }
  // XOR with white flips all 24 colour bits, which makes the dots show on most backgrounds.
  render(d, RGB(255, 255, 255), R2_XORPEN, [&](cairo_t* cr) { pixels_path(cr, px); });
  return TRUE;
}

// ---- regions --------------------------------------------------------------

namespace {

HRGN new_region(const region& r) {
  auto o = std::make_unique<gdi_obj>();
  o->kind = obj_kind::region;
  o->rgn = r;
  return static_cast<HRGN>(new_obj(std::move(o)));
}

}  // namespace

HRGN CreateRectRgn(int l, int t, int r, int b) {
  guard g(lock());
  // Corners may come in any order; they are sorted here because region works with left before
  // right and top before bottom.
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  return new_region(region(RECT{l, t, r, b}));
}

HRGN CreateRectRgnIndirect(const RECT* r) { return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : nullptr; }

HRGN CreateEllipticRgn(int l, int t, int r, int b) {
  guard g(lock());
  return new_region(ellipse_region(l, t, r, b));
}

HRGN CreatePolygonRgn(const POINT* pts, int n, int mode) {
  if (!pts || n < 3) return nullptr;
  guard g(lock());
  return new_region(polygon_region(std::vector<POINT>(pts, pts + n), mode));
}

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
  guard g(lock());
  gdi_obj* d = obj_of(dst, obj_kind::region);
  gdi_obj* ra = obj_of(a, obj_kind::region);
  gdi_obj* rb = obj_of(b, obj_kind::region);
  // A copy needs just the first source. On an error the destination keeps its old contents.
  if (!d || !ra || (mode != RGN_COPY && !rb)) return ERROR;
  // The result is built in a local value and stored at the end, so the destination may be the same
  // handle as one of the sources.
  region r = ra->rgn;
  switch (mode) {
    case RGN_AND: r.intersect(rb->rgn); break;
    case RGN_OR: r.unite(rb->rgn); break;
    case RGN_XOR: r.xor_with(rb->rgn); break;
    case RGN_DIFF: r.subtract(rb->rgn); break;
    case RGN_COPY: break;
    default: return ERROR;
  }
  d->rgn = r;
  return region_type(r);
}

BOOL SetRectRgn(HRGN h, int l, int t, int r, int b) {
  guard g(lock());
  gdi_obj* o = obj_of(h, obj_kind::region);
  if (!o) return FALSE;
  o->rgn = region(RECT{l, t, r, b});
  return TRUE;
}

BOOL PtInRegion(HRGN h, int x, int y) {
  guard g(lock());
  gdi_obj* o = obj_of(h, obj_kind::region);
  return o && o->rgn.contains(x, y);
}

BOOL EqualRgn(HRGN a, HRGN b) {
  guard g(lock());
  gdi_obj* ra = obj_of(a, obj_kind::region);
  gdi_obj* rb = obj_of(b, obj_kind::region);
  return ra && rb && ra->rgn.equals(rb->rgn);
}

int OffsetRgn(HRGN h, int dx, int dy) {
  guard g(lock());
  gdi_obj* o = obj_of(h, obj_kind::region);
  if (!o) return ERROR;
  o->rgn.offset(dx, dy);
  return region_type(o->rgn);
}

int GetRgnBox(HRGN h, RECT* r) {
  guard g(lock());
  gdi_obj* o = obj_of(h, obj_kind::region);
  if (!o || !r) return ERROR;
  *r = o->rgn.box();
  return region_type(o->rgn);
}

BOOL FillRgn(HDC h, HRGN rgn, HBRUSH b) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  gdi_obj* o = obj_of(rgn, obj_kind::region);
  gdi_obj* br = obj_of(b, obj_kind::brush);
  if (!d || !o || !br) return FALSE;
  // The rectangles count as logical coordinates here: fill_with applies the DC's origin to them,
  // unlike the clip region, which takes device coordinates.
  std::vector<RECT> rects = o->rgn.rects();
  fill_with(d, br, R2_COPYPEN, [&](cairo_t* cr) {
    for (const RECT& rc : rects) cairo_rectangle(cr, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  });
  return TRUE;
}

BOOL PaintRgn(HDC h, HRGN rgn) {
  // Each of the two calls takes the lock for itself. A bad DC gives a null brush, which FillRgn
  // answers with FALSE.
  HBRUSH b = static_cast<HBRUSH>(GetCurrentObject(h, OBJ_BRUSH));
  return FillRgn(h, rgn, b);
}

int ExtSelectClipRgn(HDC h, HRGN rgn, int mode) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return ERROR;
  gdi_obj* o = obj_of(rgn, obj_kind::region);
  if (!o) {
    // A null region with RGN_COPY removes the clip altogether; the other modes need something to
    // combine.
    if (mode != RGN_COPY) return ERROR;
    d->st.has_clip = false;
    d->st.clip.clear();
    return region_type(effective_clip(d));
  }
  // With no clip set, a very large rectangle stands for the whole plane, so that RGN_DIFF, for
  // instance, can cut a hole in it.
  region base = d->st.has_clip ? d->st.clip : region(RECT{-100000, -100000, 100000, 100000});
  switch (mode) {
    case RGN_COPY: base = o->rgn; break;
    case RGN_AND: base.intersect(o->rgn); break;
    case RGN_OR: base.unite(o->rgn); break;
    case RGN_XOR: base.xor_with(o->rgn); break;
    case RGN_DIFF: base.subtract(o->rgn); break;
    default: return ERROR;
  }
  d->st.clip = base;
  d->st.has_clip = true;
  // The type returned describes what can really be drawn on, after the visible region has been
  // applied too, so it can be NULLREGION though the clip itself isn't empty.
  return region_type(effective_clip(d));
}

int SelectClipRgn(HDC h, HRGN rgn) { return ExtSelectClipRgn(h, rgn, RGN_COPY); }

namespace {

int clip_rect(HDC h, int l, int t, int r, int b, bool exclude) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return ERROR;
  POINT a = to_surface(d, l, t), z = to_surface(d, r, b);
  // Logical corners become device coordinates, since the stored clip leaves out the DC's place on
  // the surface. effective_clip adds that again when drawing.
  region rr(RECT{a.x - d->ox, a.y - d->oy, z.x - d->ox, z.y - d->oy});
  region base = d->st.has_clip ? d->st.clip : region(RECT{-100000, -100000, 100000, 100000});
  if (exclude)
    base.subtract(rr);
  else
    base.intersect(rr);
  d->st.clip = base;
  d->st.has_clip = true;
  return region_type(effective_clip(d));
}

}  // namespace

int IntersectClipRect(HDC h, int l, int t, int r, int b) { return clip_rect(h, l, t, r, b, false); }
int ExcludeClipRect(HDC h, int l, int t, int r, int b) { return clip_rect(h, l, t, r, b, true); }

int GetClipBox(HDC h, RECT* r) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d || !r) return ERROR;
  region c = effective_clip(d);
  RECT b = c.box();
  // The clip is in surface coordinates, so the complete offset is taken off again and the caller
  // gets a box in the units it draws with.
  int dx = d->ox + d->st.vorg.x - d->st.worg.x, dy = d->oy + d->st.vorg.y - d->st.worg.y;
  *r = c.empty() ? RECT{0, 0, 0, 0} : RECT{b.left - dx, b.top - dy, b.right - dx, b.bottom - dy};
  return region_type(c);
}

int GetClipRgn(HDC h, HRGN rgn) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  gdi_obj* o = obj_of(rgn, obj_kind::region);
  // Three answers: -1 for a bad handle, 0 when no clip is set, in which case the region is left
  // alone, and 1 when it was filled in.
  if (!d || !o) return -1;
  if (!d->st.has_clip) return 0;
  o->rgn = d->st.clip;
  return 1;
}

BOOL PtVisible(HDC h, int x, int y) {
  guard g(lock());
  dc_obj* d = dc_of(h);
  if (!d) return FALSE;
  POINT p = to_surface(d, x, y);
  return effective_clip(d).contains(p.x, p.y);
}

// ---- bitmaps and blits ----------------------------------------------------

HBITMAP CreateBitmap(int w, int h, UINT planes, UINT bpp, const void* bits) {
  // The upper bound also keeps the row and size arithmetic below well inside an int.
  if (w <= 0 || h <= 0 || w > 32767 || h > 32767 || planes != 1 || (bpp != 1 && bpp != 24 && bpp != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // All depths are stored as 32-bit pixels. A one-bit bitmap holds just black and white, and its
  // mono flag tells blt and GetObject to treat it as such.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  const unsigned char* src = static_cast<const unsigned char*>(bits);
  // Rows are word-aligned as the window system lays them out.
  int row_bytes = bpp == 1 ? ((w + 15) / 16) * 2 : bpp == 24 ? ((w * 3 + 1) / 2) * 2 : w * 4;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + y * stride);
    // The leftmost pixel is the highest bit of its byte, and colour bytes come in the order blue,
    // green, red. Without source bits the bitmap starts black.
    for (int x = 0; x < w; ++x) {
      uint32_t v = 0;
      if (src) {
        const unsigned char* r = src + static_cast<size_t>(y) * static_cast<size_t>(row_bytes);
        if (bpp == 1)
          v = (r[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFF : 0;
        else if (bpp == 24)
          v = (r[x * 3 + 2] << 16) | (r[x * 3 + 1] << 8) | r[x * 3];
        else
          v = (r[x * 4 + 2] << 16) | (r[x * 4 + 1] << 8) | r[x * 4];
      }
      row[x] = 0xFF000000u | v;
    }
  }
  cairo_surface_mark_dirty(s);
  guard g(lock());
  HBITMAP b = bitmap_from_surface(s, false);
  obj(b)->mono = bpp == 1;
  return b;
}

HBITMAP CreateCompatibleBitmap(HDC h, int w, int ht) {
  {
    guard g(lock());
    dc_obj* d = dc_of(h);
    if (!d) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // A memory context holding its monochrome start bitmap makes
    // monochrome bitmaps.
    gdi_obj* cur = obj_of(d->st.bitmap, obj_kind::bitmap);
    if (d->kind == dc_kind::memory && cur && cur->mono) {
      // CreateBitmap takes the lock itself, so it is let go first. Sizes below 1 are lifted to 1
      // so that they don't fail its check.
      g.unlock();
      return CreateBitmap(std::max(1, w), std::max(1, ht), 1, 1, nullptr);
    }
  }
  return CreateBitmap(std::max(1, w), std::max(1, ht), 1, 32, nullptr);
}

BOOL GetBitmapDimensionEx(HBITMAP b, SIZE* s) {
  guard g(lock());
  gdi_obj* o = obj_of(b, obj_kind::bitmap);
  if (!o || !s) return FALSE;
  *s = SIZE{o->width(), o->height()};
  return TRUE;
}

namespace {

// A bitmap's mono flag counts just in a memory DC.
bool mono_dc(dc_obj* d) {
  gdi_obj* b = obj_of(d->st.bitmap, obj_kind::bitmap);
  return d->kind == dc_kind::memory && b && b->mono;
}

// Common routine behind BitBlt, StretchBlt and PatBlt: it works out which operands the operation
// reads, clips the target, copies the source, then combines pixel by pixel. Negative sizes mirror.
BOOL blt(HDC hd, int x, int y, int w, int h, HDC hs, int sx, int sy, int sw, int sh, DWORD rop) {
  guard g(lock());
  dc_obj* d = dc_of(hd);
  if (!d || !d->surf) return FALSE;
  unsigned code = (rop >> 16) & 0xFF;
  // The operation depends on the source if flipping the source bit changes some result, so the two
  // halves of the table are compared. SRCCOPY, 0xCC, gives 0x33 against 0 and needs one; PATCOPY,
  // 0xF0, gives 0x30 twice and doesn't. The next line tests the pattern bit likewise.
  bool uses_src = ((code >> 2) & 0x33) != (code & 0x33);
  bool uses_pat = ((code >> 4) & 0x0F) != (code & 0x0F);
  dc_obj* s = uses_src ? dc_of(hs) : nullptr;
  if (uses_src && (!s || !s->surf)) return FALSE;
  if (w == 0 || h == 0) return TRUE;
  if (!is_image(d->surf)) {
    // A printer context records copies only.
    if (!uses_src || !is_image(s->surf)) return TRUE;
    cairo_t* cr = begin(d);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    // Scaling comes before the source is set, so that the source offset counts in source pixels.
    // StretchBlt has turned away a zero sw or sh, and BitBlt passes sizes already known not to be
    // zero.
    cairo_scale(cr, static_cast<double>(w) / sw, static_cast<double>(h) / sh);
    cairo_set_source_surface(cr, s->surf, -(sx + s->ox), -(sy + s->oy));
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_destroy(cr);
    return TRUE;
  }
  if (s && !is_image(s->surf)) return FALSE;
  gdi_obj* br = uses_pat ? brush_of(d) : nullptr;
  uint32_t pat = br && br->brush_style == BS_SOLID ? px_of(br->color) : 0;
  bool dst_mono = mono_dc(d), src_mono = s && mono_dc(s);
  POINT o = to_surface(d, x, y);
  // A negative width reaches to the left of x, so the left edge is x + w and the loops can work
  // with a positive size.
  int dx0 = w < 0 ? o.x + w : o.x, dw = std::abs(w);
  int dy0 = h < 0 ? o.y + h : o.y, dh = std::abs(h);
  // The picture is mirrored when just one of the two widths is negative; two negative ones cancel
  // out. The same holds for the heights.
  bool flip_x = (w < 0) != (sw < 0), flip_y = (h < 0) != (sh < 0);
  int asw = std::abs(sw), ash = std::abs(sh);
  int sx0 = sw < 0 ? sx + sw : sx, sy0 = sh < 0 ? sy + sh : sy;
  region clip = effective_clip(d);
  clip.intersect(region(RECT{dx0, dy0, dx0 + dw, dy0 + dh}));
  int DW = cairo_image_surface_get_width(d->surf), DH = cairo_image_surface_get_height(d->surf);
  // Cut to the surface's own bounds, because the loops below write through raw pointers and a clip
  // region alone needn't end there.
  clip.intersect(region(RECT{0, 0, DW, DH}));
  cairo_surface_flush(d->surf);
  unsigned char* dd = cairo_image_surface_get_data(d->surf);
  int ds = cairo_image_surface_get_stride(d->surf);
  // The source is read before anything is written (it may be the target).
  std::vector<uint32_t> src;
  int SW = 0, SH = 0;
  if (s) {
    cairo_surface_flush(s->surf);
    SW = cairo_image_surface_get_width(s->surf);
    SH = cairo_image_surface_get_height(s->surf);
    const unsigned char* sd = cairo_image_surface_get_data(s->surf);
    int ss = cairo_image_surface_get_stride(s->surf);
    src.resize(static_cast<size_t>(SW) * static_cast<size_t>(SH));
    for (int yy = 0; yy < SH; ++yy) memcpy(&src[static_cast<size_t>(yy) * SW], sd + yy * ss, static_cast<size_t>(SW) * 4);
  }
  POINT so = s ? to_surface(s, sx0, sy0) : POINT{0, 0};
  uint32_t fg = px_of(d->st.text), bg = px_of(d->st.bk);
  uint32_t src_bk = s ? px_of(s->st.bk) : 0;
  for (const RECT& rc : clip.rects()) {
    for (int yy = rc.top; yy < rc.bottom; ++yy) {
      uint32_t* row = reinterpret_cast<uint32_t*>(dd + yy * ds);
      for (int xx = rc.left; xx < rc.right; ++xx) {
        uint32_t S = 0;
        if (s) {
          int ix = xx - dx0, iy = yy - dy0;
          if (flip_x) ix = dw - 1 - ix;
          if (flip_y) iy = dh - 1 - iy;
          // Picks the nearest source pixel: stretching 2 pixels to 4 maps columns 0, 1, 2, 3 to 0,
          // 0, 1, 1. The product is taken in 64 bits so that large sizes can't overflow.
          int px = so.x + static_cast<int>(static_cast<int64_t>(ix) * asw / dw);
          int py = so.y + static_cast<int>(static_cast<int64_t>(iy) * ash / dh);
          // Where the source has no pixel the target keeps its own.
          if (px < 0 || py < 0 || px >= SW || py >= SH) continue;
          S = src[static_cast<size_t>(py) * SW + px] & 0xFFFFFF;
          // Going from monochrome to colour, white becomes the target's bk colour and black its
          // text colour. The other way, pixels in the source's bk colour become white and the rest
          // black, which is the usual way to make a mask.
          if (src_mono && !dst_mono) S = S ? bg : fg;
          else if (!src_mono && dst_mono) S = S == src_bk ? 0xFFFFFF : 0;
        }
        uint32_t D = row[xx] & 0xFFFFFF;
        uint32_t R = rop3_apply(code, pat, S, D);
        // A monochrome target must stay pure black or white, so a mixed result goes by brightness:
        // a channel sum above 384, half the range, becomes white.
        if (dst_mono) R = R == 0xFFFFFF ? 0xFFFFFF : (R == 0 ? 0 : ((R & 0xFF) + ((R >> 8) & 0xFF) + (R >> 16) > 384 ? 0xFFFFFF : 0));
        row[xx] = 0xFF000000u | R;
      }
    }
  }
  cairo_surface_mark_dirty(d->surf);
  return TRUE;
}

}  // namespace

BOOL BitBlt(HDC d, int x, int y, int w, int h, HDC s, int sx, int sy, DWORD rop) {
  return blt(d, x, y, w, h, s, sx, sy, w, h, rop);
}

BOOL StretchBlt(HDC d, int x, int y, int w, int h, HDC s, int sx, int sy, int sw, int sh, DWORD rop) {
  // Refused here because blt divides by these sizes when it draws to a printer.
  if (sw == 0 || sh == 0) return FALSE;
  return blt(d, x, y, w, h, s, sx, sy, sw, sh, rop);
}

BOOL PatBlt(HDC d, int x, int y, int w, int h, DWORD rop) { return blt(d, x, y, w, h, nullptr, 0, 0, w, h, rop); }

// Draws up to two nested one-pixel frames in system colours. It takes no lock, since
// GetSysColorBrush and FillRect each do so themselves.
BOOL DrawEdge(HDC h, RECT* r, UINT edge, UINT flags) {
  if (!r) return FALSE;
  RECT rc = *r;
  auto line = [&](int idx_tl, int idx_br) {
    HBRUSH tl = GetSysColorBrush(idx_tl), br = GetSysColorBrush(idx_br);
    RECT a{rc.left, rc.top, rc.right, rc.top + 1}, b{rc.left, rc.top, rc.left + 1, rc.bottom};
    RECT c{rc.left, rc.bottom - 1, rc.right, rc.bottom}, d{rc.right - 1, rc.top, rc.right, rc.bottom};
    // Top and left come first, so the bottom and right strips painted afterwards own the corners
    // they share.
    if (flags & BF_TOP) FillRect(h, &a, tl);
    if (flags & BF_LEFT) FillRect(h, &b, tl);
    if (flags & BF_BOTTOM) FillRect(h, &c, br);
    if (flags & BF_RIGHT) FillRect(h, &d, br);
    // Just the sides that were asked for move in, so the inner frame lies directly inside the
    // outer one and still reaches the edge where a side is missing.
    if (flags & BF_LEFT) rc.left++;
    if (flags & BF_TOP) rc.top++;
    if (flags & BF_RIGHT) rc.right--;
    if (flags & BF_BOTTOM) rc.bottom--;
  };
  // The outer frame has to come before the inner, because each call shrinks rc. If raised and
  // sunken are both set, raised wins.
  if (edge & BDR_RAISEDOUTER) line(COLOR_3DLIGHT, COLOR_3DDKSHADOW);
  else if (edge & BDR_SUNKENOUTER) line(COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
  if (edge & BDR_RAISEDINNER) line(COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
  else if (edge & BDR_SUNKENINNER) line(COLOR_3DDKSHADOW, COLOR_3DLIGHT);
  // Gives the caller the space left inside: with both frames and four sides, 0,0 to 10,10 becomes
  // 2,2 to 8,8.
  if (flags & BF_ADJUST) *r = rc;
  return TRUE;
}

namespace testkit {

// An empty function turns the hook off again, as SelectObject tests it before calling.
void set_select_hook(std::function<void(HDC, HGDIOBJ)> fn) {
  detail::guard g(detail::lock());
  detail::G().select_hook = std::move(fn);
}

// Leaves out stock objects, which come into being on first use and stay. Comparing the count
// before and after some work therefore shows objects that weren't deleted; device contexts have
// their own table and aren't included.
int gdi_object_count() {
  detail::guard g(detail::lock());
  int n = 0;
  for (const auto& [h, o] : detail::G().objs)
    if (!o->stock) ++n;
  return n;
}

}  // namespace testkit

}  // namespace w32
