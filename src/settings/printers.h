// The printers of the INI section "QUARN_PRINTERS": printer n is the n-th
// entry as the INI layer enumerates the section. The table lives in each
// environment record (ENV_RECORD::load_printers and the other printer
// members); the run-time overrides set by the application are laid over the
// section whenever the table is loaded.
//
// Line: the key is the printer's name; the value holds four fields
// separated by commas: device, sequence file, character table file, page
// length. A missing field is empty; the page length takes the decimal
// digits of its field (no digit gives 0); the last field takes the rest of
// the line.
#pragma once

#include <cstdint>

#include "base/text/mstring.h"

inline constexpr const char* PRINTERS_SECTION = "QUARN_PRINTERS";
// Room of the key and value buffers of the table's load (1023 characters).
inline constexpr int32_t PRINTERS_LOAD_ROOM = 1024;

// One printer: owned NUL-terminated texts (memory blocks).
struct PRINTER_DEF {
  char* name;
  char* device;           // port, printer or file the output goes to
  char* sequence_file;    // control sequences of the print attributes
  char* char_table_file;  // character code to printer bytes
  int32_t page_length;    // lines per page
};

// Fills an entry from a section line (the entry's old texts are not freed).
void printer_def_parse(PRINTER_DEF* entry, const char* name, const char* value);
// Frees an entry's texts.
void printer_def_free(PRINTER_DEF* entry);

// The section value of an entry: device, sequence file, character table
// file and the page length in decimal, joined by commas.
void printer_format_value(const PRINTER_DEF* entry, Mstring& out);

// ENV_RECORD::printer_index in the table of the calling thread's context
// (the main context's when the thread has none).
int32_t printer_index_current(const char* name);
// The name of printer n (1 to count) of the main context; an empty text for
// any other number.
const char* printer_name(int32_t n);
