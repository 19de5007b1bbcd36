#include "settings/print_attr.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/core/memory.h"
#include "base/text/char_tables.h"
#include "settings/config_text.h"
#include "settings/edited_flag.h"
#include "settings/env_record.h"
#include "settings/lognames.h"
#include "settings/sect_hooks.h"

namespace {

PRINT_ATTR_SERVICES g_hooks;  // the installed services
PRINT_ATTR_PRINT_SERVICES g_print;
PRINT_ATTR_WINDOW_SERVICES g_window;

char* text_n(const char* text, size_t n) {
  auto* t = static_cast<char*>(mem_zalloc(static_cast<int32_t>(n + 1)));
  if (n > 0) std::memcpy(t, text, n);
  return t;
}

// The bytes of one sequence: items separated by commas; an item longer than
// two characters gives one byte from its hexadecimal digits, shorter items
// give nothing. A value above 0xFF keeps its low byte ("1FF" gives 0xFF).
std::string sequence_bytes(const std::string& text) {
  std::string bytes;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const size_t end = comma == std::string::npos ? text.size() : comma;
    if (end - start > 2) {
      uint32_t value = 0;
      for (size_t i = start; i < end; ++i) {
        const int d = hex_digit(text[i]);
        if (d >= 0) value = ((value << 4) | static_cast<uint32_t>(d)) & 0xFFu;
      }
      bytes.push_back(static_cast<char>(value));
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return bytes;
}

// One line of the print attribute file: the name up to the first "=", the
// colour number from the digits up to the first "," after it, the list the
// rest. False for a line without them.
struct ATTR_LINE {
  std::string_view name;
  int32_t colour;
  std::string_view list;
};

bool attr_line_parse(std::string_view line, ATTR_LINE* out) {
  const size_t eq = line.find('=');
  const size_t comma = eq == std::string_view::npos ? eq : line.find(',', eq + 1);
  if (comma == std::string_view::npos) return false;
  out->name = line.substr(0, eq);
  out->colour = sect_digits(std::string(line.substr(eq + 1, comma - eq - 1)).c_str());
  out->list = line.substr(comma + 1);
  return true;
}

uint8_t* bytes_copy(const std::string& bytes) {
  if (bytes.empty()) return nullptr;
  return static_cast<uint8_t*>(mem_dup(static_cast<int32_t>(bytes.size()), bytes.data()));
}

void attr_free(PRINTER_ATTR& a) {
  mem_release(a.name);
  mem_release(a.on);
  mem_release(a.off);
  a = PRINTER_ATTR{};
}

void seq_entry_free(PRINTER_SEQ_ENTRY& e) {
  for (int32_t i = 0; i < e.attr_count; ++i) attr_free(e.attrs[i]);
  mem_release(e.attrs);
  mem_release(e.file);
  e = PRINTER_SEQ_ENTRY{};
}

}  // namespace

PRINT_ATTR_SERVICES print_attr_services_set(const PRINT_ATTR_SERVICES& services) {
  return std::exchange(g_hooks, services);
}

const PRINT_ATTR_SERVICES& print_attr_services() { return g_hooks; }

PRINT_ATTR_PRINT_SERVICES print_attr_print_services_set(const PRINT_ATTR_PRINT_SERVICES& services) {
  return std::exchange(g_print, services);
}

const PRINT_ATTR_PRINT_SERVICES& print_attr_print_services() { return g_print; }

PRINT_ATTR_WINDOW_SERVICES print_attr_window_services_set(const PRINT_ATTR_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}

const PRINT_ATTR_WINDOW_SERVICES& print_attr_window_services() { return g_window; }

int32_t print_attr_file_name(GCTX* context, const char* name, char* out, int32_t length) {
  if (!out) return 0;
  out[0] = '\0';
  if (length <= 0) return 0;
  std::string chosen;
  if (name) {
    chosen = name;
  } else {
    char app[PRINT_ATTR_LOAD_NAME_MAX + 1] = {};
    g_hooks.app_file(context, app, static_cast<int32_t>(sizeof app));
    app[PRINT_ATTR_LOAD_NAME_MAX] = '\0';
    chosen = app;
    if (chosen.empty()) {
      const ENV_RECORD* env = config_env(context);
      if (env && env->k.print_attr) chosen = env->k.print_attr;
    }
  }
  int32_t n = static_cast<int32_t>(chosen.size() < static_cast<size_t>(length) ? chosen.size() : static_cast<size_t>(length));
  std::memcpy(out, chosen.data(), static_cast<size_t>(n));
  out[n] = '\0';
  n = lognames_translate(out, length, n, 0, nullptr, 0);
  if (n < 0) n = 0;
  if (n > length) n = length;
  while (n > 0 && out[n - 1] == ' ') --n;
  out[n] = '\0';
  return n;
}

// ---- the print attribute table ----

int PRINT_ATTR_TABLE::load(const char* name) {
  if (loaded()) return 1;
  char file[PRINT_ATTR_LOAD_NAME_MAX + 1];
  if (print_attr_file_name(owner, name, file, PRINT_ATTR_LOAD_NAME_MAX) == 0) return 0;
  mem_array_room(entries, 0);
  count = 0;
  CONFIG_TEXT_IN in(owner, file, true);
  if (!in.is_open()) return 1;
  char line[PRINT_ATTR_LINE_MAX + 1];
  int32_t len = 0;
  while (in.next(line, PRINT_ATTR_LINE_MAX, &len)) {
    ATTR_LINE parsed;
    if (!attr_line_parse(std::string_view(line, static_cast<size_t>(len)), &parsed)) {
      in.close();
      free();
      return 0;
    }
    mem_array_room(entries, count + 1);
    PRINT_ATTR_ENTRY& e = entries[count++];
    e.name = text_n(parsed.name.data(), parsed.name.size());
    e.colour = parsed.colour;
    e.list = text_n(parsed.list.data(), parsed.list.size());
  }
  const bool failed = in.failed();
  in.close();
  if (failed) {  // a read error is not the end of the file
    free();
    return 0;
  }
  return 1;
}

void PRINT_ATTR_TABLE::free() {
  for (int32_t i = 0; i < count; ++i) {
    mem_release(entries[i].name);
    mem_release(entries[i].list);
  }
  mem_release(entries);
  entries = nullptr;
  count = 0;
  mem_release(changed);
  changed = nullptr;
  table_changed = 0;
}

int PRINT_ATTR_TABLE::save(const char* name) {
  char file[PRINT_ATTR_SAVE_NAME_MAX + 1];
  print_attr_file_name(owner, name, file, PRINT_ATTR_SAVE_NAME_MAX);
  CONFIG_TEXT_OUT out(file, file);
  std::string line;
  char number[16];
  for (int32_t i = 0; i < count; ++i) {
    const PRINT_ATTR_ENTRY& e = entries[i];
    std::snprintf(number, sizeof number, "%03" PRId32, e.colour);
    line.assign(e.name ? e.name : "");
    line.append("=").append(number).append(",").append(e.list ? e.list : "");
    // Only what the load reads back is written: a line longer than the
    // reader takes (three colour digits can lengthen a line that was read
    // whole), a name holding "=" or a negative colour would not.
    ATTR_LINE back;
    if (!config_line_fits(line, PRINT_ATTR_LINE_MAX) || !attr_line_parse(line, &back) ||
        back.name != std::string_view(e.name ? e.name : "") || back.colour != e.colour ||
        back.list != std::string_view(e.list ? e.list : "")) {
      out.refuse("a print attribute that would not read back");
      break;
    }
    out.line(line);
  }
  return out.commit();
}

int32_t PRINT_ATTR_TABLE::colour(int32_t n) const {
  if (loaded() && n >= 1 && n <= count) return entries[n - 1].colour;
  return g_window.window_colour ? g_window.window_colour() : 0;
}

void PRINT_ATTR_TABLE::sequence(const char* printer_file, int32_t n, int on, uint8_t* out, int32_t capacity,
                                int32_t* out_length) const {
  if (out_length) *out_length = 0;
  if (!out) return;
  if (capacity > 0) out[0] = 0;
  if (!loaded() || n < 1 || n > count) return;
  const char* list = entries[n - 1].list;
  if (!list || !*list) return;
  PRINTER_SEQ_TABLE* seqs = g_print.sequences(owner);
  if (!seqs) return;
  int32_t used = 0;
  const char* p = list;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const std::string attr = comma ? std::string(p, static_cast<size_t>(comma - p)) : std::string(p);
    const uint8_t* bytes = nullptr;
    const int32_t len = seqs->lookup(printer_file, attr.c_str(), on, &bytes);
    if (len > 0) {
      if (len > capacity - used) break;  // never past the buffer, never half a sequence
      std::memcpy(out + used, bytes, static_cast<size_t>(len));
      used += len;
    }
    if (!comma) break;
    p = comma + 1;
  }
  if (used < capacity) out[used] = 0;
  if (out_length) *out_length = used;
}

