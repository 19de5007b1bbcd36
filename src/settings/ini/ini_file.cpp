#include "settings/ini/ini_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/core/critsec.h"
#include "base/core/fatal.h"
#include "base/core/fixed_text.h"
#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/hooks/flwmtr.h"
#include "base/sys/file_path.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
#include "base/text/secret_fields.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/loggw.h"
#include "settings/lognames.h"

namespace {

constexpr int32_t kPhysicalMax = 1024;  // characters of a physical line read
constexpr int32_t kPieceMax = 75;       // characters of a written piece
constexpr int32_t kCutLook = 9;         // blanks looked for before a cut
constexpr int kResidentSetting = 54;

INI_SERVICES g_services;
INI_LINES g_file;
INI_LINES g_override;
// The file lines as the last user left them: what reads find while no user
// holds the file open (until an open reads the file again).
INI_LINES g_kept;
std::atomic<bool> g_loaded{false};  // the file lines are the file's, as read
std::atomic<int> g_pending{0};
bool g_cmdline_done = false;
char* g_name_owned = nullptr;
const char* g_name = nullptr;
INIT_COUNTER g_users;
CRITSEC g_lock;  // the INI lock; recursive, so the calls below take it even where callers hold it

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Length without trailing blanks (spaces and tabs, as in the file's lines).
int32_t blank_trimmed(const char* s, int32_t n) {
  while (n > 0 && is_blank(s[n - 1])) --n;
  return n;
}
int32_t blank_trimmed(const char* s) { return blank_trimmed(s, static_cast<int32_t>(std::strlen(s))); }

bool resident() { return env_setting_int(kResidentSetting) != 0; }

// The lines a read finds (under the INI lock): the file lines while they are
// loaded or hold lines written before any open, else the kept ones.
INI_LINES* file_view() { return g_loaded || g_file.count > 0 ? &g_file : &g_kept; }

void svc_message(int n, const char* t) { g_services.message(n, t); }

INI_TEST_POINTS g_points;

void open_delay(int32_t ms) {
  if (g_points.delay)
    g_points.delay(ms);
  else
    plat::sleep_ms(ms);
}

}  // namespace

// ---- The index ----------------------------------------------------------------
//
// The lines fall into blocks: the lines before the first header, then one
// block per line that begins with "[" (a section runs to the next such
// line). A hash table finds the first block of each section name, and each
// block has a table of its keys (the text before a line's first "=",
// trailing blanks removed), built when the block is first asked, that finds
// the first line of each key. Names are hashed through the engine's case
// fold; the index keeps the fold it was built with and starts again when
// the fold changes. Block starts follow every insertion and removal; a
// header that comes or goes anywhere but at the end makes the index build
// again on its next use.

struct INI_INDEX {
  struct SLOT {
    uint32_t hash = 0;  // 0: empty
    int32_t length = 0;
    const char* text = nullptr;  // the name, inside its line
    int32_t block = 0;           // sections: the block
  };
  // An open-addressing table (power-of-two size, at most half full) of
  // names: the first one put in wins.
  struct TABLE {
    std::vector<SLOT> slots;
    int32_t used = 0;
    void clear() {
      slots.clear();
      used = 0;
    }
    const SLOT* find(uint32_t hash, const char* text, int32_t length) const;
    void put_first(uint32_t hash, const char* text, int32_t length, int32_t block);
  };
  struct BLOCK {
    int32_t start = 0;  // the header's line (the first line for block 0)
    bool keys_built = false;
    TABLE keys;
  };

  bool built = false;
  bool usable = true;  // false: the fold makes names hard to hash, scan lines
  unsigned char fold[256] = {};
  std::vector<BLOCK> blocks;
  TABLE sections;
};

namespace {

using SLOT = INI_INDEX::SLOT;
using BLOCK = INI_INDEX::BLOCK;

uint32_t name_hash(const char* text, int32_t length, const unsigned char* fold) {
  uint32_t h = 2166136261u;
  for (int32_t i = 0; i < length; ++i) h = (h ^ fold[static_cast<unsigned char>(text[i])]) * 16777619u;
  return h ? h : 1;
}

}  // namespace

const INI_INDEX::SLOT* INI_INDEX::TABLE::find(uint32_t hash, const char* text, int32_t length) const {
  if (slots.empty()) return nullptr;
  const size_t mask = slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const SLOT& s = slots[i];
    if (s.hash == 0) return nullptr;
    if (s.hash == hash && text_same_nocase(s.text, s.length, text, length)) return &s;
  }
}

void INI_INDEX::TABLE::put_first(uint32_t hash, const char* text, int32_t length, int32_t block) {
  if (static_cast<size_t>(used + 1) * 2 > slots.size()) {
    std::vector<SLOT> old;
    old.swap(slots);
    slots.assign(old.empty() ? 16 : old.size() * 2, SLOT{});
    used = 0;
    for (const SLOT& s : old)
      if (s.hash) put_first(s.hash, s.text, s.length, s.block);
  }
  const size_t mask = slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    SLOT& s = slots[i];
    if (s.hash == 0) {
      s = SLOT{hash, length, text, block};
      ++used;
      return;
    }
    if (s.hash == hash && text_same_nocase(s.text, s.length, text, length)) return;
  }
}

