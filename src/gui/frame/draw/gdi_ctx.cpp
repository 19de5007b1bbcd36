/*
 * Draws shapes and text for a context on a stack of device contexts. Slot 0 holds the display DC
 * and the stock objects, push_dc puts a caller's DC on top, and pop_dc gives that DC its former
 * objects back. Each slot remembers the pen, brush and font selected last, so repeated selections
 * cost nothing. Whenever the top changes, its resolution goes to the font cache, which then hands
 * out fonts for that device. open_display has to come before the first push, because pushed DCs
 * start with the stock objects of slot 0.
 */
#include "gui/frame/draw/gdi_ctx.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "base/core/fatal.h"
#include "base/text/local_lib.h"
#include "gui/frame/draw/draw_services.h"
#include "gui/frame/draw/gui_tables.h"
#include "platform/w32/user.h"

using namespace w32;

namespace {
DRAW_SERVICES g_services;
}  // namespace

DRAW_SERVICES draw_services_set(const DRAW_SERVICES& services) { return std::exchange(g_services, services); }
const DRAW_SERVICES& draw_services() { return g_services; }

namespace {

// The local-language library's text painter: non-zero when it drew.
using local_draw_text_fn = int32_t (*)(void* dc, const char* text, int32_t length, RECT* r, uint32_t format,
                                       int32_t angle);

// Button highlight and button shadow among the built-in colours.
constexpr int32_t COLOR_3D_HIGHLIGHT = 32786;
constexpr int32_t COLOR_3D_SHADOW = 32782;

// A negative length means a terminated string; null text counts as empty whatever the length says.
int32_t text_length(const char* text, int32_t length) {
  if (!text) return 0;
  return length < 0 ? static_cast<int32_t>(std::strlen(text)) : length;
}

}  // namespace

// The font cache looks fonts up by this key, so it must follow every change of the top slot;
// otherwise select_font would get fonts sized for the previous device.
void GDI_CTX::key_to_fonts(int32_t n) {
  FONT_DEVICE_KEY k;
  k.dpi_x = slots_[n].dpi_x;
  k.dpi_y = slots_[n].dpi_y;
  k.technology = slots_[n].technology;
  owner_->font.device_key_set(k);
}

void GDI_CTX::open_display() {
  // Closing first keeps a second call from leaking the display DC.
  close_display();
  for (GDI_SLOT& s : slots_) s = GDI_SLOT{};
  depth_ = 0;
  GDI_SLOT& s = slots_[0];
  s.dc = CreateDC("DISPLAY", nullptr, nullptr, nullptr);
  if (s.dc) {
    s.dpi_x = GetDeviceCaps(s.dc, LOGPIXELSX);
    s.dpi_y = GetDeviceCaps(s.dc, LOGPIXELSY);
    s.technology = GetDeviceCaps(s.dc, TECHNOLOGY);
  }
  // In slot 0 these fields hold nothing taken from a DC: they are the objects that number 0
  // selects and that every pushed DC starts with.
  s.saved_font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
  s.saved_brush = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  s.saved_pen = static_cast<HPEN>(GetStockObject(NULL_PEN));
  key_to_fonts(0);
}

void GDI_CTX::close_display() {
  if (slots_[0].dc) DeleteDC(slots_[0].dc);
  slots_[0].dc = nullptr;
  slots_[0].font = nullptr;
  slots_[0].brush = nullptr;
  slots_[0].pen = nullptr;
  depth_ = 0;
}

void GDI_CTX::push_dc(HDC dc) {
  // Slot 0 belongs to the display, so one push fewer than GDI_CTX_SLOTS fits.
  if (depth_ + 1 >= GDI_CTX_SLOTS) {
    abnormal_termination("GDI_CTX::push - the drawing stack is full", 0, 0);
    return;
  }
  depth_ += 1;
  GDI_SLOT& s = slots_[depth_];
  // Clearing the slot forgets the handles remembered for an earlier DC, so the first selection
  // really reaches the new one.
  s = GDI_SLOT{};
  s.dc = dc;
  s.technology = GetDeviceCaps(dc, TECHNOLOGY);
  s.dpi_x = GetDeviceCaps(dc, LOGPIXELSX);
  s.dpi_y = GetDeviceCaps(dc, LOGPIXELSY);
  // SelectObject returns the caller's objects, which pop_dc puts back; the DC must therefore stay
  // valid until it is popped.
  s.saved_font = static_cast<HFONT>(SelectObject(dc, slots_[0].saved_font));
  s.saved_brush = static_cast<HBRUSH>(SelectObject(dc, slots_[0].saved_brush));
  s.saved_pen = static_cast<HPEN>(SelectObject(dc, slots_[0].saved_pen));
  SetBkMode(dc, TRANSPARENT);
  key_to_fonts(depth_);
}

