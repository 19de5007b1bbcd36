/*
 * Keeps a context's numbered fonts: reads them from comma-separated lines, answers lookups by
 * number and writes them back. Each line read goes through init_entry_in and then parse_line, and
 * save runs the same parser over its own output before accepting a line. Lookups fall back on the
 * record's default font number, then on built-in defaults. After a successful load, set_file hands
 * the table to the drawing and window services; the drawing services must be installed before
 * set_file or free is called, while the window callbacks may be null.
 */
#include "settings/font_table.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/core/critsec.h"
#include "base/core/init_counter.h"
#include "base/hooks/const_access.h"
#include "base/text/local_lib.h"
#include "settings/config_text.h"
#include "settings/env_record.h"
#include "settings/sect_hooks.h"

namespace {

// The library's entry: the default face name, null or empty for none.
using local_default_font_face_fn = const char* (*)();

FONT_TABLE_SERVICES g_hooks;          // the installed services
FONT_TABLE_WINDOW_SERVICES g_window;  // the window system's

// Loading in server mode.
CRITSEC g_font_lock;

// The constant-file text of a reserved entry's fixed name, or 0 (57 to 77
// and above 100 are the user's).
int reserved_text(int32_t n) {
  if (n >= 1 && n <= 10) return 289 + (n - 1);
  if (n >= 11 && n <= 20) return 321;
  // Font 23 takes text 308 + (23 - 21) = 310. A range without an offset shares one text, so fonts
  // 11 to 20 all take 321.
  if (n >= 21 && n <= 33) return 308 + (n - 21);
  if (n >= 34 && n <= 37) return 322 + (n - 34);
  if (n >= 38 && n <= 49) return 321;
  if (n >= 50 && n <= 56) return 301 + (n - 50);
  if (n >= 78 && n <= 80) return 321;
  if (n >= 81 && n <= 83) return 326 + (n - 81);
  if (n >= 84 && n <= 100) return 321;
  return 0;
}

// dest must hold len + 1 bytes. With len 30, a text of 40 characters is cut to 30 and the NUL goes
// to index 30. Bytes after the NUL keep their old content.
void text_set(char* dest, int32_t len, std::string_view text) {
  const size_t n = text.size() < static_cast<size_t>(len) ? text.size() : static_cast<size_t>(len);
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
}

// Without a record the result is 0, which no entry has, so callers go on to the built-in default
// font.
int32_t default_number(GCTX* owner) {
  const ENV_RECORD* env = config_env(owner);
  return env ? env->k.default_font : 0;
}

// Builds the entry from the first n rows, which need not be the table's own: during a load they
// are the rows of the file being read.
void init_entry_in(GCTX* owner, const FONT_ENTRY* rows, int32_t n, FONT_ENTRY* e, int32_t number) {
  std::memset(e, 0, sizeof *e);
  text_set(e->name, FONT_NAME_LEN, "Unknown Font");
  const int32_t d = default_number(owner);
  // The test against number keeps an entry from copying itself or a later one. With default font
  // 3, entry 5 copies rows[2], while entries 1 to 3 get the default face and size.
  if (d >= 1 && d <= n && d < number) {
    const FONT_ENTRY& src = rows[d - 1];
    std::memcpy(e->face, src.face, sizeof e->face);
    e->size = src.size;
    e->charset = src.charset;
    e->escapement = src.escapement;
    e->style = src.style;
  } else {
    text_set(e->face, FONT_FACE_LEN, font_default_face());
    e->size = FONT_DEFAULT_SIZE;
  }
  if (const int t = reserved_text(number)) {
    char text[FONT_NAME_LEN];
    const int len = const_text_get(t, text, FONT_NAME_LEN);
    // A length of 0 or less gives an empty name, which then replaces "Unknown Font".
    text_set(e->name, FONT_NAME_LEN, std::string_view(text, static_cast<size_t>(len > 0 ? len : 0)));
  }
}

// A decimal number: blanks, a sign, the digits up to the first other
// character; none reads as 0.
int32_t dec_field(std::string_view f) {
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  bool minus = false;
  if (i < f.size() && (f[i] == '-' || f[i] == '+')) minus = f[i++] == '-';
  // Unsigned arithmetic makes an overlong number wrap instead of overflowing a signed value. "
  // -12x" gives 12 here and returns -12.
  uint32_t v = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i) v = v * 10u + static_cast<uint32_t>(f[i] - '0');
  return static_cast<int32_t>(minus ? 0u - v : v);
}

