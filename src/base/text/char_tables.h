// Character-level layer: double-byte tests, casing, ANSI/OEM conversion,
// the string functions that respect double-byte characters, the hotkey of a
// caption and the right-to-left hooks.
//
// Every operation asks the local-language library first (base/local_lib.h);
// without it each byte is a character of its own and the engine's own
// behaviour applies. Texts are byte strings in the ANSI code page; lengths
// and positions are byte counts.
#pragma once

#include <cstdint>
#include <cstdio>

// The value of a hexadecimal digit (0-9, A-F, a-f), -1 for any other byte.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- Double-byte tests (both 0 without a library) ------------------------

int dbcs_is_lead(const char* text, int32_t position);
int dbcs_is_trail(const char* text, int32_t position);

// ---- Case ------------------------------------------------------------------

// Switches the case tables on or off. The constant-file reader calls it with
// 1 and the two 256-byte tables of its header (copied here); without tables
// the ones held are kept (ASCII tables until a reader supplies others). The
// library's local_str_set_cst_ini takes over when present.
void set_case_tables(int on, const unsigned char* upper = nullptr, const unsigned char* lower = nullptr);
int case_tables_on();
const unsigned char* case_table_upper();
const unsigned char* case_table_lower();

// In-place casing of length bytes: the library's, else the tables when they
// are on, else ASCII letters only.
void str_upper_n(char* text, int32_t length);
void str_lower_n(char* text, int32_t length);

// The engine's one case-insensitive comparison: bytes folded through the
// upper-case table (ASCII letters until the constant file supplies its
// table). Every layer that matches names without case (INI sections and
// keys, logical names, database and DBMS names) uses it, so one name never
// becomes two entries because two layers fold differently. Negative, 0 or
// positive as a sorts before, with or after b.
int text_compare_nocase(const char* a, int32_t a_length, const char* b, int32_t b_length);
// Equal lengths and equal bytes under the fold; null texts are empty.
bool text_same_nocase(const char* a, int32_t a_length, const char* b, int32_t b_length);
bool text_same_nocase(const char* a, const char* b);

// ---- ANSI and OEM ------------------------------------------------------------

// What the character tables need of the task runtime, answered whole at
// start-up by its text_fill (rt/services_install.cpp).
struct CHAR_TABLES_SERVICES {
  // Opens the conversion-table file for reading by its setting value:
  // logical names translated, else the name in the engine's folder (over
  // the settings layer's logical names).
  std::FILE* (*conv_file_open)(const char* name) = nullptr;
  // The calling context's OEM switch (on: the padded copies use the
  // platform's code-page conversion when no tables are loaded); off on a
  // thread that runs no context.
  int (*oem_switch)() = nullptr;
};

// Installs the table (copied); returns the previous one. Called before
// threads start.
CHAR_TABLES_SERVICES char_tables_services_set(const CHAR_TABLES_SERVICES& services);
const CHAR_TABLES_SERVICES& char_tables_services();

// The conversion tables of the OEM2ANSIFile setting, loaded by the first user
// and freed by the last.
void conv_tables_load();
void conv_tables_free();
int conv_tables_loaded();
// Reads the table file into the two 256-byte tables; true when both are
// complete (lines longer than 100 bytes are cut, their rest dropped).
bool conv_tables_read(std::FILE* file, unsigned char* ansi_to_oem, unsigned char* oem_to_ansi);


// Padded copies: count = the smaller length, converted; the destination past
// the count is blank-filled. Returns the count.
int32_t ansi_to_oem_pad(char* destination, int32_t destination_length, const char* source, int32_t source_length);
int32_t oem_to_ansi_pad(char* destination, int32_t destination_length, const char* source, int32_t source_length);

// ---- String functions (a limit of -1: up to the terminating zero byte) ----

char* text_find_char(const char* text, char byte, int32_t limit, int case_sensitive);
char* text_find_char_nocase(const char* text, char byte, int32_t limit);
char* text_find(const char* text, const char* pattern, int32_t limit, int case_sensitive);
int32_t text_replace_char(char* text, char from, char to, int32_t limit);
int32_t dbcs_char_count(const char* text, int32_t n);
int32_t dbcs_byte_len(const char* text, int32_t n);
int32_t dbcs_byte_span(const char* text, int32_t start, int32_t n);
void text_pad_blank(char* text, int32_t start, int32_t end, int terminate);
void text_pad_blank_c(char* text, int32_t end, int terminate);
int32_t str_copy_ex(char* destination, const char* source, int32_t length, int terminate, int pad, char pad_byte);
int32_t str_copy_pad(char* destination, const char* source, int32_t length, int terminate, char pad_byte);
// Trailing blanks and zero bytes of the first length bytes (negative: the
// whole text) cut by a zero byte after the last byte kept; a field with
// nothing to trim is left as it is (nothing is written past it).
char* str_trim_right(char* text, int32_t length);
char hotkey_char(const char* caption, int32_t length);

// ---- Right-to-left reordering ------------------------------------------------

// Built-in reordering between visual and logical order of right-to-left
// text, in place over len bytes; they act only while the local-language
// letter is 'H' (Hebrew letters are the bytes 128 to 155).
void rtl_visual_to_logical(char* text, int32_t len);
void rtl_logical_to_visual(char* text, int32_t len);
// The same over buffers, in the form of the right-to-left library's
// entries: the first min(length, in_length, out_length) bytes of `in`
// (length bytes for the visual order) copied to `out` (in may be out) and
// reordered; the bytes reordered, 0 when nothing is given. The direction,
// option and work arguments are the library's: the built-in reordering
// needs none of them.
int32_t rtl_v2l(int32_t length, char* in, int32_t in_length, char* out, int32_t out_length, int32_t left_to_right,
                int32_t option_a, int32_t option_b, int32_t option_c);
int32_t rtl_l2v(char* in, char* out, char* work, int32_t length, int32_t left_to_right, int32_t option_a,
                int32_t option_b);
// The length in logical order of a visual text: the built-in reordering
// keeps every character (0 for no text).
int32_t rtl_v2l_len(const char* text, int32_t length);

// The same through the character layer: direction 'H' reverses the text as
// well (before the reordering to logical order, after the one to visual
// order); a text to logical order ends at its zero byte.
int32_t text_to_logical(char* text, int32_t length, char direction);
void text_to_visual(char* text, int32_t length, char direction);
