#include "gui/frame/draw/draw_install.h"

#include "gui/frame/draw/gui_tables.h"
#include "gui/frame/draw/res_library.h"
#include "gui/frame/draw/uom.h"
#include "gui/frame/startup.h"
#include "rt/run/gctx.h"
#include "props/props_services.h"

namespace {

void display_open() {
  if (GUI_TABLES* t = gui_tables_of(startup_state().main_context)) t->gdi.open_display();
}

void display_close() {
  if (GCTX* ctx = startup_state().main_context)
    if (ctx->gui) static_cast<GUI_TABLES*>(ctx->gui)->gdi.close_display();
}

}  // namespace

void draw_services_install() {
  STARTUP_SERVICES s = startup_services();
  s.resources_load = res_library_load;
  s.resources_free = res_library_free;
  s.display_open = display_open;
  s.display_close = display_close;
  startup_services_set(s);
  COLOR_TABLE_SERVICES c = color_table_services();
  c.pens_rebuild = [](COLOR_TABLE* t) { gui_tables_colors_changed(t); };
  c.pens_drop = [](COLOR_TABLE* t) { gui_tables_colors_changed(t); };
  color_table_services_set(c);
  FONT_TABLE_SERVICES f = font_table_services();
  f.cache_rebuild = [](FONT_TABLE* t) { gui_tables_fonts_changed(t); };
  f.fonts_drop = [](FONT_TABLE* t) { gui_tables_fonts_changed(t); };
  font_table_services_set(f);
  PROPS_FRAME_SERVICES p;
  p.uom_from_dialog = uom_from_dialog;
  props_frame_services_set(p);
}