int PRINT_ATTR_TABLE::any_changed() {
  bool any = table_changed != 0;
  if (!any && changed) {
    int32_t flags = mem_block_len(changed) / static_cast<int32_t>(sizeof(int32_t));
    if (flags > count) flags = count;
    for (int32_t i = 0; i < flags && !any; ++i) any = changed[i] != 0;
  }
  if (!any) return 0;
  settings_edited_mark();
  return 1;
}

const char* PRINT_ATTR_TABLE::name_at(int32_t n) const {
  if (!loaded() || n < 1 || n > count || !entries[n - 1].name) return "";
  return entries[n - 1].name;
}

// ---- the printer sequence table ----

void PRINTER_SEQ_TABLE::init() {
  if (!entries) mem_array_room(entries, 0);
}

void PRINTER_SEQ_TABLE::clear() {
  for (int32_t i = 0; i < count; ++i) seq_entry_free(entries[i]);
  mem_release(entries);
  entries = nullptr;
  count = 0;
}

int32_t PRINTER_SEQ_TABLE::find_file(const char* file) const {
  if (!file) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (entries[i].file && text_same_nocase(entries[i].file, file)) return i;
  return -1;
}

int PRINTER_SEQ_TABLE::load(const char* file) {
  if (!file) return 0;
  if (find_file(file) >= 0) return 1;
  init();
  mem_array_room(entries, count + 1);
  entries[count] = PRINTER_SEQ_ENTRY{sect_text(file), nullptr, 0};
  ++count;
  if (read_file(count - 1)) return 1;
  unload(file);
  return 0;
}

