// The font table of a context: forms, controls and printed output name a
// font number, an index into this table. Each entry gives a face name, a
// point size, a character set, an escapement (tenths of a degree) and the
// styles bold, italic, strike-out and underline.
//
// Font file (text, one line per entry, line i = font number i, at most 128
// characters read of a line; a Ctrl-Z ends the file):
//   name,face,size,charset,escapement[,style word...]
// A line with fewer than four commas fails the load. Numbers are decimal
// (blanks and a sign, then digits up to the first other character; none
// reads as 0). A style word counts by its first character, which must be
// upper case: B bold, I italic, S strike-out, U underline. Entries 1 to 56
// and 78 to 100 have fixed names from the constant file; the file's names
// for them are ignored. Written lines end with ",Bold", ",Italic",
// ",Strike" and ",Underline" for the styles set, in that order.
//
// Loading runs under a process-wide lock in server mode (the section hooks'
// server_mode); lookups take no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class GCTX;

inline constexpr int32_t FONT_NAME_LEN = 30;
inline constexpr int32_t FONT_FACE_LEN = 32;
inline constexpr int32_t FONT_LINE_CAPACITY = 128;
inline constexpr int32_t FONT_DEFAULT_SIZE = 8;
inline constexpr uint8_t FONT_CHARSET_OEM = 255;
inline constexpr const char* FONT_DEFAULT_FACE = "MS Sans Serif";
inline constexpr const char* FONT_WORK_FILE = "fonts.new";

enum FONT_STYLE : int32_t {
  FONT_STYLE_BOLD = 0x1,
  FONT_STYLE_ITALIC = 0x2,
  FONT_STYLE_STRIKE = 0x4,
  FONT_STYLE_UNDERLINE = 0x8,
};

struct FONT_ENTRY {
  char name[FONT_NAME_LEN + 1];
  char face[FONT_FACE_LEN + 1];
  int32_t size;     // points
  int32_t style;    // FONT_STYLE bits
  uint8_t charset;  // the window system's character-set number
  int32_t escapement;
};

class FONT_TABLE;

// What the drawing layer does with a table, answered whole by
// draw_services_install (gui/frame/draw) before any thread starts;
// font_table_services_set returns the previous table.
struct FONT_TABLE_SERVICES {
  // Rebuild the font cache from the table (and resend the fonts to the
  // windows that use them).
  void (*cache_rebuild)(FONT_TABLE* table) = nullptr;
  // Drop the fonts made from the table.
  void (*fonts_drop)(FONT_TABLE* table) = nullptr;
};
FONT_TABLE_SERVICES font_table_services_set(const FONT_TABLE_SERVICES& services);
const FONT_TABLE_SERVICES& font_table_services();

// What the window system does with a table. None: it is not built yet.
struct FONT_TABLE_WINDOW_SERVICES {
  // Refresh the frame windows. None: no frames to refresh.
  void (*frames_refresh)(FONT_TABLE* table) = nullptr;
  // Rebuild the menus. None: no menus.
  void (*menus_rebuild)(FONT_TABLE* table) = nullptr;
};
FONT_TABLE_WINDOW_SERVICES font_table_window_services_set(const FONT_TABLE_WINDOW_SERVICES& services);
const FONT_TABLE_WINDOW_SERVICES& font_table_window_services();

// The default face name: the local-language library's when it gives one,
// else "MS Sans Serif".
const char* font_default_face();

class FONT_TABLE {
 public:
  explicit FONT_TABLE(GCTX* owner = nullptr) : owner(owner) {}
  // Releases the entries without the window system (free() first at shut-down).
  ~FONT_TABLE() = default;
  FONT_TABLE(const FONT_TABLE&) = delete;
  FONT_TABLE& operator=(const FONT_TABLE&) = delete;

  // Lookups of a font number: an entry (1 to count), else the "DefaultFont"
  // entry when that is an entry, else the default (the default face, size
  // 8, no style, character set 0, escapement 0, not OEM).
  const char* face(int32_t number) const;
  int32_t size(int32_t number) const;
  int32_t style(int32_t number) const;
  uint8_t charset(int32_t number) const;
  int32_t escapement(int32_t number) const;
  int is_oem(int32_t number) const;
  // Copies the face name of an entry (1 to count) into out (room bytes,
  // NUL-terminated, cut to fit); other numbers leave out as it was.
  void face_name(int32_t number, char* out, int32_t room = FONT_FACE_LEN + 1) const;
  // The number of the first entry with exactly this face, size, escapement
  // and styles; 0 when none, for an empty face or for size 0.
  int32_t find(const char* face, int32_t size, int bold, int italic, int underline, int strike,
               int32_t escapement) const;
  // The number when it names an entry, else 1.
  int32_t valid_index(int32_t number) const;
  // The entry of a number 1 to count, else null.
  const FONT_ENTRY* entry(int32_t number) const;

  // Loads the file and, when it loaded, keeps its name and has the window
  // system rebuild its font cache, frame windows and menus. 1 when loaded;
  // else the table and its name stay as they were and 0.
  int set_file(const char* name);
  // Reads the file through the owner's configuration text files; 1 when it
  // was read, else 0 and the previous entries stay.
  int load(const char* name);
  // Writes every entry to the target through the work file "fonts.new";
  // 0, or the code of the failure after message 71 was shown.
  int save(const char* name) const;
  // Fills a new entry of the given number: the "DefaultFont" entry's font
  // when that is an earlier entry, else the default font; "Unknown Font" or
  // the reserved name.
  void init_entry(FONT_ENTRY* entry, int32_t number) const;
  // Lets the window system drop its fonts and empties the table.
  void free();

  int32_t count() const { return static_cast<int32_t>(entries.size()); }
  const char* file_name() const { return file.c_str(); }

  std::vector<FONT_ENTRY> entries;
  std::string file;  // the file the table was loaded from
  GCTX* owner;
};
