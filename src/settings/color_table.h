// The colour table of a context: forms, controls and printed output name a
// colour number, an index into this table. Each entry holds a foreground and
// a background, each an RGB value (0x00BBGGRR) or a built-in system colour,
// and may make the background transparent.
//
// Colour file (text, one line per entry, line i = colour number i, at most
// 61 characters read of a line; a Ctrl-Z ends the file):
//   name,foreground,background,flags
// The colours are hexadecimal (leading blanks skipped, nothing else but
// digits allowed); a negative foreground (top bit set) is built-in colour
// -value; a negative background is transparent when it is -1000
// (FFFFFC18), else built-in colour -value. The flags field, decimal, replaces
// the flags so computed. Entries 1 to 100 have fixed names from the constant
// file; the file's names for them are ignored. Written lines are
//   name,XXXXXXXX,XXXXXXXX,flags
// with the colours as 8 upper-case hexadecimal digits.
//
// Built-in colours 1 to 29 (process-wide, numbered as colour numbers 32766
// to 32794 too): 1 to 25 the system colour of role k - 1 (platform/sys_colors.h)
// as both colours, 26 black on black, 27 white on white, 28 window text on
// button face, 29 black on transparent. They are filled by the first
// COLOR_TABLE::set_file and again by sys_colors_reload.
//
// Loading runs under a process-wide lock in server mode (the section hooks'
// server_mode); lookups take no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class GCTX;

inline constexpr int32_t COLOR_NAME_LEN = 30;
inline constexpr int32_t COLOR_LINE_CAPACITY = 61;
inline constexpr int32_t COLOR_RESERVED_LAST = 100;
inline constexpr int32_t COLOR_BUILTIN_COUNT = 29;
inline constexpr int32_t COLOR_BUILTIN_FIRST = 32766;  // colour number of built-in 1
inline constexpr int32_t COLOR_BUILTIN_LAST = 32794;   // colour number of built-in 29
inline constexpr int32_t COLOR_TRANSPARENT = -1000;
inline constexpr int32_t COLOR_SYS_WINDOW_TEXT = 9;   // built-in colour of the window text
inline constexpr int32_t COLOR_SYS_BUTTON_FACE = 16;  // built-in colour of the button face
inline constexpr const char* COLOR_WORK_FILE = "color.new";

enum COLOR_FLAG : int32_t {
  COLOR_FLAG_TRANSPARENT = 0x1,  // background transparent
  COLOR_FLAG_SYS_FG = 0x2,       // foreground is -k, built-in colour k
  COLOR_FLAG_SYS_BG = 0x4,       // background is -k, built-in colour k
};

struct COLOR_ENTRY {
  char name[COLOR_NAME_LEN + 1];
  int32_t fg;
  int32_t bg;
  int32_t flags;
};

class COLOR_TABLE;

// What the drawing layer does with a table, answered whole by
// draw_services_install (gui/frame/draw) before any thread starts;
// color_table_services_set returns the previous table.
struct COLOR_TABLE_SERVICES {
  // Rebuild the pens and brushes of the table's colours.
  void (*pens_rebuild)(COLOR_TABLE* table) = nullptr;
  // Drop the pens and brushes of the table.
  void (*pens_drop)(COLOR_TABLE* table) = nullptr;
};
COLOR_TABLE_SERVICES color_table_services_set(const COLOR_TABLE_SERVICES& services);
const COLOR_TABLE_SERVICES& color_table_services();

// What the window system does with a table. None: it is not built yet.
struct COLOR_TABLE_WINDOW_SERVICES {
  // Repaint the main frame. None: no frame to repaint.
  void (*frame_repaint)(COLOR_TABLE* table) = nullptr;
};
COLOR_TABLE_WINDOW_SERVICES color_table_window_services_set(const COLOR_TABLE_WINDOW_SERVICES& services);
const COLOR_TABLE_WINDOW_SERVICES& color_table_window_services();

class COLOR_TABLE {
 public:
  explicit COLOR_TABLE(GCTX* owner = nullptr) : owner(owner) {}
  // Releases the entries without the window system (free() first at shut-down).
  ~COLOR_TABLE() = default;
  COLOR_TABLE(const COLOR_TABLE&) = delete;
  COLOR_TABLE& operator=(const COLOR_TABLE&) = delete;

  // The colours of a colour number: an entry (1 to count), else a built-in
  // pair (32766 to 32794), else the "DefaultColor" entry when that is an
  // entry, else window text on button face. The background is -1000 when
  // transparent.
  int32_t fg(int32_t number) const;
  int32_t bg(int32_t number) const;
  // The background of an entry whatever its transparency (its stored value,
  // or its built-in colour); other numbers as bg.
  int32_t bg_value(int32_t number) const;
  // The number of the first entry whose stored foreground is the value, or 0.
  int32_t find_fg(int32_t value) const;
  // The number when it names an entry, else 1.
  int32_t valid_index(int32_t number) const;
  // The entry of a number 1 to count, else null.
  const COLOR_ENTRY* entry(int32_t number) const;

  // Fills the built-in colours on first use, loads the file and, when it
  // loaded, keeps its name and has the window system rebuild its pens and
  // brushes and repaint the frame. 1 when loaded; else the table and its
  // name stay as they were and 0.
  int set_file(const char* name);
  // Reads the file through the owner's configuration text files; 1 when it
  // was read, else 0 and the previous entries stay.
  int load(const char* name);
  // Writes every entry to the target through the work file "color.new";
  // 0, or the code of the failure after message 71 was shown.
  int save(const char* name) const;
  // Fills a new entry of the given number (the editor appends with it):
  // the "DefaultColor" entry's colours when that is an earlier entry, else
  // window text on button face; "Unknown Color" or the reserved name.
  void init_entry(COLOR_ENTRY* entry, int32_t number) const;
  // Lets the window system drop its pens and brushes and empties the table.
  void free();

  int32_t count() const { return static_cast<int32_t>(entries.size()); }
  const char* file_name() const { return file.c_str(); }

  std::vector<COLOR_ENTRY> entries;
  std::string file;  // the file the table was loaded from
  GCTX* owner;
};

// 1 when the number's background is transparent: an entry's flag 0x1, for
// other numbers a background of -1000.
int color_is_transparent(const COLOR_TABLE* table, int32_t number);

// Re-reads the system colours into built-in colours 1 to 25 and 28 (the
// window layer calls it when the theme changes).
void sys_colors_reload();
