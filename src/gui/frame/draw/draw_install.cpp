/*
 * Connects the settings and property layers to the drawing code through callback tables. A rebuild
 * notice and a drop notice from a table take the same path into gui_tables, so either one reaches
 * the caches.
 */
#include "gui/frame/draw/draw_install.h"

#include "gui/frame/draw/gui_tables.h"
#include "gui/frame/draw/uom.h"
#include "props/props_services.h"

void draw_services_install() {
  COLOR_TABLE_SERVICES c;
  c.pens_rebuild = [](COLOR_TABLE* t) { gui_tables_colors_changed(t); };
  c.pens_drop = [](COLOR_TABLE* t) { gui_tables_colors_changed(t); };
  color_table_services_set(c);
  FONT_TABLE_SERVICES f;
  f.cache_rebuild = [](FONT_TABLE* t) { gui_tables_fonts_changed(t); };
  f.fonts_drop = [](FONT_TABLE* t) { gui_tables_fonts_changed(t); };
  font_table_services_set(f);
  PROPS_FRAME_SERVICES p;
  p.uom_from_dialog = uom_from_dialog;
  props_frame_services_set(p);
}