namespace {

// The name of a header line ("[" name "]"): its length, -1 without "]".
int32_t header_name(const char* line) {
  const char* close = std::strchr(line + 1, ']');
  return close ? static_cast<int32_t>(close - line - 1) : -1;
}

// The key of an entry line: its length, 0 when the line has none.
int32_t line_key(const char* line) {
  const char* eq = std::strchr(line, '=');
  if (!eq || eq == line) return 0;
  return blank_trimmed(line, static_cast<int32_t>(eq - line));
}

// Whether the fold keeps "]", "=" and the blanks apart from every other
// character, as hashing names cut at them needs.
bool fold_usable(const unsigned char* fold) {
  for (int c = 0; c < 256; ++c) {
    for (unsigned char special : {']', '=', ' ', '\t'}) {
      if (c != special && fold[c] == fold[special]) return false;
    }
  }
  return true;
}

void index_build(INI_LINES* l) {
  INI_INDEX* x = l->index;
  x->built = true;
  std::memcpy(x->fold, case_table_upper(), sizeof x->fold);
  x->usable = fold_usable(x->fold);
  x->blocks.clear();
  x->sections.clear();
  x->blocks.emplace_back();
  for (int32_t i = 0; i < l->count; ++i) {
    const char* line = l->lines[i];
    if (line[0] != '[') continue;
    x->blocks.emplace_back().start = i;
    const int32_t n = header_name(line);
    if (n >= 0)
      x->sections.put_first(name_hash(line + 1, n, x->fold), line + 1, n, static_cast<int32_t>(x->blocks.size() - 1));
  }
}

// The index of the lines, up to date; null when names must be found by
// scanning the lines.
INI_INDEX* index_of(INI_LINES* l) {
  if (!l->index) l->index = new INI_INDEX;
  INI_INDEX* x = l->index;
  if (!x->built || std::memcmp(x->fold, case_table_upper(), sizeof x->fold) != 0) index_build(l);
  return x->usable ? x : nullptr;
}

int32_t block_end(const INI_INDEX* x, const INI_LINES* l, size_t b) {
  return b + 1 < x->blocks.size() ? x->blocks[b + 1].start : l->count;
}

// The last block whose start is below (or, with at set, at) the position.
size_t block_before(const INI_INDEX* x, int32_t position, bool at) {
  size_t lo = 0, hi = x->blocks.size();  // the answer is in [lo, hi)
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    const int32_t s = x->blocks[mid].start;
    if (s < position || (at && s == position))
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

const INI_INDEX::TABLE& block_keys(INI_INDEX* x, const INI_LINES* l, size_t b) {
  BLOCK& block = x->blocks[b];
  if (!block.keys_built) {
    block.keys.clear();
    block.keys_built = true;
    const int32_t end = block_end(x, l, b);
    for (int32_t i = block.start + 1; i < end; ++i) {
      const char* line = l->lines[i];
      const int32_t n = line_key(line);
      if (n > 0) block.keys.put_first(name_hash(line, n, x->fold), line, n, 0);
    }
  }
  return block.keys;
}

// A line comes or goes at the position: the block starts behind it move.
void index_line_changed(INI_LINES* l, int32_t position, const char* line, int delta) {
  INI_INDEX* x = l->index;
  if (!x || !x->built) return;
  if (line[0] == '[') {
    if (delta > 0 && position == l->count - 1) {  // a header added at the end
      x->blocks.emplace_back().start = position;
      const int32_t n = header_name(line);
      if (n >= 0)
        x->sections.put_first(name_hash(line + 1, n, x->fold), line + 1, n,
                              static_cast<int32_t>(x->blocks.size() - 1));
    } else {
      x->built = false;
    }
    return;
  }
  const size_t b = block_before(x, position, delta < 0);
  x->blocks[b].keys_built = false;
  for (size_t i = b + 1; i < x->blocks.size(); ++i) x->blocks[i].start += delta;
}

// ---- lines of a section ----

// The header line of a section, or -1.
int32_t section_find(INI_LINES* l, const char* section, int32_t n, size_t* block) {
  if (l->count == 0) return -1;
  INI_INDEX* x = std::memchr(section, ']', static_cast<size_t>(n)) ? nullptr : index_of(l);
  if (x) {
    const SLOT* s = x->sections.find(name_hash(section, n, x->fold), section, n);
    if (!s) return -1;
    *block = static_cast<size_t>(s->block);
    return x->blocks[*block].start;
  }
  for (int32_t i = 0; i < l->count; ++i) {
    const char* line = l->lines[i];
    if (line[0] != '[') continue;
    if (static_cast<int32_t>(std::strlen(line)) < n + 2) continue;
    if (text_same_nocase(line + 1, n, section, n) && line[1 + n] == ']') {
      *block = SIZE_MAX;
      return i;
    }
  }
  return -1;
}

// The line after the section's last line.
int32_t section_end(INI_LINES* l, int32_t header, size_t block) {
  if (block != SIZE_MAX && l->index && l->index->built) return block_end(l->index, l, block);
  int32_t i = header + 1;
  while (i < l->count && l->lines[i][0] != '[') ++i;
  return i;
}

// The value of an entry line whose key (from the first column) is the asked
// key, or null.
const char* key_value(const char* line, const char* key, int32_t klen) {
  if (klen <= 0) return nullptr;
  if (static_cast<int32_t>(strnlen(line, static_cast<size_t>(klen))) < klen) return nullptr;
  if (!text_same_nocase(line, klen, key, klen)) return nullptr;
  const char* p = line + klen;
  while (is_blank(*p)) ++p;
  if (*p != '=') return nullptr;
  ++p;
  while (is_blank(*p)) ++p;
  return p;
}

// The line of a key (klen characters) within a section, or -1; the value
// through *value. With position clear the line's position is not needed
// and 0 stands for "found".
int32_t key_find(INI_LINES* l, const char* section, const char* key, int32_t klen, const char** value,
                 bool position = true) {
  if (klen <= 0) return -1;
  size_t block;
  const int32_t h = section_find(l, section, blank_trimmed(section), &block);
  if (h < 0) return -1;
  const int32_t end = section_end(l, h, block);
  INI_INDEX* x = l->index;
  if (block != SIZE_MAX && x && x->built && !std::memchr(key, '=', static_cast<size_t>(klen))) {
    const SLOT* s = block_keys(x, l, block).find(name_hash(key, klen, x->fold), key, klen);
    const char* v = s ? key_value(s->text, key, klen) : nullptr;
    if (!v) return -1;
    if (value) *value = v;
    if (!position) return 0;
    for (int32_t i = h + 1; i < end; ++i)
      if (l->lines[i] == s->text) return i;
    return -1;
  }
  for (int32_t i = h + 1; i < end; ++i) {
    const char* v = key_value(l->lines[i], key, klen);
    if (v) {
      if (value) *value = v;
      return i;
    }
  }
  return -1;
}

int32_t key_find(INI_LINES* l, const char* section, const char* key, const char** value) {
  return key_find(l, section, key, blank_trimmed(key), value);
}

// ---- the line array ----

void lines_put(INI_LINES* l, int32_t position, char* owned) {
  mem_array_room(l->lines, l->count + 1);
  std::memmove(l->lines + position + 1, l->lines + position,
               static_cast<size_t>(l->count - position) * sizeof(char*));
  l->lines[position] = owned;
  ++l->count;
  ++l->generation;
  index_line_changed(l, position, owned, +1);
}

char* line_make(const char* key, const char* value, int32_t length) {
  const int32_t klen = blank_trimmed(key);
  const int32_t n = klen + 3 + length;
  char* s = static_cast<char*>(mem_zalloc(n + 1));
  std::memcpy(s, key, static_cast<size_t>(klen));
  std::memcpy(s + klen, " = ", 3);
  if (length > 0) std::memcpy(s + klen + 3, value, static_cast<size_t>(length));
  s[n] = '\0';
  return s;
}

// Removes a key's line (lines in memory are already joined: its
// continuations are part of it); the position where it stood, or -1.
int32_t key_remove(INI_LINES* l, const char* section, const char* key) {
  const int32_t i = key_find(l, section, key, nullptr);
  if (i >= 0) ini_lines_remove(l, i);
  return i;
}

void lines_write(INI_LINES* l, const char* section, const char* key, const char* value, int32_t length) {
  int32_t pos = key_remove(l, section, key);
  if (length <= 0) return;
  char* line = line_make(key, value, length);
  if (pos < 0) {
    size_t block;
    const int32_t sn = blank_trimmed(section);
    const int32_t h = section_find(l, section, sn, &block);
    if (h < 0) {
      if (l->count > 0 && l->lines[l->count - 1][0] != '\0') ini_lines_insert(l, l->count, "", 0);
      std::string header(1, '[');
      header.append(section, static_cast<size_t>(sn)).push_back(']');
      ini_lines_insert(l, l->count, header.data(), static_cast<int32_t>(header.size()));
      pos = l->count;
    } else {
      pos = section_end(l, h, block);
      while (pos > h + 1 && l->lines[pos - 1][0] == '\0') --pos;
    }
  }
  lines_put(l, pos, line);
}

// The pieces of a logical line as written: text and whether a "+" follows.
// A line that ends in "+" gets a second "+" and an empty line after it, so
// that reading joins the empty line to it and takes off one "+": it reads
// back as it was instead of swallowing the line behind it.
template <class F>
void line_pieces(const char* s, F f) {
  const int32_t len = blank_trimmed(s);
  int32_t pos = 0;
  while (len - pos > kPieceMax) {
    int32_t piece = kPieceMax;
    for (int32_t j = kPieceMax - 2; j >= kPieceMax - 1 - kCutLook; --j) {
      if (s[pos + j] == ' ') {
        piece = j + 1;
        break;
      }
    }
    if (dbcs_is_trail(s, pos + piece)) --piece;
    if (piece <= 0) piece = kPieceMax;
    f(s + pos, piece, true);
    pos += piece;
  }
  if (len > 0 && s[len - 1] == '+') {
    f(s + pos, len - pos, true);
    f(s + len, 0, false);
  } else {
    f(s + pos, len - pos, false);
  }
}

int write_all(int fd, const char* data, int64_t n) { return ini_work_write(fd, data, n) == n ? 0 : -1; }

int flush_error_code() {
  switch (plat::last_file_error()) {
    case plat::file_error::not_found: return 3;
    case plat::file_error::no_space: return FILE_ERR_WRITE;
    default: return FILE_ERR_CREATE;
  }
}

// Whether a text (n characters) holds CR or LF.
bool has_break(const char* text, size_t n) {
  return text && (std::memchr(text, '\r', n) || std::memchr(text, '\n', n));
}

// The length of a text up to its first CR or LF, for showing it in a line.
int shown_length(const char* text) { return text ? static_cast<int>(std::strcspn(text, "\r\n")) : 0; }

// Lines read from a file live in the lines' one text block; lines added
// later are blocks of their own.
bool own_block(const INI_LINES* l, const char* line) {
  return !l->text || line < l->text || line >= l->text + mem_block_len(l->text);
}

}  // namespace

// ---- INI_LINES ----

void ini_lines_free(INI_LINES* lines) {
  for (int32_t i = 0; i < lines->count; ++i)
    if (own_block(lines, lines->lines[i])) mem_release(lines->lines[i]);
  if (lines->lines) mem_release(lines->lines);
  if (lines->text) mem_release(lines->text);
  lines->lines = nullptr;
  lines->text = nullptr;
  lines->count = 0;
  ++lines->generation;
  delete lines->index;
  lines->index = nullptr;
}

void ini_lines_insert(INI_LINES* lines, int32_t position, const char* text, int32_t n) {
  if (position < 0 || position > lines->count) return;
  lines_put(lines, position, str_ndup(n, text));
}

void ini_lines_remove(INI_LINES* lines, int32_t position) {
  if (position < 0 || position >= lines->count) return;
  char* gone = lines->lines[position];
  std::memmove(lines->lines + position, lines->lines + position + 1,
               static_cast<size_t>(lines->count - position - 1) * sizeof(char*));
  --lines->count;
  ++lines->generation;
  index_line_changed(lines, position, gone, -1);
  if (own_block(lines, gone)) mem_release(gone);
}

namespace {

// Makes a memory block of a file's bytes (length of them, and one byte more)
// the lines' text block and parses it in place: a logical line is never
// longer than its physical lines, and each line end makes room for a NUL.
void lines_adopt(INI_LINES* lines, char* block, int64_t length) {
  ini_lines_free(lines);
  lines->text = block;
  char* out = block;
  char* line = out;
  bool joining = false;
  auto add = [&] {
    *out++ = '\0';
    mem_array_room(lines->lines, lines->count + 1);
    lines->lines[lines->count++] = line;
    line = out;
  };
  const char* data = block;
  int64_t i = 0;
  while (i < length) {
    const int64_t start = i;
    const auto rest = static_cast<size_t>(length - i);
    const char* end = static_cast<const char*>(std::memchr(data + i, '\n', rest));
    const char* cr = static_cast<const char*>(std::memchr(data + i, '\r', end ? static_cast<size_t>(end - data - i) : rest));
    if (cr) end = cr;
    i = end ? end - data : length;
    int64_t n = i - start;
    if (n > kPhysicalMax) n = kPhysicalMax;
    if (i < length && data[i] == '\r') {
      ++i;
      if (i < length && data[i] == '\n') ++i;
    } else if (i < length) {
      ++i;
    }
    n = blank_trimmed(data + start, static_cast<int32_t>(n));
    const bool cont = n > 0 && data[start + n - 1] == '+';
    const auto take = static_cast<size_t>(cont ? n - 1 : n);
    std::memmove(out, data + start, take);
    out += take;
    joining = cont;
    if (!cont) add();
  }
  if (joining) add();
  ++lines->generation;
}

}  // namespace

void ini_lines_parse(INI_LINES* lines, const char* data, int64_t length) {
  if (length < 0) length = 0;
  // (ini_open reads at most INI_FILE_MAX bytes; the bound keeps the block
  // size in range for any caller.)
  if (length >= INT32_MAX - static_cast<int64_t>(MEM_HEADER_SIZE)) length = INT32_MAX - MEM_HEADER_SIZE - 1;
  char* block = static_cast<char*>(mem_zalloc(static_cast<int32_t>(length) + 1));
  if (length > 0) std::memcpy(block, data, static_cast<size_t>(length));
  lines_adopt(lines, block, length);
}

const INI_LINES* ini_file_lines() { return &g_file; }
const INI_LINES* ini_override_lines() { return &g_override; }

INI_SERVICES ini_services_set(const INI_SERVICES& services) { return std::exchange(g_services, services); }
INI_SERVICES ini_services() { return g_services; }

int64_t ini_work_write(int fd, const void* data, int64_t n) {
  return g_points.write ? g_points.write(fd, data, n) : plat::file_write(fd, data, n);
}

INI_TEST_POINTS ini_test_points_set(const INI_TEST_POINTS& points) { return std::exchange(g_points, points); }

// ---- name ----

const char* ini_file_name() {
  if (!g_name) {
    const char* env = std::getenv(INI_ENV_VARIABLE);
    g_name = env && *env ? env : INI_DEFAULT_NAME;
  }
  return g_name;
}

const char* ini_file_name_get() { return g_name; }

void ini_file_name_free() {
  if (g_name_owned) mem_release(g_name_owned);
  g_name_owned = nullptr;
  g_name = nullptr;
}

void ini_take_file_option(char* text) {
  if (!text) return;
  const auto len = static_cast<int32_t>(std::strlen(text));
  for (int32_t i = 0; i + 5 <= len; ++i) {
    if (!text_same_nocase(text + i, 5, "/INI=", 5)) continue;
    int32_t p = i + 5;
    while (p < len && is_blank(text[p])) ++p;
    int32_t start = p, end;
    if (p < len && text[p] == '"') {
      start = ++p;
      while (p < len && text[p] != '"') ++p;
      end = p;
    } else {
      while (p < len && !is_blank(text[p])) ++p;
      end = p;
    }
    int32_t n = end - start;
    if (n > INI_NAME_MAX) n = INI_NAME_MAX;
    if (n > 0) {
      if (g_name_owned) mem_release(g_name_owned);
      g_name_owned = str_ndup(n, text + start);
      g_name = g_name_owned;
    }
    std::memset(text + i, ' ', static_cast<size_t>(end - i));
    return;
  }
}

static_assert(INI_NAME_MAX + 1 == FILE_NAME_ROOM);
void ini_resolved_path(char* out) { lognames_file_path(ini_file_name(), out); }

// ---- command line ----

void ini_cmdline_settings(int argc, const char* const* argv) {
  if (g_cmdline_done) return;
  g_cmdline_done = true;
  std::string joined;
  for (int i = 0; i < argc; ++i) {
    if (!argv[i]) continue;
    const size_t n = std::strlen(argv[i]) + 1;
    if (joined.size() + n > static_cast<size_t>(INI_SETTINGS_MAX)) {
      // A setting cut in the middle would apply a wrong value: drop it.
      loggw_put(LOGGW_DEFAULT, 0, "command-line settings beyond %d characters ignored", INI_SETTINGS_MAX);
      break;
    }
    joined.append(argv[i]);
    joined.push_back(' ');
  }
  ini_parse_settings(joined.c_str(), 1, 0);
}

void ini_cmdline_reset() { g_cmdline_done = false; }

// ---- open / close / flush ----

INI_READ ini_read_whole(const char* path, int64_t limit, char** block, int64_t* length) {
  *block = nullptr;
  *length = 0;
  const int fd = plat::file_open(path, plat::open_read);
  if (fd < 0) return INI_READ::failed;
  // Room for the size the file has now, and more while it grows.
  int64_t room = 65536;
  if (auto info = plat::file_fstat(fd); info && info->size > 0) room = info->size + 1;
  if (room > limit + 1) room = limit + 1;
  char* data = static_cast<char*>(mem_zalloc(static_cast<int32_t>(room) + 1));
  int64_t used = 0;
  INI_READ result = INI_READ::ok;
  for (;;) {
    if (used == room) {
      if (room > limit) {
        result = INI_READ::too_big;
        break;
      }
      room = room * 2 > limit + 1 ? limit + 1 : room * 2;
      data = static_cast<char*>(mem_block_resize(data, static_cast<int32_t>(room) + 1));
    }
    const int64_t got = plat::file_read(fd, data + used, room - used);
    if (got < 0) result = INI_READ::failed;
    if (got <= 0) break;
    used += got;
  }
  plat::file_close(fd);
  if (result != INI_READ::ok) {
    mem_release(data);
    return result;
  }
  data[used] = '\0';
  *block = data;
  *length = used;
  return result;
}

INI_READ ini_read_whole(const char* path, int64_t limit, std::string* data) {
  char* block;
  int64_t length;
  const INI_READ result = ini_read_whole(path, limit, &block, &length);
  data->clear();
  if (result == INI_READ::ok) {
    data->assign(block, static_cast<size_t>(length));
    mem_release(block);
  }
  return result;
}

namespace {

// The fatal text of an INI file that cannot be read: its path, what failed
// and where the name comes from.
std::string ini_open_failed_text(const char* path, INI_READ r, plat::file_error e) {
  const char* why = r == INI_READ::too_big                ? "larger than 32 MiB"
                    : e == plat::file_error::not_found  ? "no such file"
                    : e == plat::file_error::access     ? "permission denied"
                    : e == plat::file_error::is_dir     ? "a folder"
                                                        : "cannot be read";
  return std::string(INI_OPEN_FAILED_TEXT) + ": " + path + " (" + why +
         "); the INI file is the one \"/INI=\" names, else the one the variable QNENV names, else QUARN.INI";
}

}  // namespace

void ini_open(int log) {
  // The INI lock before the use counter's, as every caller that holds it
  // takes them: the lines change only under it.
  CS_GUARD guard(&g_lock);
  guard.enter();
  if (resident()) {
    g_users.lock();
    if (g_loaded) {
      g_users.unlock();
      return;
    }
  } else {
    // Every open counts one user, whom the matching ini_close counts down,
    // whether the file could be read or not.
    if (g_users.first_use() != 1) {
      // A later user: the lines are there, unless the open of an earlier
      // one failed; then this one reads the file.
      g_users.lock();
      if (g_loaded) {
        g_users.unlock();
        return;
      }
    } else if (g_loaded) {  // kept from a resident period or from a failed write-back
      g_users.unlock();
      return;
    }
  }
  char path[INI_NAME_MAX + 1];
  char* data = nullptr;
  int64_t length = 0;
  for (int attempt = 1;; ++attempt) {
    ini_resolved_path(path);
    const INI_READ r = ini_read_whole(path, INI_FILE_MAX, &data, &length);
    const plat::file_error error = plat::last_file_error();
    if (r == INI_READ::ok) break;
    if (r == INI_READ::too_big)
      loggw_put(LOGGW_DEFAULT, 0, "INI file %s is larger than %lld bytes: not read", path,
                static_cast<long long>(INI_FILE_MAX));
    if (r == INI_READ::too_big || attempt >= INI_OPEN_ATTEMPTS) {
      // Where the fatal exit returns, the caller goes on without lines and
      // nothing of it may be written back; its close counts it down.
      g_users.unlock();
      guard.leave();
      abnormal_termination(ini_open_failed_text(path, r, error).c_str(), 0, 0);
      return;
    }
    open_delay(INI_OPEN_RETRY_MS);
  }
  lines_adopt(&g_file, data, length);
  ini_lines_free(&g_kept);
  g_loaded = true;
  g_users.unlock();
  guard.leave();
  // The activity log's milestone 30 names the file (the monitor may read
  // settings of its own: no lock of this layer is held for it).
  if (log) flwmtr_engine_log(nullptr, 30, ini_file_name(), 0);
}

void ini_close() {
  if (g_pending) ini_flush();
  if (resident()) return;
  CS_GUARD guard(&g_lock);
  guard.enter();
  g_users.lock();
  // A write-back that failed keeps the lines, with their change, for the
  // next open and the next attempt. Otherwise the last user's lines, when
  // they were read from the file, become the kept lines, which reads find
  // until an open reads the file again (lines never read are dropped).
  if (g_users.release(true) == 1 && !(g_pending && g_loaded)) {
    if (g_loaded) {
      ini_lines_free(&g_kept);
      g_kept = g_file;
      const uint32_t generation = g_file.generation + 1;
      g_file = INI_LINES{};
      g_file.generation = generation;
    } else {
      ini_lines_free(&g_file);
    }
    g_loaded = false;
  }
  g_users.unlock();
}

int ini_flush_pending() { return g_pending; }

int ini_flush() {
  CS_GUARD guard(&g_lock);
  guard.enter();
  char path[INI_NAME_MAX + 1];
  if (!g_loaded) {
    // Lines that were never read from the file are not the file: writing
    // them would replace its contents by a few changes.
    ini_resolved_path(path);
    loggw_put(LOGGW_DEFAULT, 0, "INI file %s was not read: its lines are not written back", path);
    ini_write_failed(path);
    return FILE_ERR_OPEN;
  }
  g_pending = 1;
  if (resident()) return 0;
  if (local_language_letter() == 'J') {
    char ro[5];
    if (ini_read("QUARN_ENV", "ReadOnlyIni", ro, 5) > 0 && (ro[0] == 'Y' || ro[0] == 'y')) {
      g_pending = 0;
      return 0;
    }
  }
  ini_resolved_path(path);
  plat::file_replacement work;
  // The file holds credentials: a new file is private to its owner; one
  // that is replaced keeps its owner and mode.
  if (!work.begin(path, FILE_MODE_PRIVATE, plat::existing_target::keep_owner_and_mode)) {
    const int code = flush_error_code();
    ini_write_failed(path);
    return code;
  }
  std::string out;
  for (int32_t i = 0; i < g_file.count; ++i) {
    line_pieces(g_file.lines[i], [&](const char* p, int32_t n, bool more) {
      out.append(p, static_cast<size_t>(n));
      if (more) out.push_back('+');
      out.append("\r\n");
    });
  }
  if (write_all(work.fd(), out.data(), static_cast<int64_t>(out.size())) != 0) {
    work.abort();
    ini_write_failed(path);
    return FILE_ERR_WRITE;
  }
  if (!work.commit()) {
    ini_write_failed(path);
    return FILE_ERR_MOVE;
  }
  g_pending = 0;
  return 0;
}

void ini_lock() { critsec_enter(&g_lock); }
void ini_unlock() { critsec_leave(&g_lock); }

// ---- reading ----

int32_t ini_read(const char* section, const char* key, char* buffer, int32_t length) {
  if (!buffer || length <= 0) return 0;
  std::memset(buffer, ' ', static_cast<size_t>(length));
  if (!section || !key) return 0;
  CS_GUARD guard(&g_lock);
  guard.enter();
  const int32_t klen = blank_trimmed(key);
  const char* value = nullptr;
  if (key_find(&g_override, section, key, klen, &value, false) < 0 &&
      key_find(file_view(), section, key, klen, &value, false) < 0)
    return 0;
  int32_t n = static_cast<int32_t>(strnlen(value, static_cast<size_t>(length)));
  std::memcpy(buffer, value, static_cast<size_t>(n));
  return n;
}

namespace {

// The position of one thread's walk through a section. When the lines
// changed since the last call, the walk finds its place again by the line
// it returned last, or else by the line that was to come next.
struct WALK {
  int phase = 2;  // 0 override lines, 1 file lines, 2 done
  int32_t index = 0;             // the next line to look at
  const char* last = nullptr;    // the line returned last
  const char* coming = nullptr;  // the line at index then (null: the end)
  uint32_t generation = 0;       // of the lines when they were noted
};
thread_local WALK t_walk;

int32_t position_in(const INI_LINES* l, int32_t from, int32_t end, const char* line) {
  for (int32_t i = from; i < end; ++i)
    if (l->lines[i] == line) return i;
  return -1;
}

// The next entry of the walk, or 0 at the end.
int32_t walk_next(const char* section, char* key, int32_t key_room, char* value, int32_t length) {
  if (length > 0) std::memset(value, ' ', static_cast<size_t>(length));
  if (key_room > 0) key[0] = '\0';
  if (!section) return 0;
  CS_GUARD guard(&g_lock);
  guard.enter();
  WALK& w = t_walk;
  while (w.phase < 2) {
    INI_LINES* l = w.phase == 0 ? &g_override : file_view();
    size_t block;
    const int32_t h = section_find(l, section, blank_trimmed(section), &block);
    const int32_t end = h < 0 ? 0 : section_end(l, h, block);
    if (h >= 0 && w.last && w.generation != l->generation) {
      int32_t at = position_in(l, h + 1, end, w.last);
      if (at >= 0)
        w.index = at + 1;
      else if (!w.coming)
        w.index = end;
      else if ((at = position_in(l, h + 1, end, w.coming)) >= 0)
        w.index = at;
    }
    if (h >= 0 && w.index <= h) w.index = h + 1;
    while (h >= 0 && w.index < end) {
      const char* line = l->lines[w.index++];
      const char* p = line;
      while (is_blank(*p)) ++p;
      if (*p == ';' || line[0] == '=') continue;
      const char* eq = std::strchr(line, '=');
      if (!eq) continue;
      const char* v = eq + 1;
      while (is_blank(*v)) ++v;
      if (*v == '\0') continue;
      const int32_t klen = blank_trimmed(line, static_cast<int32_t>(eq - line));
      if (w.phase == 1 && key_find(&g_override, section, line, klen, nullptr, false) >= 0) continue;
      if (key_room > 0) {
        const int32_t kn = klen < key_room - 1 ? klen : key_room - 1;
        std::memcpy(key, line, static_cast<size_t>(kn));
        key[kn] = '\0';
      }
      int32_t n = static_cast<int32_t>(strnlen(v, static_cast<size_t>(length > 0 ? length : 0)));
      if (n > 0) std::memcpy(value, v, static_cast<size_t>(n));
      w.last = line;
      w.coming = w.index < end ? l->lines[w.index] : nullptr;
      w.generation = l->generation;
      return n;
    }
    ++w.phase;
    w.index = 0;
    w.last = w.coming = nullptr;
  }
  return 0;
}

}  // namespace

int32_t ini_section_first(const char* section, char* key, int32_t key_room, char* value, int32_t length) {
  t_walk = WALK{};
  t_walk.phase = 0;
  return walk_next(section, key, key_room, value, length);
}

int32_t ini_section_next(const char* section, char* key, int32_t key_room, char* value, int32_t length) {
  return walk_next(section, key, key_room, value, length);
}

// ---- secrets ----

int ini_secret_field(const char* section, const char* key) { return secret_field(section, key); }

int32_t ini_secret_mask(const char* section, const char* key, char* value, int32_t length) {
  return secret_mask(section, key, value, length);
}

int32_t ini_read_masked(const char* section, const char* key, char* buffer, int32_t length) {
  const int32_t n = ini_read(section, key, buffer, length);
  const int32_t m = ini_secret_mask(section, key, buffer, n);
  if (m < n) std::memset(buffer + m, ' ', static_cast<size_t>(n - m));
  return m;
}

// ---- changing ----

namespace {

// Whether the reader would take a line written with this key for something
// else: a section header ("["), a comment (";"), a key cut at an "=" or one
// that does not start in the first column.
bool key_unreadable(const char* key) {
  if (!key) return false;
  return key[0] == '[' || key[0] == ';' || is_blank(key[0]) || std::strchr(key, '=') != nullptr;
}

}  // namespace

int ini_write_refused(const char* section, const char* key, const char* value, int32_t length) {
  const bool value_breaks = value && length > 0 && has_break(value, static_cast<size_t>(length));
  if (!value_breaks && !has_break(section, section ? std::strlen(section) : 0) &&
      !has_break(key, key ? std::strlen(key) : 0)) {
    if (!key_unreadable(key) && !(section && std::strchr(section, ']'))) return 0;
    loggw_put(LOGGW_DEFAULT, 0, "INI: [%.*s] %.*s not written: the file would not read it back as that key",
              shown_length(section), section ? section : "", shown_length(key), key ? key : "");
    return 1;
  }
  // The value may be a credential: only where the write was meant is shown.
  loggw_put(LOGGW_DEFAULT, 0, "INI: [%.*s] %.*s not written: a line break in its section, key or value",
            shown_length(section), section ? section : "", shown_length(key), key ? key : "");
  return 1;
}

void ini_write(const char* section, const char* key, const char* value, int32_t length, int command_line) {
  if (!section || !key || blank_trimmed(key) == 0) return;
  if (!value) length = 0;
  if (ini_write_refused(section, key, value, length)) return;
  CS_GUARD guard(&g_lock);
  guard.enter();
  if (command_line) {
    lines_write(&g_override, section, key, value, length);
  } else {
    lines_write(&g_file, section, key, value, length);
    key_remove(&g_override, section, key);
  }
}

void ini_override_free() {
  CS_GUARD guard(&g_lock);
  guard.enter();
  ini_lines_free(&g_override);
}

void ini_numbered_key(char* out, const char* prefix, int index) {
  std::sprintf(out, "%s%d", prefix, index + 1);
}

void ini_write_failed(const char* name) { svc_message(INI_MSG_WRITE_FAILED, name); }

void ini_reset() {
  CS_GUARD guard(&g_lock);
  guard.enter();
  ini_lines_free(&g_file);
  ini_lines_free(&g_kept);
  ini_lines_free(&g_override);
  g_loaded = false;
  g_pending = 0;
  g_cmdline_done = false;
  while (g_users.dec() > 0) {
  }
  ini_file_name_free();
}

// ---- a private file of lines ----

int32_t ini_lines_read(INI_LINES* lines, const char* section, const char* key, char* buffer, int32_t length) {
  if (!buffer || length <= 0) return 0;
  std::memset(buffer, ' ', static_cast<size_t>(length));
  if (!lines || !section || !key) return 0;
  const char* value = nullptr;
  if (key_find(lines, section, key, &value) < 0 || !value) return 0;
  const int32_t n = std::min<int32_t>(length, static_cast<int32_t>(std::strlen(value)));
  std::memcpy(buffer, value, static_cast<size_t>(n));
  return n;
}

int ini_lines_write(INI_LINES* lines, const char* section, const char* key, const char* value, int32_t length) {
  if (!lines || !section || !key || (length > 0 && !value)) return 0;
  if (length < 0) length = 0;
  if (!*key || ini_write_refused(section, key, value, length)) return 0;
  lines_write(lines, section, key, value, length);
  return 1;
}

int ini_lines_save(const INI_LINES* lines, const char* path) {
  if (!lines || !path || !*path) return FILE_ERR_OPEN;
  plat::file_replacement work;
  if (!work.begin(path, FILE_MODE_PRIVATE, plat::existing_target::keep_owner_and_mode)) return flush_error_code();
  std::string out;
  for (int32_t i = 0; i < lines->count; ++i) {
    line_pieces(lines->lines[i], [&](const char* p, int32_t n, bool more) {
      out.append(p, static_cast<size_t>(n));
      if (more) out.push_back('+');
      out.append("\r\n");
    });
  }
  if (write_all(work.fd(), out.data(), static_cast<int64_t>(out.size())) != 0) {
    work.abort();
    return FILE_ERR_WRITE;
  }
  return work.commit() ? 0 : FILE_ERR_MOVE;
}
