// The printer table of the environment record and its run-time overrides.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/core/memory.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "settings/ini/ini_file.h"
#include "settings/printers.h"
#include "settings/sect_hooks.h"

namespace {

constexpr int32_t kDefSize = static_cast<int32_t>(sizeof(PRINTER_DEF));

// Copies each text, so the two entries can be freed separately. The old pointers in dst are
// overwritten without release, so dst must hold no texts.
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
  // Detaching the name keeps printer_def_free() from releasing it; the parse makes a new copy,
  // after which the old one can go. The value must not point into the entry's own texts, which are
  // freed before it is read.
  entry->name = nullptr;
  printer_def_free(entry);
  printer_def_parse(entry, name, value);
  mem_release(name);
}

ENV_RECORD* calling_env() {
  ENV_RECORD* env = env_current();
  return env ? env : env_main();
}

}  // namespace

void printer_def_parse(PRINTER_DEF* entry, const char* name, const char* value) {
  // The value holds device, sequence file, character table file and page length, as in
  // "LPT1,a.seq,b.tbl,66". The entry must be empty, because its pointers are overwritten without
  // release.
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

// Writes the form printer_def_parse() reads. Missing texts keep their commas, so device "LPT1"
// with no files and 66 lines gives "LPT1,,,66"; a null entry gives an empty value.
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

int32_t printer_index_current(const char* name) {
  ENV_RECORD* env = calling_env();
  return env ? env->printer_index(name) : 0;
}

const char* printer_name(int32_t n) {
  // Numbers start at 1 and refer to the main environment's table, not the caller's. The returned
  // name still belongs to that table and ends with its entry.
  ENV_RECORD* env = env_main();
  if (!env || n < 1 || n > env->printer_count || !env->printers) return "";
  const char* name = env->printers[n - 1].name;
  return name ? name : "";
}

// ---- the record's table ----

void ENV_RECORD::free_printers() {
  for (int32_t i = 0; i < printer_count; ++i) printer_def_free(&printers[i]);
  mem_release(printers);
  printers = nullptr;
  printer_count = 0;
}

void ENV_RECORD::load_printers() {
  free_printers();
  char key[PRINTERS_LOAD_ROOM];
  char value[PRINTERS_LOAD_ROOM];
  const int32_t room = PRINTERS_LOAD_ROOM - 1;
  for (int32_t len = ini_section_first(PRINTERS_SECTION, key, PRINTERS_LOAD_ROOM, value, room); len > 0;
       len = ini_section_next(PRINTERS_SECTION, key, PRINTERS_LOAD_ROOM, value, room)) {
    // The reported length is cut to the room given before it is used to end the value.
    if (len > room) len = room;
    key[PRINTERS_LOAD_ROOM - 1] = '\0';
    value[len] = '\0';
    mem_array_room(printers, printer_count + 1);
    printer_def_parse(&printers[printer_count], key, value);
    // Counted after the entry is filled. A repeated key adds a second entry, but printer_index()
    // finds the first.
    ++printer_count;
  }
  // Overrides are applied after the INI entries, so they survive a reload: a known name has its
  // entry refilled in place and keeps its number, a new one goes at the end.
  for (int32_t o = 0; o < printer_override_count; ++o) {
    const PRINTER_DEF* over = printer_overrides[o];
    Mstring formatted;
    printer_format_value(over, formatted);
    const int32_t at = printer_index(over->name);
    if (at > 0) {
      def_refill(&printers[at - 1], formatted.c_str());
    } else {
      mem_array_room(printers, printer_count + 1);
      printer_def_parse(&printers[printer_count], over->name, formatted.c_str());
      ++printer_count;
    }
  }
}

void ENV_RECORD::copy_printers(const ENV_RECORD& source) {
  // Copying a record onto itself would free the very entries it is about to read.
  if (&source == this) return;
  free_printers();
  if (!source.printers || source.printer_count <= 0) return;
  mem_array_room(printers, source.printer_count);
  for (int32_t i = 0; i < source.printer_count; ++i) def_copy(&printers[i], source.printers[i]);
  printer_count = source.printer_count;
}

// Records the override without touching the printer table, which takes it up at the next
// load_printers(). Setting the same name again replaces the earlier value.
int ENV_RECORD::set_printer_override(const char* name, const char* value) {
  if (!name || !value) return 0;
  for (int32_t i = 0; i < printer_override_count; ++i) {
    PRINTER_DEF* over = printer_overrides[i];
    if (sect_ci_cmp(over->name, name) == 0) {
      def_refill(over, value);
      return 1;
    }
  }
  // Each override is a block of its own, and the array holds pointers, so growing the array does
  // not move the entries.
  auto* over = static_cast<PRINTER_DEF*>(mem_zalloc(kDefSize));
  printer_def_parse(over, name, value);
  mem_array_room(printer_overrides, printer_override_count + 1);
  printer_overrides[printer_override_count++] = over;
  return 1;
}

void ENV_RECORD::free_printer_overrides() {
  // Texts go first, then the entry's block, then the array that points to it.
  for (int32_t i = 0; i < printer_override_count; ++i) {
    printer_def_free(printer_overrides[i]);
    mem_release(printer_overrides[i]);
  }
  mem_release(printer_overrides);
  printer_overrides = nullptr;
  printer_override_count = 0;
}

int32_t ENV_RECORD::printer_index(const char* name) const {
  if (!name || !printers) return 0;
  for (int32_t i = 0; i < printer_count; ++i)
    if (printers[i].name && sect_ci_cmp(printers[i].name, name) == 0) return i + 1;
  return 0;
}

PRINTER_DEF* ENV_RECORD::printer_at(int32_t i) const {
  // Counts from 0, unlike printer_index(): number 3 is entry 2 here, and a not-found 0 less one
  // gives -1 and so null. The pointer is into the table, so a reload makes it stale.
  if (!printers || i < 0 || i >= printer_count) return nullptr;
  return &printers[i];
}
