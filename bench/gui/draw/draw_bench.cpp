// 10,000 coloured rectangles and texts through the drawing context and its
// caches, beside cairo and pango called directly with everything made
// once (colours, font descriptions, one layout).
#include <benchmark/benchmark.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <memory>

#include "gui/frame/draw/gui_tables.h"

namespace {

using namespace w32;

constexpr int SHAPES = 10000;
constexpr int COLOURS = 8;
// Each value keeps red in its lowest byte and blue in its third, as the rgb lambda below unpacks
// it, so 0x0000FF is pure red.
const uint32_t palette[COLOURS] = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0x808000, 0x008080, 0x800080, 0x404040};

void BM_Draw_GdiCtx(benchmark::State& st) {
  COLOR_TABLE colors;
  for (uint32_t c : palette) {
    COLOR_ENTRY e{};
    std::snprintf(e.name, sizeof e.name, "c");
    e.fg = static_cast<int32_t>(c);
    // The complement works byte by byte with no borrow: 0x808000 gives 0x7F7FFF. The direct bench
    // fills with the same expression, so both paint equal colours.
    e.bg = static_cast<int32_t>(0xFFFFFF - c);
    colors.entries.push_back(e);
  }
  FONT_TABLE fonts;
  for (int k = 0; k < 2; ++k) {
    FONT_ENTRY f{};
    std::snprintf(f.face, sizeof f.face, "DejaVu Sans");
    f.size = 9;
    f.style = k;
    fonts.entries.push_back(f);
  }
  // The tables are handed over by pointer, so colors and fonts are declared before t and outlive
  // it.
  GUI_TABLES t(nullptr, &colors, &fonts);
  t.colour.build();
  t.font.build();
  t.gdi.open_display();
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateBitmap(400, 300, 1, 32, nullptr);
  // The previous bitmap is kept because a bitmap must be selected out of its context before it can
  // be deleted.
  HGDIOBJ old = SelectObject(dc, bmp);
  t.gdi.push_dc(dc);
  for (auto _ : st) {
    for (int i = 0; i < SHAPES; ++i) {
      // Entries are passed counting from 1: i = 9 gives 2 for fill and text and 5 for the outline,
      // matching palette[1] and palette[4] in the direct bench.
      const int32_t c = 1 + i % COLOURS;
      // The corners stay below 340 and 260, so a 60 by 40 shape always fits the 400 by 300 bitmap.
      RECT r{(i * 5) % 340, (i * 3) % 260, (i * 5) % 340 + 60, (i * 3) % 260 + 40};
      t.gdi.fill_rect(&r, c);
      t.gdi.rectangle(&r, 1 + (i + 3) % COLOURS, 1, PS_SOLID);
      t.gdi.draw_text("Quarn sample text", 17, &r, DT_SINGLELINE | DT_NOCLIP, 1 + i % 2, 0, c, 0);
    }
  }
  t.gdi.pop_dc();
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
  st.SetItemsProcessed(st.iterations() * SHAPES);
}

void BM_Draw_CairoPango(benchmark::State& st) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 400, 300);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* d[2] = {pango_font_description_from_string("DejaVu Sans 12px"),
                                pango_font_description_from_string("DejaVu Sans Bold 12px")};
  pango_layout_set_text(layout, "Quarn sample text", -1);
  auto rgb = [&](uint32_t c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
  };
  for (auto _ : st) {
    for (int i = 0; i < SHAPES; ++i) {
      const int c = i % COLOURS;
      const double x = (i * 5) % 340, y = (i * 3) % 260;
      cairo_rectangle(cr, x, y, 60, 40);
      rgb(0xFFFFFF - palette[c]);
      cairo_fill(cr);
      // A stroke of width 1 is centred on its path, so the half-pixel shift lands it on whole
      // pixels. At x = 5 it covers pixels 5 to 64, the outer columns of the fill.
      cairo_rectangle(cr, x + 0.5, y + 0.5, 59, 39);
      rgb(palette[(i + 3) % COLOURS]);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      // The font alternates with every shape, so the single layout has to be laid out again each
      // time.
      pango_layout_set_font_description(layout, d[i % 2]);
      rgb(palette[c]);
      cairo_move_to(cr, x, y);
      pango_cairo_show_layout(cr, layout);
    }
  }
  pango_font_description_free(d[0]);
  pango_font_description_free(d[1]);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  st.SetItemsProcessed(st.iterations() * SHAPES);
}

BENCHMARK(BM_Draw_GdiCtx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw_CairoPango)->Unit(benchmark::kMillisecond);

}  // namespace