void GDI_CTX::pop_dc() {
  // The display slot is never popped, so a surplus call does nothing.
  if (depth_ == 0) return;
  GDI_SLOT& s = slots_[depth_];
  depth_ -= 1;
  // Putting the former objects back also takes the cached pen, brush and font out of the DC, so
  // the caches can delete them later.
  if (s.saved_font) SelectObject(s.dc, s.saved_font);
  if (s.saved_brush) SelectObject(s.dc, s.saved_brush);
  if (s.saved_pen) SelectObject(s.dc, s.saved_pen);
  s = GDI_SLOT{};
  key_to_fonts(depth_);
}

void GDI_CTX::resolution(int32_t* dpi_x, int32_t* dpi_y) const {
  *dpi_x = slots_[depth_].dpi_x;
  *dpi_y = slots_[depth_].dpi_y;
}

void GDI_CTX::device_info(int32_t* dpi_x, int32_t* dpi_y, int32_t* technology, bool top) const {
  const GDI_SLOT& s = slots_[top ? depth_ : 0];
  *dpi_x = s.dpi_x;
  *dpi_y = s.dpi_y;
  *technology = s.technology;
}

// Whole-number ratio of the top device to the display: 600 dpi over 96 dpi gives 6. Without a
// display resolution the factor is 1.
int32_t GDI_CTX::scale() const {
  const int32_t d = slots_[0].dpi_x;
  return d > 0 ? slots_[depth_].dpi_x / d : 1;
}

// ---- selection ----

void GDI_CTX::select_pen(int32_t colour, int32_t width, int32_t style) {
  GDI_SLOT& s = slots_[depth_];
  HPEN pen;
  if (colour == 0) {
    pen = slots_[0].saved_pen;
  } else {
    // For pens wider than 1 the low byte gets the bits of PS_INSIDEFRAME (6), so a solid style 0
    // becomes 6 and the stroke stays within the bounds of a closed shape. The higher bits pass
    // unchanged.
    const int32_t st = width > 1 ? ((style & ~0xFF) | ((style & 0xFF) | 6)) : style;
    pen = owner_->colour.pen(colour, width, st);
  }
  // The comparison holds only while other code leaves the DC's selection as it found it, as
  // thick_line does by restoring what it replaced.
  if (pen != s.pen) {
    SelectObject(s.dc, pen);
    s.pen = pen;
  }
}

// Number 0 selects the null brush, which leaves the inside of a shape untouched.
void GDI_CTX::select_brush(int32_t colour) {
  GDI_SLOT& s = slots_[depth_];
  HBRUSH b = colour == 0 ? slots_[0].saved_brush : owner_->colour.brush(s.dc, colour);
  if (b != s.brush) {
    SelectObject(s.dc, b);
    s.brush = b;
  }
}

void GDI_CTX::select_font(int32_t font, int32_t style) {
  GDI_SLOT& s = slots_[depth_];
  HFONT f = font == 0 ? slots_[0].saved_font : owner_->font.get_hfont(font, style);
  if (f != s.font) {
    SelectObject(s.dc, f);
    s.font = f;
  }
}

// ---- shapes ----

void GDI_CTX::fill_rect(const RECT* r, int32_t colour) {
  if (color_is_transparent(owner_->colors(), colour)) return;
  // FillRect takes the brush as an argument, so the selection of the slot does not change.
  FillRect(top_dc(), r, owner_->colour.brush(top_dc(), colour));
}

void GDI_CTX::fill_region(HRGN rgn, int32_t colour) {
  if (color_is_transparent(owner_->colors(), colour)) return;
  FillRgn(top_dc(), rgn, owner_->colour.brush(top_dc(), colour));
}

void GDI_CTX::fill_ellipse(const RECT* r, int32_t colour) {
  if (color_is_transparent(owner_->colors(), colour)) return;
  // The null pen keeps an outline of another colour from showing around the filled area.
  select_pen(0, 0, 0);
  select_brush(colour);
  Ellipse(top_dc(), r->left, r->top, r->right, r->bottom);
}

