/*
 * Resolves colour numbers to colour values and moves the colour table between memory and its text
 * file. A load builds a fresh row list, giving each row its defaults first and then laying the
 * file's fields over them, and swaps it in only on success. Lookups go from entry to built-in pair
 * to default entry to fixed system colours, decoding the stored flags as they go. The built-in
 * colours are process-wide atomics that set_file fills before its first load, and set_file also
 * needs the pen services installed. A save parses each line it produces before accepting it.
 */
#include "settings/color_table.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/core/critsec.h"
#include "base/core/init_counter.h"
#include "base/hooks/const_access.h"
#include "base/text/char_tables.h"
#include "platform/sys_colors.h"
#include "settings/config_text.h"
#include "settings/env_record.h"
#include "settings/sect_hooks.h"

namespace {

COLOR_TABLE_SERVICES g_hooks;          // the installed services
COLOR_TABLE_WINDOW_SERVICES g_window;  // the window system's

// Loading and the filling of the built-in colours in server mode.
CRITSEC g_color_lock;

// Built-in colours 1 to 29 (index 0 unused). Lookups read them from any
// thread while a reload may write them.
std::atomic<int32_t> g_builtin_fg[COLOR_BUILTIN_COUNT + 1];
std::atomic<int32_t> g_builtin_bg[COLOR_BUILTIN_COUNT + 1];
std::atomic<bool> g_builtin_filled{false};

void builtin_fill() {
  auto put = [](int32_t k, int32_t fg, int32_t bg) {
    g_builtin_fg[k].store(fg, std::memory_order_relaxed);
    g_builtin_bg[k].store(bg, std::memory_order_relaxed);
  };
  for (int32_t k = 1; k <= plat::SYS_COLOR_COUNT; ++k) {
    // Built-in k is role k - 1, so COLOR_SYS_WINDOW_TEXT, 9, is read from role 8.
    const auto c = static_cast<int32_t>(plat::sys_color(k - 1));
    put(k, c, c);
  }
  put(26, 0, 0);
  put(27, 0xFFFFFF, 0xFFFFFF);
  put(28, static_cast<int32_t>(plat::sys_color(plat::SYS_COLOR_WINDOW_TEXT)),
      static_cast<int32_t>(plat::sys_color(plat::SYS_COLOR_BUTTON_FACE)));
  put(29, 0, COLOR_TRANSPARENT);
  // Stored last with release, so a thread that sees true with an acquire load also sees the
  // relaxed stores above.
  g_builtin_filled.store(true, std::memory_order_release);
}

// A built-in colour named by a stored system value -k. A value naming no
// built-in colour gives window text (foreground) or button face (background)
// rather than reading outside the table.
int32_t builtin_fg(int32_t k) {
  // For example k = 40 becomes 9 here, and becomes 16 in builtin_bg.
  if (k < 1 || k > COLOR_BUILTIN_COUNT) k = COLOR_SYS_WINDOW_TEXT;
  return g_builtin_fg[k].load(std::memory_order_relaxed);
}
int32_t builtin_bg(int32_t k) {
  if (k < 1 || k > COLOR_BUILTIN_COUNT) k = COLOR_SYS_BUTTON_FACE;
  return g_builtin_bg[k].load(std::memory_order_relaxed);
}
// Unsigned arithmetic keeps the smallest int32_t from overflowing; it comes back unchanged, still
// negative, and the range check in builtin_fg or builtin_bg then replaces it.
int32_t negate(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

int32_t entry_fg(const COLOR_ENTRY& e) {
  // A stored foreground of -9 with the system flag reads built-in colour 9; without the flag, -9
  // is returned as it stands.
  return (e.flags & COLOR_FLAG_SYS_FG) ? builtin_fg(negate(e.fg)) : e.fg;
}
int32_t entry_bg(const COLOR_ENTRY& e) {
  // The system flag is tested first, so it wins when an explicit flags field sets both background
  // bits.
  if (e.flags & COLOR_FLAG_SYS_BG) return builtin_bg(negate(e.bg));
  if (e.flags & COLOR_FLAG_TRANSPARENT) return COLOR_TRANSPARENT;
  return e.bg;
}
// Differs from entry_bg for an entry that is transparent but not a system colour: with background
// FF0000 and flags 1 this gives FF0000, where entry_bg gives -1000.
int32_t entry_bg_value(const COLOR_ENTRY& e) {
  return (e.flags & COLOR_FLAG_SYS_BG) ? builtin_bg(negate(e.bg)) : e.bg;
}

// The constant-file text of a reserved entry's fixed name, or 0.
int reserved_text(int32_t n) {
  // The ranges and the switch together cover 1 to 100 without a gap, matching COLOR_RESERVED_LAST,
  // below which parse_line ignores the file's names. Entry 20, for instance, takes text 405 + 2 =
  // 407.
  if (n >= 1 && n <= 7) return 389 + (n - 1);
  if (n >= 8 && n <= 17) return 437;
  if (n >= 18 && n <= 29) return 405 + (n - 18);
  if (n >= 34 && n <= 37) return 418 + (n - 34);
  if (n >= 48 && n <= 53) return 396 + (n - 48);
  if (n >= 54 && n <= 59) return 437;
  if (n >= 60 && n <= 71) return 425 + (n - 60);
  if (n >= 74 && n <= 100) return 437;
  switch (n) {
    case 30: return 403;
    case 31: return 404;
    case 32: return 442;
    case 33: return 443;
    case 38: return 417;
    case 39: return 422;
    case 40: return 423;
    case 41: return 424;
    case 42: return 444;
    case 43: return 439;
    case 44: return 445;
    case 45: return 446;
    case 46: return 447;
    case 47: return 440;
    case 72: return 438;
    case 73: return 402;
    default: return 0;
  }
}

void name_set(COLOR_ENTRY* e, std::string_view text) {
  // Cuts at 30 bytes, which leaves the last of the 31 for the terminator. Bytes behind the
  // terminator keep their old content, so names must be compared as strings.
  const size_t n = text.size() < static_cast<size_t>(COLOR_NAME_LEN) ? text.size() : COLOR_NAME_LEN;
  std::memcpy(e->name, text.data(), n);
  e->name[n] = '\0';
}

int32_t default_number(GCTX* owner) {
  const ENV_RECORD* env = config_env(owner);
  // 0 is no entry number, so callers without an environment record fall through to their fixed
  // colours.
  return env ? env->k.default_color : 0;
}

// init_entry over the array being filled: entries 1 to n exist.
void init_entry_in(GCTX* owner, const COLOR_ENTRY* rows, int32_t n, COLOR_ENTRY* e, int32_t number) {
  std::memset(e, 0, sizeof *e);
  name_set(e, "Unknown Color");
  const int32_t d = default_number(owner);
  // The default must be an earlier entry, since later ones are not filled yet. With default 5,
  // entry 8 copies entry 5, while entries 3 and 5 get the system colours.
  if (d >= 1 && d <= n && d < number) {
    e->fg = rows[d - 1].fg;
    e->bg = rows[d - 1].bg;
    e->flags = rows[d - 1].flags;
  } else {
    e->fg = -COLOR_SYS_WINDOW_TEXT;
    e->bg = -COLOR_SYS_BUTTON_FACE;
    e->flags = COLOR_FLAG_SYS_FG | COLOR_FLAG_SYS_BG;
  }
  if (const int t = reserved_text(number)) {
    char text[COLOR_NAME_LEN];
    const int len = const_text_get(t, text, COLOR_NAME_LEN);
    // A length of 0 or less leaves a reserved entry with an empty name, not "Unknown Color".
    name_set(e, std::string_view(text, static_cast<size_t>(len > 0 ? len : 0)));
  }
}

// A colour field: blanks, then hexadecimal digits only (none reads as 0).
bool hex_field(std::string_view f, int32_t* out) {
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  // Unsigned, so eight digits can set the top bit: FFFFFFF7 becomes -9. Of a longer number the low
  // 32 bits remain.
  uint32_t v = 0;
  for (; i < f.size(); ++i) {
    const int d = hex_digit(f[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *out = static_cast<int32_t>(v);
  return true;
}

// A decimal number: blanks, a sign, the digits up to the first other
// character; none reads as 0.
int32_t dec_field(std::string_view f) {
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  bool minus = false;
  if (i < f.size() && (f[i] == '-' || f[i] == '+')) minus = f[i++] == '-';
  uint32_t v = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) v = v * 10u + static_cast<uint32_t>(f[i] - '0');
  // A value too large wraps modulo 2^32. " -5x" gives -5.
  return static_cast<int32_t>(minus ? 0u - v : v);
}

// One line of the file over an entry filled by init_entry; false for a bad
// colour field.
bool parse_line(std::string_view line, int32_t number, COLOR_ENTRY* e) {
  std::string_view fields[4];
  int n = 0;
  size_t start = 0;
  // Fields missing at the end keep what init_entry put there: "Sky,FF0000" sets the name and
  // foreground and leaves the default background. Text behind a fourth comma is dropped.
  while (n < 4) {
    const size_t comma = line.find(',', start);
    fields[n++] = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (number > COLOR_RESERVED_LAST) name_set(e, fields[0]);
  if (n >= 2) {
    if (!hex_field(fields[1], &e->fg)) return false;
    // The bit may have been inherited from the default entry, so it is cleared before the new
    // value decides it.
    e->flags &= ~COLOR_FLAG_SYS_FG;
    if (e->fg < 0) e->flags |= COLOR_FLAG_SYS_FG;
  }
  if (n >= 3) {
    if (!hex_field(fields[2], &e->bg)) return false;
    e->flags &= ~(COLOR_FLAG_TRANSPARENT | COLOR_FLAG_SYS_BG);
    // FFFFFC18 is -1000 and sets the transparent flag; FFFFFFF0 is -16 and refers to the button
    // face.
    if (e->bg < 0) e->flags |= e->bg == COLOR_TRANSPARENT ? COLOR_FLAG_TRANSPARENT : COLOR_FLAG_SYS_BG;
  }
  // The field counts even when empty: a line ending in a comma after the background sets the flags
  // to 0, and negative colours are then taken as plain values.
  if (n >= 4) e->flags = dec_field(fields[3]);
  return true;
}

}  // namespace

COLOR_TABLE_SERVICES color_table_services_set(const COLOR_TABLE_SERVICES& services) {
  return std::exchange(g_hooks, services);
}

const COLOR_TABLE_SERVICES& color_table_services() { return g_hooks; }

COLOR_TABLE_WINDOW_SERVICES color_table_window_services_set(const COLOR_TABLE_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}

const COLOR_TABLE_WINDOW_SERVICES& color_table_window_services() { return g_window; }

void sys_colors_reload() {
  CS_GUARD guard(&g_color_lock);
  // The guard takes the lock only through enter, so outside server mode the fill runs unlocked.
  // Pens made from the old colours are not rebuilt here.
  if (section_server_mode()) guard.enter();
  builtin_fill();
}

// ---- lookups ----

const COLOR_ENTRY* COLOR_TABLE::entry(int32_t number) const {
  // The pointer goes into the entries vector and is void once a load, free or append changes that
  // vector.
  return number >= 1 && number <= count() ? &entries[static_cast<size_t>(number - 1)] : nullptr;
}

int32_t COLOR_TABLE::fg(int32_t number) const {
  // An entry comes before the built-in range. Number 32774 without an entry is built-in 32774 -
  // 32765 = 9, the window text.
  if (const COLOR_ENTRY* e = entry(number)) return entry_fg(*e);
  if (number >= COLOR_BUILTIN_FIRST && number <= COLOR_BUILTIN_LAST)
    return builtin_fg(number - (COLOR_BUILTIN_FIRST - 1));
  if (const COLOR_ENTRY* e = entry(default_number(owner))) return entry_fg(*e);
  return builtin_fg(COLOR_SYS_WINDOW_TEXT);
}

int32_t COLOR_TABLE::bg(int32_t number) const {
  if (const COLOR_ENTRY* e = entry(number)) return entry_bg(*e);
  if (number >= COLOR_BUILTIN_FIRST && number <= COLOR_BUILTIN_LAST)
    return builtin_bg(number - (COLOR_BUILTIN_FIRST - 1));
  if (const COLOR_ENTRY* e = entry(default_number(owner))) return entry_bg(*e);
  return builtin_bg(COLOR_SYS_BUTTON_FACE);
}

int32_t COLOR_TABLE::bg_value(int32_t number) const {
  // Only the entry named by the number itself is read past its transparency; a default entry
  // reached through bg still gives -1000 when transparent.
  if (const COLOR_ENTRY* e = entry(number)) return entry_bg_value(*e);
  return bg(number);
}

int color_is_transparent(const COLOR_TABLE* table, int32_t number) {
  if (!table) return 0;
  if (const COLOR_ENTRY* e = table->entry(number)) return (e->flags & COLOR_FLAG_TRANSPARENT) ? 1 : 0;
  return table->bg(number) == COLOR_TRANSPARENT ? 1 : 0;
}

int32_t COLOR_TABLE::find_fg(int32_t value) const {
  // Compares stored values without resolving them, so -9 finds a window text entry while that
  // colour's current RGB value does not.
  for (int32_t i = 0; i < count(); ++i)
    if (entries[static_cast<size_t>(i)].fg == value) return i + 1;
  return 0;
}

// Gives 1 for an empty table too, where entry 1 does not exist.
int32_t COLOR_TABLE::valid_index(int32_t number) const { return entry(number) ? number : 1; }

void COLOR_TABLE::init_entry(COLOR_ENTRY* e, int32_t number) const {
  if (e) init_entry_in(owner, entries.data(), count(), e, number);
}

// ---- file ----

int COLOR_TABLE::load(const char* name) {
  // Takes no lock itself; set_file holds it around the call.
  const bool ok = config_rows_read(owner, name, COLOR_LINE_CAPACITY, &entries,
                                   [this](std::string_view line, int32_t number,
                                          const std::vector<COLOR_ENTRY>& rows, COLOR_ENTRY* e) {
                                     // number - 1 is the size of the new row list, so defaults
                                     // come from rows of this file and not from the table being
                                     // replaced.
                                     init_entry_in(owner, rows.data(), number - 1, e, number);
                                     return parse_line(line, number, e);
                                   });
  return ok ? 1 : 0;
}

int COLOR_TABLE::set_file(const char* name) {
  // Copied first, so name may be this table's own file_name(), and null becomes an empty name.
  const std::string wanted(name ? name : "");
  int ok;
  {
    CS_GUARD guard(&g_color_lock);
    if (section_server_mode()) guard.enter();
    if (!g_builtin_filled.load(std::memory_order_acquire)) builtin_fill();
    ok = load(wanted.c_str());
    if (ok) file = wanted;
  }
  if (!ok) return 0;
  // Runs after the lock is released, so the callbacks may take their time or reach the lock
  // themselves. The pen hook must be installed; the repaint hook may be null.
  g_hooks.pens_rebuild(this);
  if (g_window.frame_repaint) g_window.frame_repaint(this);
  return 1;
}

int COLOR_TABLE::save(const char* name) const {
  CONFIG_TEXT_OUT out(name, COLOR_WORK_FILE);
  // The longest line is 30 + 1 + 8 + 1 + 8 + 1 + 11 = 60 characters, within both this buffer and
  // the 61 the load reads.
  char line[COLOR_NAME_LEN + 48];
  for (size_t i = 0; i < entries.size(); ++i) {
    const COLOR_ENTRY& e = entries[i];
    const int n = std::snprintf(line, sizeof line, "%.30s,%08" PRIX32 ",%08" PRIX32 ",%" PRId32, e.name,
                                static_cast<uint32_t>(e.fg), static_cast<uint32_t>(e.bg), e.flags);
    // Only what the load reads back is written (a comma in a name would
    // move the colours into other fields).
    COLOR_ENTRY back = e;
    const std::string_view text(line, static_cast<size_t>(n));
    if (!config_line_fits(text, COLOR_LINE_CAPACITY) || !parse_line(text, static_cast<int32_t>(i + 1), &back) ||
        std::strncmp(back.name, e.name, sizeof e.name) != 0 || back.fg != e.fg || back.bg != e.bg ||
        back.flags != e.flags) {
      out.refuse("a colour that would not read back");
      break;
    }
    out.line(line, n);
  }
  return out.commit();
}

void COLOR_TABLE::free() {
  // The pens go first, while the entries they were made from still exist. Swapping with empty
  // objects also gives back the memory, which clear would keep.
  g_hooks.pens_drop(this);
  std::vector<COLOR_ENTRY>().swap(entries);
  std::string().swap(file);
}
