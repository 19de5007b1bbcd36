// Print attributes: named styles that forms and I/O files print with, each
// a colour number and a list of printer attribute names; and the printer
// sequence files that turn a printer attribute name into the raw bytes that
// switch it on and off on one printer. Both tables belong to one context
// and are used by its thread only.
//
// Print attribute file, one entry a line (at most 266 characters read):
//   NAME=NNN,LIST
// the name up to the first "=", the colour number up to the first "," after
// it (its digits; other characters skipped), the attribute list the rest.
// A line without "=", or without "," after it, makes the file invalid.
// Written lines hold the colour as three digits ("007").
//
// Printer sequence file, one attribute a line (at most 256 characters
// read; leading blanks are moved to the end of the line):
//   NAME=ON:OFF
// the attribute name up to "=", the on-sequence up to ":", the
// off-sequence after it. A line without "=" (a blank line too) names an
// attribute with two empty sequences; without ":" the off-sequence is
// empty. A sequence is a
// list of items separated by commas: an item longer than two characters
// gives one byte, the value of its hexadecimal digits (every other
// character, a blank too, skipped: "0x1B" and "01B" both give 27); shorter
// items are skipped. Of two lines naming one attribute the first wins.
#pragma once

#include <cstdint>

class GCTX;
class PRINTER_SEQ_TABLE;

inline constexpr int32_t PRINT_ATTR_LINE_MAX = 266;
inline constexpr int32_t PRINT_ATTR_LOAD_NAME_MAX = 262;
inline constexpr int32_t PRINT_ATTR_SAVE_NAME_MAX = 261;
inline constexpr int32_t PRINTER_SEQ_LINE_MAX = 256;

// What the tables need of the layers above, one table per layer that
// answers it, installed before any thread starts; each set returns the
// previous table.

// Answered whole by the task runtime (engine_services_install).
struct PRINT_ATTR_SERVICES {
  // The print attribute file named by the context's current application
  // into out (room bytes, NUL-terminated); empty when it names none.
  void (*app_file)(GCTX* context, char* out, int32_t room) = nullptr;
};
PRINT_ATTR_SERVICES print_attr_services_set(const PRINT_ATTR_SERVICES& services);
const PRINT_ATTR_SERVICES& print_attr_services();

// Answered whole by printing (print_services_install).
struct PRINT_ATTR_PRINT_SERVICES {
  // The printer sequence table of a context; null when it has none, so no
  // sequence bytes are found.
  PRINTER_SEQ_TABLE* (*sequences)(GCTX* context) = nullptr;
};
PRINT_ATTR_PRINT_SERVICES print_attr_print_services_set(const PRINT_ATTR_PRINT_SERVICES& services);
const PRINT_ATTR_PRINT_SERVICES& print_attr_print_services();

// What the tables ask of the window system. None: it is not built yet.
struct PRINT_ATTR_WINDOW_SERVICES {
  // Window property 2 (the colour) of the current window. None: colour 0.
  int32_t (*window_colour)() = nullptr;
};
PRINT_ATTR_WINDOW_SERVICES print_attr_window_services_set(const PRINT_ATTR_WINDOW_SERVICES& services);
const PRINT_ATTR_WINDOW_SERVICES& print_attr_window_services();

// The print attribute file to use: the given name; without one the current
// application's file, and when that is empty the environment's "PrintAttr".
// Copied into out (which holds length + 1 bytes, NUL-terminated) with its
// logical names substituted; the length without trailing blanks.
int32_t print_attr_file_name(GCTX* context, const char* name, char* out, int32_t length);

struct PRINT_ATTR_ENTRY {
  char* name;    // owned
  char* list;    // owned: printer attribute names separated by commas
  int32_t colour;
};

class PRINT_ATTR_TABLE {
 public:
  explicit PRINT_ATTR_TABLE(GCTX* owner_ctx = nullptr) : owner(owner_ctx) {}
  ~PRINT_ATTR_TABLE() { free(); }
  PRINT_ATTR_TABLE(const PRINT_ATTR_TABLE&) = delete;
  PRINT_ATTR_TABLE& operator=(const PRINT_ATTR_TABLE&) = delete;