void GDI_CTX::fill_round_rect(const RECT* r, int32_t colour, int32_t cw, int32_t ch) {
  if (color_is_transparent(owner_->colors(), colour)) return;
  select_pen(0, 0, 0);
  select_brush(colour);
  RoundRect(top_dc(), r->left, r->top, r->right, r->bottom, cw, ch);
}

// The rectangle carries two points, start in left/top and end in right/bottom, and need not be
// normalised. LineTo leaves the end point itself unpainted.
void GDI_CTX::line(const RECT* p, int32_t colour, int32_t width, int32_t style) {
  if (owner_->language() == 'J' && width > 1) {
    thick_line(p, colour, width, style);
    return;
  }
  select_pen(colour, width, style);
  MoveToEx(top_dc(), p->left, p->top, nullptr);
  LineTo(top_dc(), p->right, p->bottom);
}

// Paints a wide line as a filled shape with a thin outline. Pen and brush are made here because
// both need the foreground colour, while the brushes of the colour cache carry the background.
void GDI_CTX::thick_line(const RECT* p, int32_t colour, int32_t width, int32_t style) {
  int32_t x1 = p->left, y1 = p->top, x2 = p->right, y2 = p->bottom;
  if (x1 == x2 && y1 == y2) return;
  HDC dc = top_dc();
  const COLORREF c = owner_->colour.fg(colour);
  HPEN pen = CreatePen(style & 0xFF, 1, c);
  HBRUSH brush = solid_brush(dc, c);
  HGDIOBJ old_pen = SelectObject(dc, pen);
  HGDIOBJ old_brush = SelectObject(dc, brush);
  const int32_t w = width;
  bool drawn = true;
  if (x1 == x2) {
    // Half the width goes to each side: width 4 at x = 10 gives edges 8 and 12, and as Rectangle
    // leaves out its right edge, columns 8 to 11 are painted.
    Rectangle(dc, x1 - w / 2, std::min(y1, y2), x1 + w / 2, std::max(y1, y2));
  } else if (y1 == y2) {
    Rectangle(dc, std::min(x1, x2), y1 - w / 2, std::max(x1, x2), y1 + w / 2);
  } else {
    // With the ends ordered from left to right dx cannot be negative, and the sign of dy alone
    // tells a falling line from a rising one.
    if (x2 < x1) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    // The right end and the lower end are each drawn in by one pixel.
    x2 -= 1;
    if (y2 > y1)
      y2 -= 1;
    else
      y1 -= 1;
    const double dx = x2 - x1, dy = y2 - y1;
    // Guards the divisions below. A line from (0,0) to (10,1) shrinks to (9,0) and has no height
    // left.
    if (dx == 0 || dy == 0) {
      drawn = false;  // the shortened line has no extent: the ordinary pen draws it
    } else {
      const double len = std::sqrt(dx * dx + dy * dy);
      // Half the cut of the slanted band, along x in t and along y in v. For dx = 30, dy = 40 and
      // width 4 the length is 50, so t = 200 / 40 / 2 = 2 and v = 200 / 30 / 2 = 3 after
      // truncation. The six points cut the band off at the box of the two ends.
      int32_t t = static_cast<int32_t>(w * len / dy / 2);
      int32_t v = static_cast<int32_t>(w * len / dx / 2);
      // On a rising line the negative dy has made t negative; the flip turns t inward again and
      // points v upward.
      if (y2 < y1) t = -t, v = -v;
      const POINT pts[6] = {{x1 + t, y1}, {x1, y1}, {x1, y1 + v}, {x2 - t, y2}, {x2, y2}, {x2, y2 - v}};
      Polygon(dc, pts, 6);
    }
  }
  // The old objects go back before the new ones are deleted, since GDI does not delete a selected
  // pen or brush. It also keeps the slot's remembered handles true for select_pen below.
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
  DeleteObject(brush);
  DeleteObject(pen);
  if (!drawn) {
    select_pen(colour, width, style);
    MoveToEx(dc, p->left, p->top, nullptr);
    LineTo(dc, p->right, p->bottom);
  }
}

void GDI_CTX::arc(const RECT* r, int32_t x3, int32_t y3, int32_t x4, int32_t y4, int32_t colour, int32_t width,
                  int32_t style) {
  select_pen(colour, width, style);
  Arc(top_dc(), r->left, r->top, r->right, r->bottom, x3, y3, x4, y4);
}

