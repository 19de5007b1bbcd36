#include "settings/ini/ini_file.h"

#include "base/text/secret_fields.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/core/counted_array.h"
#include "base/core/critsec.h"
#include "base/core/fatal.h"
#include "base/core/fixed_text.h"
#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/sys/file_path.h"
#include "base/text/char_tables.h"
#include "base/text/local_lib.h"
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
bool g_loaded = false;
int g_pending = 0;
bool g_cmdline_done = false;
char* g_name_owned = nullptr;
const char* g_name = nullptr;
INIT_COUNTER g_users;
CRITSEC g_lock;

// Enumeration position (process-wide).
struct {
  int phase = 0;  // 0 override lines, 1 file lines, 2 done
  int32_t index = 0;
} g_walk;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

unsigned char up(char c) {
  const unsigned char* t = case_table_upper();
  return t ? t[static_cast<unsigned char>(c)] : static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
}

bool ci_equal(const char* a, const char* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (up(a[i]) != up(b[i])) return false;
  return true;
}

bool ci_same(const char* a, const char* b) {
  const auto la = static_cast<int32_t>(std::strlen(a));
  return la == static_cast<int32_t>(std::strlen(b)) && ci_equal(a, b, la);
}

int32_t trimmed_len(const char* s) {
  auto n = static_cast<int32_t>(std::strlen(s));
  while (n > 0 && is_blank(s[n - 1])) --n;
  return n;
}

bool resident() { return env_setting_int(kResidentSetting) != 0; }

void default_delay(int32_t ms) { plat::sleep_ms(ms); }
void default_message(int number, const char* text) {
  loggw_put(LOGGW_DEFAULT, 0, "system message %d: %s", number, text ? text : "");
}
void default_milestone(const char* text) { loggw_put(LOGGW_DEFAULT, 0, "%s", text); }

void svc_delay(int32_t ms) { (g_services.delay ? g_services.delay : default_delay)(ms); }
void svc_message(int n, const char* t) { (g_services.message ? g_services.message : default_message)(n, t); }
void svc_milestone(const char* t) { (g_services.milestone ? g_services.milestone : default_milestone)(t); }

// ---- lines of a section ----

// The header line of a section, or -1.
int32_t section_find(const INI_LINES* l, const char* section) {
  const int32_t n = trimmed_len(section);
  for (int32_t i = 0; i < l->count; ++i) {
    const char* line = l->lines[i];
    if (line[0] != '[') continue;
    if (static_cast<int32_t>(std::strlen(line)) < n + 2) continue;
    if (ci_equal(line + 1, section, n) && line[1 + n] == ']') return i;
  }
  return -1;
}

// The line after the section's last line.
int32_t section_end(const INI_LINES* l, int32_t header) {
  int32_t i = header + 1;
  while (i < l->count && l->lines[i][0] != '[') ++i;
  return i;
}

// The value of an entry line whose key (from the first column) is the asked
// key, or null.
const char* key_value(const char* line, const char* key, int32_t klen) {
  if (klen <= 0) return nullptr;
  if (static_cast<int32_t>(std::strlen(line)) < klen) return nullptr;
  if (!ci_equal(line, key, klen)) return nullptr;
  const char* p = line + klen;
  while (is_blank(*p)) ++p;
  if (*p != '=') return nullptr;
  ++p;
  while (is_blank(*p)) ++p;
  return p;
}

// The line of a key within a section, or -1.
int32_t key_find(const INI_LINES* l, const char* section, const char* key, const char** value) {
  const int32_t h = section_find(l, section);
  if (h < 0) return -1;
  const int32_t end = section_end(l, h);
  const int32_t klen = trimmed_len(key);
  for (int32_t i = h + 1; i < end; ++i) {
    const char* v = key_value(l->lines[i], key, klen);
    if (v) {
      if (value) *value = v;
      return i;
    }
  }
  return -1;
}

char* line_make(const char* key, const char* value, int32_t length) {
  const int32_t klen = trimmed_len(key);
  const int32_t n = klen + 3 + length;
  char* s = static_cast<char*>(mem_zalloc(n + 1));
  std::memcpy(s, key, static_cast<size_t>(klen));
  std::memcpy(s + klen, " = ", 3);
  if (length > 0) std::memcpy(s + klen + 3, value, static_cast<size_t>(length));
  s[n] = '\0';
  return s;
}

void lines_put(INI_LINES* l, int32_t position, char* owned) {
  char** at = array_splice(l->lines, l->count, position, 0, 1);
  *at = owned;
}

// Removes a key's line and the continuation lines after it; the position
// where it stood, or -1.
int32_t key_remove(INI_LINES* l, const char* section, const char* key) {
  const int32_t i = key_find(l, section, key, nullptr);
  if (i < 0) return -1;
  bool more = true;
  while (more && i < l->count) {
    const int32_t n = static_cast<int32_t>(std::strlen(l->lines[i]));
    more = n > 0 && l->lines[i][n - 1] == '+';
    ini_lines_remove(l, i);
  }
  return i;
}

