#include "gui/frame/draw/uom.h"

#include <algorithm>
#include <cstdint>

#include "base/core/fatal.h"
#include "gui/frame/draw/gui_tables.h"
#include "platform/w32/dialog.h"

using namespace w32;

namespace {

constexpr float CM_PER_INCH_F = 2.54f;
constexpr double CM_PER_INCH = 2.54;
constexpr double UOM_UNSUPPORTED = 4294967295.0;

bool supported(int32_t unit) { return unit == UOM_DIALOG || unit == UOM_CM || unit == UOM_INCH; }

// The base length of a unit in a direction: the font's character width or
// height, or the device's pixels per inch.
int32_t base_of(GUI_TABLES* t, int32_t unit, int32_t font, bool horizontal) {
  if (!t) return 0;
  if (unit == UOM_DIALOG) {
    int32_t w = 0, h = 0;
    t->gdi.font_metrics(font, 0, &w, &h);
    return horizontal ? w : h;
  }
  int32_t x = 0, y = 0;
  t->gdi.resolution(&x, &y);
  return horizontal ? x : y;
}

}  // namespace

int32_t uom_2_pix_base(int32_t length, int32_t base, int32_t divisor, int32_t unit) {
  if (length == 0) return 0;
  if (divisor == 0) return 0;
  const float f = static_cast<float>(base) / static_cast<float>(divisor);
  float x = static_cast<float>(length) * f;
  if (unit == UOM_CM) x = x / CM_PER_INCH_F;
  return static_cast<int32_t>(x + 0.5f);
}

int32_t pix_2_uom_base(int32_t pixels, int32_t base, int32_t divisor, int32_t unit) {
  if (pixels == 0) return 0;
  if (base == 0) return 0;
  const float f = static_cast<float>(divisor) / static_cast<float>(base);
  float x = static_cast<float>(pixels) * f;
  if (unit == UOM_CM) x = x * CM_PER_INCH_F;
  return static_cast<int32_t>(x > 0 ? x + 0.5f : x - 0.5f);
}

int32_t pix_2_uom_factor(int32_t pixels, int32_t base, int32_t factor, int32_t unit) {
  if (pixels == 0) return 0;
  if (base == 0) return 0;
  float x = static_cast<float>(pixels) * static_cast<float>(factor) / static_cast<float>(base);
  x = pixels >= 0 ? x + 0.5f : x - 0.5f;
  if (unit == UOM_CM) x = x * CM_PER_INCH_F;
  return static_cast<int32_t>(x);
}

double uom_convert_base(int32_t value, int32_t from_factor, int32_t from_unit, int32_t b_from, int32_t to_factor,
                        int32_t to_unit, int32_t b_to, int32_t ppi, bool same_font) {
  if (value == 0) return 0.0;
  if (from_unit == to_unit && from_factor == to_factor && (same_font || from_unit != UOM_DIALOG)) return value;
  if (!supported(from_unit) || !supported(to_unit)) return UOM_UNSUPPORTED;
  // Products of the integer operands are 32-bit products.
  auto mul = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
  };
  // No base length to divide by.
  const bool needs_ppi = (from_unit == UOM_DIALOG) != (to_unit == UOM_DIALOG);
  if (from_factor == 0 || (to_unit == UOM_DIALOG && b_to == 0) || (needs_ppi && ppi == 0)) return UOM_UNSUPPORTED;
  const double v = value;
  switch (from_unit) {
    case UOM_DIALOG:
      if (to_unit == UOM_DIALOG) return v * b_from * to_factor / static_cast<double>(mul(from_factor, b_to));
      if (to_unit == UOM_INCH) return v * b_from * to_factor / static_cast<double>(mul(from_factor, ppi));
      return v * b_from * to_factor / static_cast<double>(mul(from_factor, ppi)) * CM_PER_INCH;
    case UOM_CM:
      if (to_unit == UOM_DIALOG)
        return v * ppi * to_factor / static_cast<double>(mul(from_factor, b_to)) / CM_PER_INCH;
      if (to_unit == UOM_CM) return v * to_factor / from_factor;
      return v * to_factor / (from_factor * CM_PER_INCH);
    default:
      if (to_unit == UOM_DIALOG) return v * ppi * to_factor / static_cast<double>(mul(from_factor, b_to));
      if (to_unit == UOM_CM) {
        const double whole = static_cast<double>(static_cast<int64_t>(static_cast<double>(mul(value, to_factor)) * CM_PER_INCH));
        return whole / from_factor;
      }
      return v * to_factor / from_factor;
  }
}