// One line of the file over an entry filled by init_entry (its style
// cleared); false for a line with fewer than four commas.
bool parse_line(std::string_view line, int32_t number, FONT_ENTRY* e) {
  // Empty fields are kept, so "a,b,,," has five fields and passes, with size, charset and
  // escapement read as 0.
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(line.substr(start));
      break;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  if (fields.size() < 5) return false;
  if (!reserved_text(number)) text_set(e->name, FONT_NAME_LEN, fields[0]);
  text_set(e->face, FONT_FACE_LEN, fields[1]);
  e->size = dec_field(fields[2]);
  // Only the low 8 bits are kept: 256 in the file becomes character set 0.
  e->charset = static_cast<uint8_t>(dec_field(fields[3]));
  e->escapement = dec_field(fields[4]);
  // The entry may arrive with styles copied from the default font; without this reset they would
  // stay on a line that names no style.
  e->style = 0;
  for (size_t i = 5; i < fields.size(); ++i) {
    if (fields[i].empty()) continue;
    switch (fields[i][0]) {
      case 'B': e->style |= FONT_STYLE_BOLD; break;
      case 'I': e->style |= FONT_STYLE_ITALIC; break;
      case 'S': e->style |= FONT_STYLE_STRIKE; break;
      case 'U': e->style |= FONT_STYLE_UNDERLINE; break;
      default: break;
    }
  }
  return true;
}

}  // namespace

FONT_TABLE_SERVICES font_table_services_set(const FONT_TABLE_SERVICES& services) {
  return std::exchange(g_hooks, services);
}

const FONT_TABLE_SERVICES& font_table_services() { return g_hooks; }

FONT_TABLE_WINDOW_SERVICES font_table_window_services_set(const FONT_TABLE_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}

const FONT_TABLE_WINDOW_SERVICES& font_table_window_services() { return g_window; }

const char* font_default_face() {
  if (auto fn = local_entry_as<local_default_font_face_fn>(LOCAL_DEFAULT_FONT_FACE)) {
    const char* face = fn();
    if (face && *face) return face;
  }
  return FONT_DEFAULT_FACE;
}

// ---- lookups ----

const FONT_ENTRY* FONT_TABLE::entry(int32_t number) const {
  // The pointer leads into entries, so it must not be kept across a successful load or a free. The
  // text returned by face() has the same limit when it comes from an entry.
  return number >= 1 && number <= count() ? &entries[static_cast<size_t>(number - 1)] : nullptr;
}

namespace {

// The entry a lookup uses: the number's, else the "DefaultFont" entry, else null.
const FONT_ENTRY* used_entry(const FONT_TABLE& t, int32_t number) {
  const FONT_ENTRY* e = t.entry(number);
  return e ? e : t.entry(default_number(t.owner));
}

}  // namespace

const char* FONT_TABLE::face(int32_t number) const {
  const FONT_ENTRY* e = used_entry(*this, number);
  return e ? e->face : font_default_face();
}
int32_t FONT_TABLE::size(int32_t number) const {
  const FONT_ENTRY* e = used_entry(*this, number);
  return e ? e->size : FONT_DEFAULT_SIZE;
}
int32_t FONT_TABLE::style(int32_t number) const {
  const FONT_ENTRY* e = used_entry(*this, number);
  return e ? e->style : 0;
}
uint8_t FONT_TABLE::charset(int32_t number) const {
  const FONT_ENTRY* e = used_entry(*this, number);
  return e ? e->charset : 0;
}
int32_t FONT_TABLE::escapement(int32_t number) const {
  const FONT_ENTRY* e = used_entry(*this, number);
  return e ? e->escapement : 0;
}

int FONT_TABLE::is_oem(int32_t number) const { return charset(number) == FONT_CHARSET_OEM ? 1 : 0; }

void FONT_TABLE::face_name(int32_t number, char* out, int32_t room) const {
  const FONT_ENTRY* e = entry(number);
  if (!e || !out || room <= 0) return;
  text_set(out, room - 1, e->face);
}

int32_t FONT_TABLE::find(const char* face, int32_t size, int bold, int italic, int underline, int strike,
                         int32_t escapement) const {
  if (!face || !*face || size == 0) return 0;
  const int32_t style = (bold ? FONT_STYLE_BOLD : 0) | (italic ? FONT_STYLE_ITALIC : 0) |
                        (strike ? FONT_STYLE_STRIKE : 0) | (underline ? FONT_STYLE_UNDERLINE : 0);
  for (int32_t i = 0; i < count(); ++i) {
    const FONT_ENTRY& e = entries[static_cast<size_t>(i)];
    // The styles must match as a whole, so a bold italic entry is not found when only bold is
    // asked for. The character set is not compared: of two entries differing only there, the lower
    // number is returned.
    if (e.size == size && e.escapement == escapement && e.style == style && std::strcmp(e.face, face) == 0)
      return i + 1;
  }
  return 0;
}

