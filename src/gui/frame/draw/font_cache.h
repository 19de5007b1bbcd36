// The font cache of a context: per font number of its font table the fonts
// made for it, keyed by style and by the device key (resolution and
// technology) that the drawing context hands over whenever the top of its
// DC stack changes; and the font users (controls, the status bar) that get
// the new font when the table is reloaded.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/w32/gdi.h"
#include "settings/font_table.h"

class GUI_TABLES;

inline constexpr int32_t FONT_OWN_STYLE = 0x10000000;  // the entry's own style

struct FONT_DEVICE_KEY {
  int32_t dpi_x = 0;
  int32_t dpi_y = 0;
  int32_t technology = 0;
  bool operator==(const FONT_DEVICE_KEY&) const = default;
};

struct FONT_MADE {
  w32::HFONT font = nullptr;
  int32_t style = 0;
  FONT_DEVICE_KEY key;
};

struct FONT_CACHE_ENTRY {
  std::vector<FONT_MADE> made;
  int32_t number = 0;
  int32_t size = 0;
  w32::LOGFONT templ{};
  int32_t link = 0;  // 1-based number of the first earlier entry with the same font, 0 none
  int32_t style = 0;
};

using FONT_USER_FN = void (*)(w32::HFONT font, void* data);
struct FONT_USER {
  int32_t id = 0;
  int32_t index = 0;
  FONT_USER_FN callback = nullptr;
  void* data = nullptr;  // a window handle without a callback
};

class FONT_TBL {
 public:
  explicit FONT_TBL(GUI_TABLES* owner) : owner_(owner) {}
  ~FONT_TBL() { release(); }
  FONT_TBL(const FONT_TBL&) = delete;
  FONT_TBL& operator=(const FONT_TBL&) = delete;

  void build();
  void release();
  // release, build, then every user in registration order gets its font
  // (its callback, or WM_SETFONT to its window).
  void rebuild();
  w32::HFONT get_hfont(int32_t index, int32_t style);
  // The template of an entry 1 to count (following the same-font link);
  // null for another number.
  const w32::LOGFONT* logfont(int32_t index);
  int32_t add_user(int32_t index, FONT_USER_FN callback, void* data);
  void remove_user(int32_t id);

  void device_key_set(const FONT_DEVICE_KEY& key) { key_ = key; }
  const FONT_DEVICE_KEY& device_key() const { return key_; }
  const std::vector<FONT_CACHE_ENTRY>& entries() const { return entries_; }
  const FONT_CACHE_ENTRY& default_entry() const { return default_; }

 private:
  void build_locked();
  void release_locked();

  GUI_TABLES* owner_;
  std::recursive_mutex lock_;
  FONT_DEVICE_KEY key_;
  std::vector<FONT_CACHE_ENTRY> entries_;
  FONT_CACHE_ENTRY default_;
  std::vector<FONT_USER> users_;
  int32_t last_id_ = 0;
};

void logfont_init(w32::LOGFONT* lf, const char* face, int32_t style, int32_t size, int32_t charset,
                  int32_t escapement);
void logfont_set_style(w32::LOGFONT* lf, int32_t style);

// The caller's record of the font dialog.
struct FONT_DLG {
  const char* title = "";
  w32::LOGFONT font{};
  w32::HWND owner = nullptr;
  GUI_TABLES* tables = nullptr;  // the owner's context tables (the font cache's resolution)
  int32_t unused = 0;
  // bit 0 in: no style selected / out: a style was selected; bit 1 strike-out
  // box; bit 2 item 1094; bit 3 angle items; bit 4 underline box; bit 5 size 0
  // accepted.
  int32_t flags = 0;
  int32_t angle = 0;  // degrees, 0 to 315 in steps of 45
  int32_t size = 0;   // points
};

// The font dialog (template 108 of the resource pack, 109 under 'H');
// non-zero on OK.
int font_dialog(FONT_DLG* dlg);