  bool loaded() const { return entries != nullptr; }
  // 1 at once when loaded. Otherwise reads the file (name or null, see
  // print_attr_file_name): 0 for an empty name, a bad line or a read error
  // (the table stays unloaded); a file that cannot be opened loads as an
  // empty table (1).
  int load(const char* name);
  // Frees every entry and the change flags; the table counts as not loaded.
  void free();
  // Writes every entry to the file (name or null) through a work file that
  // replaces it only when all was written: 0, or the I/O error code after
  // message 71 with the file name (the old file stays as it was).
  int save(const char* name);
  // The colour of entry n (from 1) of a loaded table; outside it the
  // current window's colour property.
  int32_t colour(int32_t n) const;
  // The control bytes of print attribute n for the printer whose sequence
  // file is named: the on-sequences (on 1) or off-sequences (0) of the
  // names of its list, in order, appended into out, which holds capacity
  // bytes. A name the printer file lacks adds nothing; a sequence that no
  // longer fits whole ends the bytes there. The bytes are binary (length in
  // *out_length); a NUL follows them while room is left.
  void sequence(const char* printer_file, int32_t n, int on, uint8_t* out, int32_t capacity,
                int32_t* out_length) const;
  // 1 when the table-changed flag or any entry's change flag is set (the
  // settings-edited indicator is then set too), else 0.
  int any_changed();
  // The name of entry n (from 1); an empty text outside the table.
  const char* name_at(int32_t n) const;

  GCTX* owner;
  PRINT_ATTR_ENTRY* entries = nullptr;  // null when not loaded
  int32_t count = 0;
  int32_t* changed = nullptr;  // one flag per entry while the editor runs
  int32_t table_changed = 0;   // an entry was inserted or deleted
};

struct PRINTER_ATTR {
  char* name;  // owned, compared with regard to case
  int32_t on_length;
  uint8_t* on;  // owned; null when empty
  int32_t off_length;
  uint8_t* off;
};

struct PRINTER_SEQ_ENTRY {
  char* file;  // owned, compared without regard to case
  PRINTER_ATTR* attrs;
  int32_t attr_count;
};

class PRINTER_SEQ_TABLE {
 public:
  explicit PRINTER_SEQ_TABLE(GCTX* owner_ctx = nullptr) : owner(owner_ctx) {}
  ~PRINTER_SEQ_TABLE() { clear(); }
  PRINTER_SEQ_TABLE(const PRINTER_SEQ_TABLE&) = delete;
  PRINTER_SEQ_TABLE& operator=(const PRINTER_SEQ_TABLE&) = delete;

  // An empty entry array when the table has none.
  void init();
  // Frees every entry and the array; count 0.
  void clear();
  // 1 at once when the file is in the table; otherwise adds it and reads
  // it: 0, leaving no entry behind, when it cannot be opened.
  int load(const char* file);
  // Reads the file of entry index, adding one attribute per new name: 0
  // when it cannot be opened.
  int read_file(int32_t index);
  // Removes the file's entry; the table is cleared when none remains.
  void unload(const char* file);
  // 1 with *index set when entry `entry` has the attribute.
  int find_attr(int32_t entry, const char* name, int32_t* index) const;
  // The on-sequence (on 1) or off-sequence (0) of an attribute of a file:
  // its length, *bytes pointing at it; 0 when either is missing.
  int32_t lookup(const char* file, const char* name, int on, const uint8_t** bytes) const;
  // The attribute at a position (from 0) counted across all entries in
  // order; null beyond the last.
  const PRINTER_ATTR* attr_at(int32_t position) const;

  GCTX* owner;
  PRINTER_SEQ_ENTRY* entries = nullptr;
  int32_t count = 0;

 private:
  int32_t find_file(const char* file) const;
};