void uom_prepare(GUI_TABLES* t, const UOM_WIN* win, int32_t base[2], int32_t divisor[2], int32_t* unit) {
  if (!win) {
    const LONG units = GetDialogBaseUnits();
    base[0] = HIWORD(units);
    base[1] = LOWORD(units);
    divisor[0] = 8;
    divisor[1] = 4;
    *unit = UOM_DIALOG;
    return;
  }
  *unit = win->unit;
  if (win->unit == UOM_DIALOG) {
    int32_t w = 0, h = 0;
    if (t) t->gdi.font_metrics(win->font, 0, &w, &h);
    base[0] = h;
    base[1] = w;
  } else {
    int32_t x = 0, y = 0;
    if (t) t->gdi.resolution(&x, &y);
    base[0] = y;
    base[1] = x;
  }
  divisor[0] = win->ver_factor > 0 ? win->ver_factor : base[0];
  divisor[1] = win->hor_factor > 0 ? win->hor_factor : base[1];
}

int32_t win_uom_2_pix(GUI_TABLES* t, const UOM_WIN* win, int32_t length, int horizontal) {
  if (length == 0) return 0;
  int32_t base[2], div[2], unit;
  uom_prepare(t, win, base, div, &unit);
  if (!supported(unit)) {
    abnormal_termination("win_uom_2_pix - unsupported uom", 0, 0);
    return UOM_FAILED;
  }
  const int k = horizontal ? 1 : 0;
  return uom_2_pix_base(length, base[k], div[k], unit);
}

int32_t win_pix_2_uom(GUI_TABLES* t, const UOM_WIN* win, int32_t pixels, int horizontal) {
  if (pixels == 0) return 0;
  int32_t base[2], div[2], unit;
  uom_prepare(t, win, base, div, &unit);
  if (!supported(unit)) {
    abnormal_termination("win_pix_2_uom - unsupported uom", 0, 0);
    return UOM_FAILED;
  }
  const int k = horizontal ? 1 : 0;
  return pix_2_uom_base(pixels, base[k], div[k], unit);
}

void win_uom_rect_2_pix(GUI_TABLES* t, const UOM_WIN* win, const int32_t p[4], RECT* out) {
  out->left = win_uom_2_pix(t, win, p[1], 1);
  out->top = win_uom_2_pix(t, win, p[0], 0);
  out->right = win_uom_2_pix(t, win, p[1] + p[3], 1);
  out->bottom = win_uom_2_pix(t, win, p[0] + p[2], 0);
}

void win_pix_rect_2_uom(GUI_TABLES* t, const UOM_WIN* win, const RECT* r, int32_t p[4]) {
  p[1] = win_pix_2_uom(t, win, r->left, 1);
  p[0] = win_pix_2_uom(t, win, r->top, 0);
  p[3] = win_pix_2_uom(t, win, r->right - r->left, 1);
  p[2] = win_pix_2_uom(t, win, r->bottom - r->top, 0);
}

void win_uom_rect_2_pix_part(GUI_TABLES* t, const UOM_WIN* win, const int32_t p[4], RECT* r, bool left, bool top,
                             bool right, bool bottom, int32_t pixel_width, int32_t pixel_height) {
  if (left) r->left = win_uom_2_pix(t, win, p[1], 1);
  if (top) r->top = win_uom_2_pix(t, win, p[0], 0);
  if (right)
    r->right = win_uom_2_pix(t, win, p[1] + p[3], 1);
  else if (left)
    r->right = r->left + pixel_width;
  if (bottom)
    r->bottom = win_uom_2_pix(t, win, p[0] + p[2], 0);
  else if (top)
    r->bottom = r->top + pixel_height;
}

