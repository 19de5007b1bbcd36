/*
 * Makes each context's window-layer tables on first request and keeps a process-wide list of those
 * alive. The constructor enters an object in the list and the destructor takes it out, both under
 * the registry lock. The two change notices walk the list under that lock and only set atomic
 * flags, so they touch no cache from a foreign thread.
 */
#include "gui/frame/draw/gui_tables.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/text/local_lib.h"
#include "rt/run/gctx.h"

namespace {

// The tables alive, for the reload notices.
struct registry {
  std::mutex lock;
  std::vector<GUI_TABLES*> all;
};
registry& REG() {
  // Never deleted, so tables destroyed during static destruction at exit still find a valid lock
  // and list.
  static auto* r = new registry;
  return *r;
}

}  // namespace

GUI_TABLES::GUI_TABLES(GCTX* ctx, const COLOR_TABLE* colors, const FONT_TABLE* fonts)
    : ctx_(ctx), colors_(colors), fonts_(fonts) {
  std::lock_guard<std::mutex> g(REG().lock);
  REG().all.push_back(this);
}

GUI_TABLES::~GUI_TABLES() {
  {
    // Leaves the list before anything is released, in a scope of its own so that the lock is not
    // held during the clean-up.
    std::lock_guard<std::mutex> g(REG().lock);
    auto& v = REG().all;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  // The device contexts go before the caches, since a GDI object should not be deleted while still
  // selected into one.
  gdi.close_display();
  font.release();
  colour.release();
}

const COLOR_TABLE* GUI_TABLES::colors() const { return ctx_ ? ctx_->apps.colors : colors_; }
const FONT_TABLE* GUI_TABLES::fonts() const { return ctx_ ? ctx_->apps.fonts : fonts_; }

bool GUI_TABLES::special_full_text() const {
  if (!ctx_) return full_text;
  const int32_t v = ctx_->env.special_full_text();
  return v == 'Y' || v == 'y' || v == 1;
}

char GUI_TABLES::language() const { return ctx_ ? local_language_letter() : language_letter; }

void gui_tables_colors_changed(const COLOR_TABLE* table) {
  std::lock_guard<std::mutex> g(REG().lock);
  for (GUI_TABLES* t : REG().all)
    if (t->colors() == table) t->colours_stale = true;
}

void gui_tables_fonts_changed(const FONT_TABLE* table) {
  std::lock_guard<std::mutex> g(REG().lock);
  for (GUI_TABLES* t : REG().all)
    if (t->fonts() == table) t->fonts_stale = true;
}

GUI_TABLES* gui_tables_of(GCTX* ctx) {
  if (!ctx) return nullptr;
  if (!ctx->gui) {
    auto* t = new GUI_TABLES(ctx, nullptr, nullptr);
    // Stored before the builds, so a nested gui_tables_of call for this context would get this
    // object and not make a second.
    ctx->gui = t;
    t->colour.build();
    t->font.build();
    t->gdi.open_display();
  }
  return static_cast<GUI_TABLES*>(ctx->gui);
}

GUI_TABLES* gui_tables_current() { return gui_tables_of(gctx_of(nullptr)); }

void gui_display_open(GCTX* ctx) {
  if (GUI_TABLES* t = gui_tables_of(ctx)) t->gdi.open_display();
}

void gui_display_close(GCTX* ctx) {
  // Reads the pointer directly, because gui_tables_of would build both caches and open a display
  // just to close it.
  if (ctx && ctx->gui) static_cast<GUI_TABLES*>(ctx->gui)->gdi.close_display();
}
