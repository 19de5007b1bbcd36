// The window layer's tables of one context: its drawing context, colour
// cache and font cache, over the context's colour and font tables. Made on
// first use by gui_tables_of and owned by the context (nothing of it is
// shared between contexts).
#pragma once

#include "gui/frame/draw/color_cache.h"
#include "gui/frame/draw/font_cache.h"
#include "gui/frame/draw/gdi_ctx.h"
#include "settings/ctx_member.h"

#include <atomic>

class GCTX;

class GUI_TABLES : public CTX_MEMBER {
 public:
  // ctx may be null (tests and scratch drawing): the tables then read the
  // colour and font tables given and the settings below.
  GUI_TABLES(GCTX* ctx, const COLOR_TABLE* colors, const FONT_TABLE* fonts);
  ~GUI_TABLES() override;

  GCTX* context() const { return ctx_; }
  // The context's tables (they may be replaced while it runs).
  const COLOR_TABLE* colors() const;
  const FONT_TABLE* fonts() const;
  // "SpecialFullText" of the context's environment; without a context the
  // value of full_text.
  bool special_full_text() const;
  // The edition's language letter ('H', 'J', ...), or 0.
  char language() const;

  GDI_CTX gdi{this};
  COLOR_CACHE colour{this};
  FONT_TBL font{this};
  // Set from any thread when the colour or font table was reloaded; the
  // owning thread rebuilds the cache when it next asks it.
  std::atomic<bool> colours_stale{false};
  std::atomic<bool> fonts_stale{false};
  bool full_text = false;
  char language_letter = 0;  // without a context

 private:
  GCTX* ctx_;
  const COLOR_TABLE* colors_;
  const FONT_TABLE* fonts_;
};

// Every context's tables over a colour or font table are marked stale (the
// tables' services after a load; also before the table is freed).
void gui_tables_colors_changed(const COLOR_TABLE* table);
void gui_tables_fonts_changed(const FONT_TABLE* table);

// The tables of a context (its own, made with both caches built on first
// use); null for a null context.
GUI_TABLES* gui_tables_of(GCTX* ctx);
// The calling thread's context's tables, else the default context's.
GUI_TABLES* gui_tables_current();

// The start-up's display device context of a context (its tables made
// when it has none) opened, and the clean-up's closed (nothing when the
// context never made its tables).
void gui_display_open(GCTX* ctx);
void gui_display_close(GCTX* ctx);