// An empty table also gives 1, although entry(1) is null then.
int32_t FONT_TABLE::valid_index(int32_t number) const { return entry(number) ? number : 1; }

void FONT_TABLE::init_entry(FONT_ENTRY* e, int32_t number) const {
  if (e) init_entry_in(owner, entries.data(), count(), e, number);
}

// ---- file ----

namespace {
// The texts are compared only up to their NUL because text_set leaves old bytes behind it;
// comparing whole structures would report differences that do not matter.
bool same_entry(const FONT_ENTRY& a, const FONT_ENTRY& b) {
  return std::strncmp(a.name, b.name, sizeof a.name) == 0 && std::strncmp(a.face, b.face, sizeof a.face) == 0 &&
         a.size == b.size && a.style == b.style && a.charset == b.charset && a.escapement == b.escapement;
}
}  // namespace

int FONT_TABLE::load(const char* name) {
  const bool ok = config_rows_read(owner, name, FONT_LINE_CAPACITY, &entries,
                                   [this](std::string_view line, int32_t number,
                                          const std::vector<FONT_ENTRY>& rows, FONT_ENTRY* e) {
                                     // Defaults come from the number - 1 rows before this one, not
                                     // from entries, which still holds the previous table. Once
                                     // parse_line succeeds, it has replaced all of these values
                                     // except a reserved name.
                                     init_entry_in(owner, rows.data(), number - 1, e, number);
                                     return parse_line(line, number, e);
                                   });
  return ok ? 1 : 0;
}

int FONT_TABLE::set_file(const char* name) {
  // The copy turns a null name into an empty one and stays valid if the caller passes file_name(),
  // whose text belongs to file.
  const std::string wanted(name ? name : "");
  int ok;
  {
    // The guard covers the change of entries and file together. Its block ends before the services
    // below are called, so they run outside this lock.
    CS_GUARD guard(&g_font_lock);
    if (section_server_mode()) guard.enter();
    ok = load(wanted.c_str());
    if (ok) file = wanted;
  }
  if (!ok) return 0;
  // Called without a null test, unlike the two window callbacks after it, so the drawing services
  // must already be in place.
  g_hooks.cache_rebuild(this);
  if (g_window.frames_refresh) g_window.frames_refresh(this);
  if (g_window.menus_rebuild) g_window.menus_rebuild(this);
  return 1;
}

int FONT_TABLE::save(const char* name) const {
  CONFIG_TEXT_OUT out(name, FONT_WORK_FILE);
  std::string line;
  char numbers[48];
  for (const FONT_ENTRY& e : entries) {
    // strnlen bounds the read even if the array is filled to its last byte without a NUL.
    line.assign(e.name, strnlen(e.name, sizeof e.name));
    line += ',';
    line.append(e.face, strnlen(e.face, sizeof e.face));
    std::snprintf(numbers, sizeof numbers, ",%" PRId32 ",%u,%" PRId32, e.size, static_cast<unsigned>(e.charset),
                  e.escapement);
    line += numbers;
    if (e.style & FONT_STYLE_BOLD) line += ",Bold";
    if (e.style & FONT_STYLE_ITALIC) line += ",Italic";
    if (e.style & FONT_STYLE_STRIKE) line += ",Strike";
    if (e.style & FONT_STYLE_UNDERLINE) line += ",Underline";
    // Only what the load reads back is written (a comma in a name or face
    // would move the numbers into other fields).
    FONT_ENTRY back = e;
    // The number comes from the entry's position in the vector, so e has to stay a reference; the
    // address of a copy would give nonsense.
    const int32_t number = static_cast<int32_t>(&e - entries.data()) + 1;
    // A face "Arial,Narrow" reads back as "Arial" with "Narrow" as its size, 0, and is refused. A
    // style bit outside the four written words is refused too. For a reserved number parse_line
    // skips the name, and back still has the one copied from e.
    if (!config_line_fits(line, FONT_LINE_CAPACITY) || !parse_line(line, number, &back) || !same_entry(back, e)) {
      out.refuse("a font that would not read back");
      break;
    }
    out.line(line);
  }
  return out.commit();
}

void FONT_TABLE::free() {
  // The drawing layer is told first, while the entries its fonts were made from still exist.
  g_hooks.fonts_drop(this);
  // Swapping with a temporary gives the memory back, which clear() need not do. The owner stays,
  // so the table can be loaded again.
  std::vector<FONT_ENTRY>().swap(entries);
  std::string().swap(file);
}