void lines_write(INI_LINES* l, const char* section, const char* key, const char* value, int32_t length) {
  int32_t pos = key_remove(l, section, key);
  if (length <= 0) return;
  char* line = line_make(key, value, length);
  if (pos < 0) {
    int32_t h = section_find(l, section);
    if (h < 0) {
      if (l->count > 0 && l->lines[l->count - 1][0] != '\0') ini_lines_insert(l, l->count, "", 0);
      const int32_t sn = trimmed_len(section);
      std::string header(1, '[');
      header.append(section, static_cast<size_t>(sn)).push_back(']');
      ini_lines_insert(l, l->count, header.data(), static_cast<int32_t>(header.size()));
      pos = l->count;
    } else {
      int32_t end = section_end(l, h);
      pos = end;
      while (pos > h + 1 && l->lines[pos - 1][0] == '\0') --pos;
    }
  }
  lines_put(l, pos, line);
}

// The pieces of a logical line as written: text and whether a "+" follows.
template <class F>
void line_pieces(const char* s, F f) {
  int32_t len = static_cast<int32_t>(std::strlen(s));
  while (len > 0 && is_blank(s[len - 1])) --len;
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
  f(s + pos, len - pos, false);
}

int write_all(int fd, const char* data, int64_t n) {
  if (g_services.write) return g_services.write(fd, data, n) == n ? 0 : -1;
  return plat::file_write(fd, data, n) == n ? 0 : -1;
}

int flush_error_code() {
  switch (plat::last_file_error()) {
    case plat::file_error::not_found: return 3;
    case plat::file_error::no_space: return FILE_ERR_WRITE;
    default: return FILE_ERR_CREATE;
  }
}

}  // namespace

// ---- INI_LINES ----

void ini_lines_free(INI_LINES* lines) {
  for (int32_t i = 0; i < lines->count; ++i) mem_release(lines->lines[i]);
  if (lines->lines) mem_release(lines->lines);
  lines->lines = nullptr;
  lines->count = 0;
}

void ini_lines_insert(INI_LINES* lines, int32_t position, const char* text, int32_t n) {
  lines_put(lines, position, str_ndup(n, text));
}

void ini_lines_remove(INI_LINES* lines, int32_t position) {
  if (position < 0 || position >= lines->count) return;
  mem_release(lines->lines[position]);
  array_splice(lines->lines, lines->count, position, 1, 0);
}

void ini_lines_parse(INI_LINES* lines, const char* data, int64_t length) {
  ini_lines_free(lines);
  std::string logical;
  bool joining = false;
  int64_t i = 0;
  while (i < length) {
    const int64_t start = i;
    while (i < length && data[i] != '\r' && data[i] != '\n') ++i;
    int64_t n = i - start;
    if (n > kPhysicalMax) n = kPhysicalMax;
    if (i < length && data[i] == '\r') {
      ++i;
      if (i < length && data[i] == '\n') ++i;
    } else if (i < length) {
      ++i;
    }
    while (n > 0 && is_blank(data[start + n - 1])) --n;
    if (!joining) logical.clear();
    const bool cont = n > 0 && data[start + n - 1] == '+';
    logical.append(data + start, static_cast<size_t>(cont ? n - 1 : n));
    joining = cont;
    if (!cont) ini_lines_insert(lines, lines->count, logical.data(), static_cast<int32_t>(logical.size()));
  }
  if (joining) ini_lines_insert(lines, lines->count, logical.data(), static_cast<int32_t>(logical.size()));
}

const INI_LINES* ini_file_lines() { return &g_file; }
const INI_LINES* ini_override_lines() { return &g_override; }

INI_SERVICES ini_services_set(const INI_SERVICES& services) {
  INI_SERVICES old = g_services;
  g_services = services;
  return old;
}
INI_SERVICES ini_services() { return g_services; }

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
    if (!ci_equal(text + i, "/INI=", 5)) continue;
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