void GDI_CTX::rectangle(const RECT* r, int32_t colour, int32_t width, int32_t style) {
  select_pen(colour, width, style);
  // Brush 0 leaves the interior as it is, so only the outline is drawn; round_rect and ellipse do
  // the same.
  select_brush(0);
  Rectangle(top_dc(), r->left, r->top, r->right, r->bottom);
}

void GDI_CTX::round_rect(const RECT* r, int32_t colour, int32_t width, int32_t style, int32_t cw, int32_t ch) {
  select_pen(colour, width, style);
  select_brush(0);
  RoundRect(top_dc(), r->left, r->top, r->right, r->bottom, cw, ch);
}

void GDI_CTX::ellipse(const RECT* r, int32_t colour, int32_t width, int32_t style) {
  select_pen(colour, width, style);
  select_brush(0);
  Ellipse(top_dc(), r->left, r->top, r->right, r->bottom);
}

// ---- text ----

void GDI_CTX::text_extent(const char* text, int32_t length, int32_t font, int32_t style, int32_t* cx, int32_t* cy) {
  // The font stays selected after measuring, and draw_text_rotated relies on that for its output.
  select_font(font, style);
  SIZE sz{0, 0};
  GetTextExtentPoint32(top_dc(), text ? text : "", text_length(text, length), &sz);
  *cx = sz.cx;
  *cy = sz.cy;
}

// Returns the font now selected in the top slot; the metrics are zeroed first, so a failed query
// leaves zeros.
HFONT GDI_CTX::text_metrics(int32_t font, int32_t style, TEXTMETRIC* tm) {
  select_font(font, style);
  *tm = TEXTMETRIC{};
  GetTextMetrics(top_dc(), tm);
  return slots_[depth_].font;
}

void GDI_CTX::font_metrics(int32_t font, int32_t style, int32_t* ave_width, int32_t* height) {
  TEXTMETRIC tm;
  text_metrics(font, style, &tm);
  *ave_width = tm.tmAveCharWidth;
  *height = tm.tmHeight;
}

// The length must already be resolved, as a negative one would break the copy. With offer set, the
// local library may draw first, and a non-zero result ends the call.
int GDI_CTX::plain_text(const char* text, int32_t length, RECT* r, uint32_t format, int32_t angle, bool offer) {
  if (offer)
    if (auto hook = local_entry_as<local_draw_text_fn>(LOCAL_DRAW_TEXT))
      if (hook(top_dc(), text, length, r, format, angle)) return 1;
  // DrawTextEx takes a writable buffer, so it works on a terminated copy instead of the caller's
  // text.
  std::vector<char> copy(text, text + length);
  copy.push_back('\0');
  return DrawTextEx(top_dc(), copy.data(), length, r, format, nullptr);
}

// Picks one painter in a fixed order: 3D, visual, rotated by the font's escapement, then plain.
// The font is selected before that because the line height and most painters depend on it.
int GDI_CTX::draw_text(const char* text, int32_t length, RECT* r, uint32_t format, int32_t font, int32_t style,
                       int32_t colour, int32_t flags) {
  if (!text || !r) return 0;
  length = text_length(text, length);
  if (!(flags & GDI_TEXT_MNEMONICS)) format |= DT_NOPREFIX;
  if (flags & GDI_TEXT_RTL) format |= DT_RTLREADING;
  format |= DT_EXPANDTABS;
  select_font(font, style);
  if ((flags & GDI_TEXT_WHOLE_LINES) && owner_->special_full_text()) {
    TEXTMETRIC tm{};
    GetTextMetrics(top_dc(), &tm);
    // Cuts the caller's rectangle to whole lines, forgiving up to two missing pixels. With a line
    // height of 16, a height of 50 gives 52 / 16 = 3 lines or 48 pixels, and a height of 46 also
    // gives 48.
    if (tm.tmHeight > 0) r->bottom = r->top + ((r->bottom - r->top + 2) / tm.tmHeight) * tm.tmHeight;
  }
  if (flags & (GDI_TEXT_3D_A | GDI_TEXT_3D_B)) {
    draw_text_3d(text, length, r, format, flags);
    return 1;
  }
  // Zero or a negative number keeps the text colour the DC already has.
  if (colour > 0) SetTextColor(top_dc(), owner_->colour.fg(colour));
  if (flags & GDI_TEXT_VISUAL) {
    const DRAW_SERVICES& ds = draw_services();
    if ((flags & GDI_TEXT_VISUAL_HEIGHT) && ds.vis_text_draw_lines) {
      int32_t cx = 0, cy = 0;
      text_extent(text, length, font, style, &cx, &cy);
      ds.vis_text_draw_lines(top_dc(), text, length, r, slots_[depth_].font, cy);
      return 1;
    }
    if (!(flags & GDI_TEXT_VISUAL_HEIGHT) && ds.vis_text_draw) {
      ds.vis_text_draw(top_dc(), text, length, r, format);
      return 1;
    }
    // The two visual painters do not stand in for each other: if the one the flags ask for is
    // absent, the text ends here, without an offer to the local library.
    return plain_text(text, length, r, format | DT_RTLREADING, 0, false);
  }
  const FONT_TABLE* fonts = owner_->fonts();
  const int32_t angle = fonts ? fonts->escapement(font) : 0;
  if (angle != 0) {
    if (auto hook = local_entry_as<local_draw_text_fn>(LOCAL_DRAW_TEXT))
      if (hook(top_dc(), text, length, r, format, angle)) return 1;
    draw_text_rotated(text, length, r, format, font, style, angle, (flags & GDI_TEXT_RTL) != 0);
    return 1;
  }
  return plain_text(text, length, r, format, 0, !(flags & GDI_TEXT_MNEMONICS));
}

