// The printers of the INI section "QUARN_PRINTERS": printer n is the n-th
// entry as the INI layer enumerates the section. Each environment record
// holds a table and its run-time overrides (ENV_RECORD::load_printers and
// the other printer members); the overrides set by the application are laid
// over the section whenever the table is loaded.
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

// The run-time printer overrides of one context, in arrival order.
class PRINTER_OVERRIDES {
 public:
  PRINTER_OVERRIDES() = default;
  ~PRINTER_OVERRIDES() { free(); }
  PRINTER_OVERRIDES(const PRINTER_OVERRIDES&) = delete;
  PRINTER_OVERRIDES& operator=(const PRINTER_OVERRIDES&) = delete;

  // Refills the override of that name (without regard to case) from a
  // section value, or appends a new one: 1, or 0 for a null argument.
  int set(const char* name, const char* value);
  void free();
  int32_t count() const { return count_; }
  const PRINTER_DEF* at(int32_t i) const { return i >= 0 && i < count_ ? entries_[i] : nullptr; }

 private:
  PRINTER_DEF** entries_ = nullptr;
  int32_t count_ = 0;
};

// The printer table of one context: an array of entries and its count.
class PRINTER_TABLE {
 public:
  PRINTER_TABLE() = default;
  ~PRINTER_TABLE() { free(); }
  PRINTER_TABLE(const PRINTER_TABLE&) = delete;
  PRINTER_TABLE& operator=(const PRINTER_TABLE&) = delete;

  // Frees the table, then fills it from the section in the INI layer's
  // order (keys and values of at most 1023 characters); then every
  // override, in order, refills the printer of its name (without regard to
  // case) or is appended. The caller holds the INI file open and the INI
  // lock.
  void load(const PRINTER_OVERRIDES* overrides);
  // Frees the entries and the array; count 0.
  void free();
  // Replaces the table by copies of the source's entries.
  void copy(const PRINTER_TABLE& source);
  // The number (from 1) of the first printer of that name, without regard
  // to case; 0 when there is none.
  int32_t index(const char* name) const;
  // Entry i (from 0); null when the table is empty or i lies outside it.
  PRINTER_DEF* at(int32_t i) const;
  int32_t count() const { return count_; }
  const PRINTER_DEF* entries() const { return entries_; }

 private:
  PRINTER_DEF* append(const char* name, const char* value);
  PRINTER_DEF* entries_ = nullptr;
  int32_t count_ = 0;
};