int32_t pix_2_uom(GUI_TABLES* t, int32_t pixels, int32_t font, int32_t factor, int32_t unit, int horizontal) {
  if (pixels == 0) return 0;
  if (!supported(unit)) {
    abnormal_termination("pix_2_uom - unsupported uom", 0, 0);
    return UOM_FAILED;
  }
  return pix_2_uom_factor(pixels, base_of(t, unit, font, horizontal != 0), factor, unit);
}

double uom_convert(GUI_TABLES* t, int32_t value, int32_t from_factor, int32_t from_unit, int32_t from_font,
                   int32_t to_factor, int32_t to_unit, int32_t to_font, int horizontal) {
  if (value == 0) return 0.0;
  const bool h = horizontal != 0;
  const int32_t b_from = from_unit == UOM_DIALOG ? base_of(t, UOM_DIALOG, from_font, h) : 0;
  const int32_t b_to = to_unit == UOM_DIALOG ? base_of(t, UOM_DIALOG, to_font, h) : 0;
  const int32_t ppi = base_of(t, UOM_INCH, 0, h);
  return uom_convert_base(value, from_factor, from_unit, b_from, to_factor, to_unit, b_to, ppi, from_font == to_font);
}

namespace {
// A rounded result as a 32-bit length; out of range saturates (the failure
// value 4294967295 of an unsupported unit included).
int32_t to_length(double x) {
  if (!(x < 2147483647.0)) return INT32_MAX;
  if (!(x > -2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}
}  // namespace

int32_t uom_convert_rounded(GUI_TABLES* t, int32_t value, int32_t from_factor, int32_t from_unit, int32_t from_font,
                            int32_t to_factor, int32_t to_unit, int32_t to_font, int horizontal) {
  if (value == 0) return 0;
  const double x = uom_convert(t, value, from_factor, from_unit, from_font, to_factor, to_unit, to_font, horizontal);
  if (x >= 0) {
    const double s = pix_2_uom(t, 1, to_font, to_factor, to_unit, horizontal);
    return to_length(std::max(x + 0.5, std::max(s, 1.0)));
  }
  const double s = pix_2_uom(t, -1, to_font, to_factor, to_unit, horizontal);
  return to_length(std::min(x - 0.5, std::min(s, -1.0)));
}

void uom_rect_convert(GUI_TABLES* t, int32_t p[4], int32_t from_hf, int32_t from_vf, int32_t from_unit,
                      int32_t from_font, int32_t to_hf, int32_t to_vf, int32_t to_unit, int32_t to_font) {
  for (int k = 0; k < 4; ++k) {
    if (p[k] == 0) continue;
    const bool h = k == 1 || k == 3;
    p[k] = uom_convert_rounded(t, p[k], h ? from_hf : from_vf, from_unit, from_font, h ? to_hf : to_vf, to_unit,
                               to_font, h);
  }
}

void uom_size_convert(GUI_TABLES* t, int32_t size[2], int32_t from_hf, int32_t from_vf, int32_t from_unit,
                      int32_t from_font, int32_t to_hf, int32_t to_vf, int32_t to_unit, int32_t to_font) {
  if (size[0]) size[0] = uom_convert_rounded(t, size[0], from_vf, from_unit, from_font, to_vf, to_unit, to_font, 0);
  if (size[1]) size[1] = uom_convert_rounded(t, size[1], from_hf, from_unit, from_font, to_hf, to_unit, to_font, 1);
}

int32_t uom_from_dialog(int32_t value, int32_t factor, int32_t unit, bool horizontal) {
  return uom_convert_rounded(gui_tables_current(), value, factor, UOM_DIALOG, 1, 100, unit, 1, horizontal ? 1 : 0);
}