// Draws the text twice, first one pixel to the right and down, then in place on top, so the order
// decides which colour stays in front. GDI_TEXT_3D_A puts the highlight behind the shadow colour
// and wins if both flags are set.
void GDI_CTX::draw_text_3d(const char* text, int32_t length, RECT* r, uint32_t format, int32_t flags) {
  const int32_t first = (flags & GDI_TEXT_3D_A) ? COLOR_3D_HIGHLIGHT : COLOR_3D_SHADOW;
  const int32_t second = first == COLOR_3D_HIGHLIGHT ? COLOR_3D_SHADOW : COLOR_3D_HIGHLIGHT;
  RECT moved = *r;
  OffsetRect(&moved, 1, 1);
  SetTextColor(top_dc(), owner_->colour.fg(first));
  plain_text(text, length, &moved, format, 0, true);
  SetTextColor(top_dc(), owner_->colour.fg(second));
  plain_text(text, length, r, format, 0, true);
}

// Removes the first '&' only and records the 1-based place of the next character in the stripped
// text: "E&xit" becomes "Exit" with position 2. A trailing '&' is removed too but leaves position
// 0. Text that does not fit with its terminator returns false.
bool gdi_strip_mnemonic(const char* text, int32_t length, MNEMONIC_STRIP* out) {
  out->length = 0;
  out->position = 0;
  out->rtl = false;
  if (length < 0 || length >= static_cast<int32_t>(sizeof out->text)) return false;
  bool found = false;
  for (int32_t i = 0; i < length; ++i) {
    if (!found && text[i] == '&') {
      found = true;
      if (i + 1 < length) {
        out->position = i + 1;
        const auto next = static_cast<unsigned char>(text[i + 1]);
        out->rtl = next >= 224 && next <= 250;
      }
      continue;
    }
    out->text[out->length++] = text[i];
  }
  out->text[out->length] = '\0';
  return found;
}

