// The printer table of a context and its run-time overrides.
#include "settings/printers.h"

#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "settings/ini/ini_file.h"
#include "settings/sect_hooks.h"

namespace {

void def_copy(PRINTER_DEF* dst, const PRINTER_DEF& src) {
  dst->name = sect_text(src.name);
  dst->device = sect_text(src.device);
  dst->sequence_file = sect_text(src.sequence_file);
  dst->char_table_file = sect_text(src.char_table_file);
  dst->page_length = src.page_length;
}

// Refills an entry from a section value, keeping its name.
void def_refill(PRINTER_DEF* entry, const char* value) {
  char* name = entry->name;
  entry->name = nullptr;
  printer_def_free(entry);
  printer_def_parse(entry, name, value);
  mem_release(name);
}

}  // namespace

void printer_def_parse(PRINTER_DEF* entry, const char* name, const char* value) {
  const std::vector<std::string> f = sect_split(value, 4, false);
  entry->name = sect_text(name);
  entry->device = sect_text(f[0].c_str());
  entry->sequence_file = sect_text(f[1].c_str());
  entry->char_table_file = sect_text(f[2].c_str());
  entry->page_length = sect_digits(f[3].c_str());
}

void printer_def_free(PRINTER_DEF* entry) {
  sect_text_free(&entry->name);
  sect_text_free(&entry->device);
  sect_text_free(&entry->sequence_file);
  sect_text_free(&entry->char_table_file);
  entry->page_length = 0;
}

void printer_format_value(const PRINTER_DEF* entry, Mstring& out) {
  out.assign("");
  if (!entry) return;
  char number[16];
  std::snprintf(number, sizeof number, "%" PRId32, entry->page_length);
  for (const char* text : {entry->device, entry->sequence_file, entry->char_table_file}) {
    out.append_cstr(text ? text : "");
    out.append_char(',');
  }
  out.append_cstr(number);
}

// ---- the table ----

void PRINTER_TABLE::free() {
  for (int32_t i = 0; i < count_; ++i) printer_def_free(&entries_[i]);
  mem_release(entries_);
  entries_ = nullptr;
  count_ = 0;
}

PRINTER_DEF* PRINTER_TABLE::append(const char* name, const char* value) {
  mem_array_room(entries_, count_ + 1);  // grows by doubling
  PRINTER_DEF* e = &entries_[count_++];
  printer_def_parse(e, name, value);
  return e;
}

void PRINTER_TABLE::load(const PRINTER_OVERRIDES* overrides) {
  free();
  char key[PRINTERS_LOAD_ROOM];
  char value[PRINTERS_LOAD_ROOM];
  const int32_t room = PRINTERS_LOAD_ROOM - 1;
  for (int32_t len = ini_section_first(PRINTERS_SECTION, key, PRINTERS_LOAD_ROOM, value, room); len > 0;
       len = ini_section_next(PRINTERS_SECTION, key, PRINTERS_LOAD_ROOM, value, room)) {
    if (len > room) len = room;
    key[PRINTERS_LOAD_ROOM - 1] = '\0';
    value[len] = '\0';
    append(key, value);
  }
  for (int32_t o = 0; overrides && o < overrides->count(); ++o) {
    const PRINTER_DEF* over = overrides->at(o);
    Mstring formatted;
    printer_format_value(over, formatted);
    const int32_t at = index(over->name);
    if (at > 0)
      def_refill(&entries_[at - 1], formatted.c_str());
    else
      append(over->name, formatted.c_str());
  }
}

void PRINTER_TABLE::copy(const PRINTER_TABLE& source) {
  if (&source == this) return;
  free();
  if (!source.entries_ || source.count_ <= 0) return;
  mem_array_room(entries_, source.count_);
  for (int32_t i = 0; i < source.count_; ++i) def_copy(&entries_[i], source.entries_[i]);
  count_ = source.count_;
}

int32_t PRINTER_TABLE::index(const char* name) const {
  if (!name || !entries_) return 0;
  for (int32_t i = 0; i < count_; ++i)
    if (entries_[i].name && text_same_nocase(entries_[i].name, name)) return i + 1;
  return 0;
}

PRINTER_DEF* PRINTER_TABLE::at(int32_t i) const {
  if (!entries_ || i < 0 || i >= count_) return nullptr;
  return &entries_[i];
}

// ---- the overrides ----

int PRINTER_OVERRIDES::set(const char* name, const char* value) {
  if (!name || !value) return 0;
  for (int32_t i = 0; i < count_; ++i) {
    PRINTER_DEF* over = entries_[i];
    if (text_same_nocase(over->name, name)) {
      def_refill(over, value);
      return 1;
    }
  }
  auto* over = static_cast<PRINTER_DEF*>(mem_zalloc(static_cast<int32_t>(sizeof(PRINTER_DEF))));
  printer_def_parse(over, name, value);
  mem_array_room(entries_, count_ + 1);
  entries_[count_++] = over;
  return 1;
}

void PRINTER_OVERRIDES::free() {
  for (int32_t i = 0; i < count_; ++i) {
    printer_def_free(entries_[i]);
    mem_release(entries_[i]);
  }
  mem_release(entries_);
  entries_ = nullptr;
  count_ = 0;
}
