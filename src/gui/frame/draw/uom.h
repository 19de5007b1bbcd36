// Units of measure: a form's lengths are in dialog units (1), centimetres
// (2) or inches (3), each scaled by the form's horizontal and vertical
// factors; these conversions place every control, so their rounding is
// exact. The base lengths come from the drawing context's top device: the
// font's average character width and height (dialog units) or the
// device's pixels per inch.
#pragma once

#include <cstdint>

#include "platform/w32/types.h"

class GUI_TABLES;

enum : int32_t { UOM_DIALOG = 1, UOM_CM = 2, UOM_INCH = 3 };

// A window's unit-of-measure setting (what its window context keeps).
struct UOM_WIN {
  int32_t unit = UOM_DIALOG;
  int32_t hor_factor = 0;
  int32_t ver_factor = 0;
  int32_t font = 0;
};

// The answer of a conversion whose fatal exit returned.
inline constexpr int32_t UOM_FAILED = 7;

// ---- the arithmetic over given base lengths ----
// One unit is base / divisor pixels; centimetres scale the inch result.
int32_t uom_2_pix_base(int32_t length, int32_t base, int32_t divisor, int32_t unit);
int32_t pix_2_uom_base(int32_t pixels, int32_t base, int32_t divisor, int32_t unit);
// pix_2_uom's arithmetic: the half is added before the centimetre scaling.
int32_t pix_2_uom_factor(int32_t pixels, int32_t base, int32_t factor, int32_t unit);
// uom_convert's table over the base lengths of both settings: b_from, b_to
// the fonts' character width or height; ppi the device's pixels per inch.
double uom_convert_base(int32_t value, int32_t from_factor, int32_t from_unit, int32_t b_from, int32_t to_factor,
                        int32_t to_unit, int32_t b_to, int32_t ppi, bool same_font);

// ---- per window (null: no window, the system dialog base units) ----
// Base {vertical, horizontal}, divisor {vertical, horizontal} and the unit.
void uom_prepare(GUI_TABLES* t, const UOM_WIN* win, int32_t base[2], int32_t divisor[2], int32_t* unit);
int32_t win_uom_2_pix(GUI_TABLES* t, const UOM_WIN* win, int32_t length, int horizontal);
int32_t win_pix_2_uom(GUI_TABLES* t, const UOM_WIN* win, int32_t pixels, int horizontal);
// Placements are {top, left, height, width}.
void win_uom_rect_2_pix(GUI_TABLES* t, const UOM_WIN* win, const int32_t placement[4], w32::RECT* out);
void win_pix_rect_2_uom(GUI_TABLES* t, const UOM_WIN* win, const w32::RECT* r, int32_t placement[4]);
void win_uom_rect_2_pix_part(GUI_TABLES* t, const UOM_WIN* win, const int32_t placement[4], w32::RECT* r, bool left,
                             bool top, bool right, bool bottom, int32_t pixel_width, int32_t pixel_height);

// ---- without a window ----
int32_t pix_2_uom(GUI_TABLES* t, int32_t pixels, int32_t font, int32_t factor, int32_t unit, int horizontal);
double uom_convert(GUI_TABLES* t, int32_t value, int32_t from_factor, int32_t from_unit, int32_t from_font,
                   int32_t to_factor, int32_t to_unit, int32_t to_font, int horizontal);
int32_t uom_convert_rounded(GUI_TABLES* t, int32_t value, int32_t from_factor, int32_t from_unit, int32_t from_font,
                            int32_t to_factor, int32_t to_unit, int32_t to_font, int horizontal);
void uom_rect_convert(GUI_TABLES* t, int32_t placement[4], int32_t from_hf, int32_t from_vf, int32_t from_unit,
                      int32_t from_font, int32_t to_hf, int32_t to_vf, int32_t to_unit, int32_t to_font);
void uom_size_convert(GUI_TABLES* t, int32_t size[2], int32_t from_hf, int32_t from_vf, int32_t from_unit,
                      int32_t from_font, int32_t to_hf, int32_t to_vf, int32_t to_unit, int32_t to_font);

// Dialog units (factor 4 horizontally, 8 vertically, font 1) to a unit with
// factor 100, rounded: the property model's defaults of a form.
int32_t uom_from_dialog(int32_t value, int32_t factor, int32_t unit, bool horizontal);