void ini_open(int log) {
  bool first;
  if (resident()) {
    g_users.lock();
    first = !g_loaded;
    if (!first) {
      g_users.unlock();
      return;
    }
  } else {
    first = g_users.first_use() == 1;
    if (!first) return;
    if (g_loaded) {  // kept from a resident period
      g_users.unlock();
      return;
    }
  }
  char path[INI_NAME_MAX + 1];
  int fd = -1;
  for (int attempt = 1;; ++attempt) {
    ini_resolved_path(path);
    fd = plat::file_open(path, plat::open_read);
    if (fd >= 0) break;
    if (attempt >= INI_OPEN_ATTEMPTS) {
      g_users.unlock();
      abnormal_termination(INI_OPEN_FAILED_TEXT, 0, 0);
      return;
    }
    svc_delay(INI_OPEN_RETRY_MS);
  }
  if (log) {
    char text[INI_NAME_MAX + 64];
    std::snprintf(text, sizeof text, INI_OPENED_FORMAT, ini_file_name());
    svc_milestone(text);
  }
  std::string data;
  char buf[65536];
  int64_t got;
  while ((got = plat::file_read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(got));
  plat::file_close(fd);
  ini_lines_parse(&g_file, data.data(), static_cast<int64_t>(data.size()));
  g_loaded = true;
  g_users.unlock();
}

void ini_close() {
  if (g_pending) ini_flush();
  if (resident()) return;
  g_users.lock();
  if (g_users.release(true) == 1) {
    ini_lines_free(&g_file);
    g_loaded = false;
  }
  g_users.unlock();
}

int ini_flush_pending() { return g_pending; }

int ini_flush() {
  g_pending = 1;
  if (resident()) return 0;
  if (local_language_letter() == 'J') {
    char ro[5];
    if (ini_read("QUARN_ENV", "ReadOnlyIni", ro, 5) > 0 && (ro[0] == 'Y' || ro[0] == 'y')) {
      g_pending = 0;
      return 0;
    }
  }
  char path[INI_NAME_MAX + 1];
  ini_resolved_path(path);
  plat::file_replacement work;
  // The file holds credentials: the new file is private to its owner.
  if (!work.begin(path, FILE_MODE_PRIVATE)) {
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
  const char* value = nullptr;
  if (key_find(&g_override, section, key, &value) < 0 && key_find(&g_file, section, key, &value) < 0) return 0;
  int32_t n = static_cast<int32_t>(std::strlen(value));
  if (n > length) n = length;
  std::memcpy(buffer, value, static_cast<size_t>(n));
  return n;
}

namespace {

// The next entry of the walk, or 0 at the end.
int32_t walk_next(const char* section, char* key, int32_t key_room, char* value, int32_t length) {
  if (length > 0) std::memset(value, ' ', static_cast<size_t>(length));
  if (key_room > 0) key[0] = '\0';
  while (g_walk.phase < 2) {
    const INI_LINES* l = g_walk.phase == 0 ? &g_override : &g_file;
    const int32_t h = section_find(l, section);
    const int32_t end = h < 0 ? 0 : section_end(l, h);
    if (h >= 0 && g_walk.index <= h) g_walk.index = h + 1;
    while (h >= 0 && g_walk.index < end) {
      const char* line = l->lines[g_walk.index++];
      const char* p = line;
      while (is_blank(*p)) ++p;
      if (*p == ';' || line[0] == '=') continue;
      const char* eq = std::strchr(line, '=');
      if (!eq) continue;
      const char* v = eq + 1;
      while (is_blank(*v)) ++v;
      if (*v == '\0') continue;
      int32_t klen = static_cast<int32_t>(eq - line);
      while (klen > 0 && is_blank(line[klen - 1])) --klen;
      std::string k(line, static_cast<size_t>(klen));
      if (g_walk.phase == 1 && key_find(&g_override, section, k.c_str(), nullptr) >= 0) continue;
      if (key_room > 0) {
        const int32_t kn = klen < key_room - 1 ? klen : key_room - 1;
        std::memcpy(key, k.data(), static_cast<size_t>(kn));
        key[kn] = '\0';
      }
      int32_t n = static_cast<int32_t>(std::strlen(v));
      if (n > length) n = length;
      if (n > 0) std::memcpy(value, v, static_cast<size_t>(n));
      return n;
    }
    ++g_walk.phase;
    g_walk.index = 0;
  }
  return 0;
}

}  // namespace

int32_t ini_section_first(const char* section, char* key, int32_t key_room, char* value, int32_t length) {
  g_walk.phase = 0;
  g_walk.index = 0;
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

void ini_write(const char* section, const char* key, const char* value, int32_t length, int command_line) {
  if (!section || !key || trimmed_len(key) == 0) return;
  if (!value) length = 0;
  if (command_line) {
    lines_write(&g_override, section, key, value, length);
  } else {
    lines_write(&g_file, section, key, value, length);
    key_remove(&g_override, section, key);
  }
}

void ini_override_free() { ini_lines_free(&g_override); }

void ini_numbered_key(char* out, const char* prefix, int index) {
  std::sprintf(out, "%s%d", prefix, index + 1);
}

void ini_write_failed(const char* name) { svc_message(INI_MSG_WRITE_FAILED, name); }

void ini_reset() {
  ini_lines_free(&g_file);
  ini_lines_free(&g_override);
  g_loaded = false;
  g_pending = 0;
  g_cmdline_done = false;
  while (g_users.dec() > 0) {
  }
  ini_file_name_free();
}
