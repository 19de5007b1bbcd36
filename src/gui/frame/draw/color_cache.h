// The colour cache of a context: for every colour number of its colour
// table (and the built-in system colours 32766 to 32794) the pens made in
// its foreground, one per width and style, and one solid brush in its
// background. Numbers whose colours are equal share one pen list or one
// brush; numbers outside both ranges share the default entry.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/w32/gdi.h"
#include "settings/color_table.h"

class GUI_TABLES;

struct PEN_ENTRY {
  w32::HPEN pen = nullptr;
  int32_t width = 0;
  int32_t style = 0;
};

struct COLOR_CACHE_ENTRY {
  std::vector<PEN_ENTRY> pens;
  w32::HBRUSH brush = nullptr;
  int32_t index = 0;
  w32::COLORREF fg = 0;
  w32::COLORREF bg = 0;
  int32_t fg_link = 0;  // 1-based number of the first earlier entry with this foreground, 0 none
  int32_t bg_link = 0;  // the same for the background
};

// The built-in system colours in their order: colour number, system colour
// (-1 none), the message number of the name (0 none).
struct SYS_COLOR_ROW {
  int32_t index;
  int32_t sys;
  int32_t name_msg;
};
inline constexpr int32_t SYS_COLOR_ROWS = 29;
extern const SYS_COLOR_ROW SYS_COLORS[SYS_COLOR_ROWS];

class COLOR_CACHE {
 public:
  explicit COLOR_CACHE(GUI_TABLES* owner) : owner_(owner) {}
  ~COLOR_CACHE() { release(); }
  COLOR_CACHE(const COLOR_CACHE&) = delete;
  COLOR_CACHE& operator=(const COLOR_CACHE&) = delete;

  // Fills the entries from the owner's colour table (release first).
  void build();
  // Deletes every pen and brush made and empties the entries.
  void release();
  // release and build; the frame's colours and window follow through the
  // colour table's services.
  void rebuild();

  // A pen in the number's foreground, made once per width and style.
  w32::HPEN pen(int32_t index, int32_t width, int32_t style);
  // The solid brush in the number's background, made for the first DC that
  // asks (its nearest colour) and kept for every later one.
  w32::HBRUSH brush(w32::HDC dc, int32_t index);
  w32::COLORREF fg(int32_t index);
  w32::COLORREF bg(int32_t index);

  int32_t table_count() const { return table_count_; }
  const std::vector<COLOR_CACHE_ENTRY>& entries() const { return entries_; }
  const COLOR_CACHE_ENTRY& default_entry() const { return default_; }
  bool built() const { return built_; }

 private:
  COLOR_CACHE_ENTRY& lookup(int32_t index);
  void build_locked();
  void release_locked();

  GUI_TABLES* owner_;
  std::recursive_mutex lock_;
  std::vector<COLOR_CACHE_ENTRY> entries_;
  COLOR_CACHE_ENTRY default_;
  int32_t table_count_ = 0;
  int32_t sys_entry_[SYS_COLOR_ROWS] = {};
  bool built_ = false;
};

// CreateSolidBrush of the DC's nearest colour, or of the colour itself
// without a DC.
w32::HBRUSH solid_brush(w32::HDC dc, w32::COLORREF colour);

// A colour value as the window system takes it: an RGB value as it is, a
// negative value (built-in colour k) as that system colour, the
// transparent background as white.
w32::COLORREF colorref_of(int32_t value);

// The caller's record of the colour dialog.
struct COLOR_DLG {
  const char* title = "";
  w32::HWND owner = nullptr;  // the owner window's handle
  GUI_TABLES* tables = nullptr;  // the owner's context tables (the colour table)
  int32_t state = 0;  // bit 0 transparent, bit 1 foreground system colour, bit 2 background system colour
  int32_t mode = 0;   // bit 0 foreground, bit 1 background, bit 2 system list, bit 3 transparent box
  int32_t colour = 0; // an RGB value, or ~(system colour number)
};

// The colour dialog (template 104 of the resource pack, 105 under 'H');
// non-zero when the user pressed OK.
int color_dialog(COLOR_DLG* dlg);