// Finds the point where ExtTextOut must start so that rotated text of size cx by cy is aligned in
// the rectangle. Each angle lists three candidates per axis: right, centre, left and bottom,
// centre, top. Only the seven multiples of 45 degrees, in tenths, are known.
bool gdi_rotated_origin(const RECT& r, int32_t cx, int32_t cy, uint32_t format, int32_t angle, int32_t* x,
                        int32_t* y) {
  const int32_t L = r.left, T = r.top, R = r.right, B = r.bottom;
  // The side of a 45-degree run of length cx, so 100 gives 70. The cast comes before the
  // multiplication to avoid integer overflow.
  const int32_t l = static_cast<int32_t>(std::sqrt(static_cast<double>(cx) * cx / 2));
  const int hx = (format & DT_RIGHT) ? 0 : (format & DT_CENTER) ? 1 : 2;
  const int vy = (format & DT_BOTTOM) ? 0 : (format & DT_VCENTER) ? 1 : 2;
  int32_t xs[3], ys[3];
  switch (angle) {
    case 450:
      xs[0] = R - l - cy / 2, xs[1] = L + (R - l - L - cy / 2) / 2, xs[2] = L;
      ys[0] = B - cy / 2, ys[1] = T + (B + l - T - cy / 2) / 2, ys[2] = T + l;
      break;
    // The text runs upward from its origin. In a rectangle of 100 by 200 at 0,0, centred text of
    // 80 by 16 starts at x = 84 / 2 = 42 and y = 280 / 2 = 140 and ends at y = 60, with equal
    // margins.
    case 900:
      xs[0] = R - cy, xs[1] = L + (R - L - cy) / 2, xs[2] = L;
      ys[0] = B, ys[1] = T + (B + cx - T) / 2, ys[2] = T + cx;
      break;
    case 1350:
      xs[0] = R - cy / 2, xs[1] = L + (R + l - L - cy / 2) / 2, xs[2] = L + l;
      ys[0] = B, ys[1] = T + (cy / 2 + B + l - T) / 2, ys[2] = T + l + cy / 2;
      break;
    // Upside-down text runs to the left and its cells reach upward, so left alignment starts at L
    // + cx and top alignment at T + cy.
    case 1800:
      xs[0] = R, xs[1] = L + (R + cx - L) / 2, xs[2] = L + cx;
      ys[0] = B, ys[1] = T + (B + cy - T) / 2, ys[2] = T + cy;
      break;
    case 2250:
      xs[0] = R, xs[1] = L + (cy / 2 + R + l - L) / 2, xs[2] = L + l + cy / 2;
      ys[0] = B - l, ys[1] = T + (B + cy / 2 - T - l) / 2, ys[2] = T + cy / 2;
      break;
    case 2700:
      xs[0] = R, xs[1] = L + (R + cy - L) / 2, xs[2] = L + cy;
      ys[0] = B - cx, ys[1] = T + (B - T - cx) / 2, ys[2] = T;
      break;
    case 3150:
      xs[0] = R - l, xs[1] = L + (R + cy / 2 - L - l) / 2, xs[2] = L + cy / 2;
      ys[0] = B - l - cy / 2, ys[1] = T + (B - T - cy / 2 - l) / 2, ys[2] = T;
      break;
    default:
      return false;
  }
  *x = xs[hx];
  *y = ys[vy];
  return true;
}

void GDI_CTX::draw_text_rotated(const char* text, int32_t length, RECT* r, uint32_t format, int32_t font,
                                int32_t style, int32_t angle, bool rtl) {
  MNEMONIC_STRIP strip;
  const char* shown = text;
  int32_t shown_len = length;
  bool mnemonic = false;
  // The prefix is stripped only at right angles, where the later shift to the mnemonic moves along
  // a single axis.
  if (!(format & DT_NOPREFIX) && (angle == 900 || angle == 1800 || angle == 2700) &&
      gdi_strip_mnemonic(text, length, &strip)) {
    shown = strip.text;
    shown_len = strip.length;
    mnemonic = strip.position > 0;
  }
  int32_t cx = 0, cy = 0;
  // Measured after stripping, so the '&' does not disturb the alignment.
  text_extent(shown, shown_len, font, style, &cx, &cy);
  int32_t x = 0, y = 0;
  if (!gdi_rotated_origin(*r, cx, cy, format, angle, &x, &y)) return;
  const UINT options = ETO_CLIPPED | (rtl ? ETO_RTLREADING : 0);
  ExtTextOut(top_dc(), x, y, options, r, shown, static_cast<UINT>(shown_len), nullptr);
  if (!mnemonic) return;
  select_font(font, style);
  const int32_t at = strip.position - 1;  // the mnemonic character's index in the stripped text
  // Distance from the origin to the mnemonic: the width of the text before it, or of the text
  // after it when the character is right-to-left. For "Exit" with position 2 that is the width of
  // "E".
  int32_t ex = 0, ey = 0;
  if (strip.rtl)
    text_extent(shown + at + 1, shown_len - at - 1, font, style, &ex, &ey);
  else
    text_extent(shown, at, font, style, &ex, &ey);
  // Along the text's direction.
  if (angle == 900)
    y -= ex;
  else if (angle == 1800)
    x -= ex;
  else
    y += ex;
  ExtTextOut(top_dc(), x, y, options, r, shown + at, 1, nullptr);
}