int PRINTER_SEQ_TABLE::read_file(int32_t index) {
  if (index < 0 || index >= count) return 0;
  CONFIG_TEXT_IN in(owner, entries[index].file, false);
  if (!in.is_open()) return 0;
  // The names the entry holds: the first line of a name wins.
  std::unordered_set<std::string> names;
  for (int32_t i = 0; i < entries[index].attr_count; ++i) names.insert(entries[index].attrs[i].name);
  std::string line;
  while (in.next(line, PRINTER_SEQ_LINE_MAX)) {
    // Leading blanks go to the end of the line, where they count as
    // characters of the last item (and as no digit of it).
    const size_t lead = std::min(line.find_first_not_of(' '), line.size());
    std::rotate(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(lead), line.end());
    const size_t eq = line.find('=');
    std::string name = line.substr(0, eq);
    if (!names.insert(name).second) continue;
    std::string on_text, off_text;
    if (eq != std::string::npos) {
      const size_t colon = line.find(':', eq + 1);
      on_text = line.substr(eq + 1, colon == std::string::npos ? std::string::npos : colon - eq - 1);
      if (colon != std::string::npos) off_text = line.substr(colon + 1);
    }
    PRINTER_SEQ_ENTRY& e = entries[index];
    mem_array_room(e.attrs, e.attr_count + 1);
    PRINTER_ATTR& a = e.attrs[e.attr_count++];
    const std::string on = sequence_bytes(on_text);
    const std::string off = sequence_bytes(off_text);
    a.name = sect_text(name.c_str());
    a.on_length = static_cast<int32_t>(on.size());
    a.on = bytes_copy(on);
    a.off_length = static_cast<int32_t>(off.size());
    a.off = bytes_copy(off);
  }
  return in.failed() ? 0 : 1;
}

void PRINTER_SEQ_TABLE::unload(const char* file) {
  const int32_t at = find_file(file);
  if (at < 0) return;
  seq_entry_free(entries[at]);
  std::memmove(entries + at, entries + at + 1, static_cast<size_t>(count - at - 1) * sizeof(PRINTER_SEQ_ENTRY));
  --count;
  entries[count] = PRINTER_SEQ_ENTRY{};
  if (count == 0) clear();
}

int PRINTER_SEQ_TABLE::find_attr(int32_t entry, const char* name, int32_t* index) const {
  if (entry < 0 || entry >= count || !name) return 0;
  const PRINTER_SEQ_ENTRY& e = entries[entry];
  for (int32_t i = 0; i < e.attr_count; ++i) {
    if (e.attrs[i].name && std::strcmp(e.attrs[i].name, name) == 0) {
      if (index) *index = i;
      return 1;
    }
  }
  return 0;
}

int32_t PRINTER_SEQ_TABLE::lookup(const char* file, const char* name, int on, const uint8_t** bytes) const {
  if (bytes) *bytes = nullptr;
  const int32_t at = find_file(file);
  int32_t i = 0;
  if (at < 0 || !find_attr(at, name, &i)) return 0;
  const PRINTER_ATTR& a = entries[at].attrs[i];
  if (bytes) *bytes = on ? a.on : a.off;
  return on ? a.on_length : a.off_length;
}

const PRINTER_ATTR* PRINTER_SEQ_TABLE::attr_at(int32_t position) const {
  if (position < 0) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (position < entries[i].attr_count) return &entries[i].attrs[position];
    position -= entries[i].attr_count;
  }
  return nullptr;
}
