#include "base/text/char_tables.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "base/core/fixed_text.h"
#include "base/core/memory.h"
#include "base/hooks/env_access.h"
#include "base/text/code_page.h"
#include "base/text/local_lib.h"

namespace {

// ---- case tables -------------------------------------------------------------

struct CASE_TABLES {
  unsigned char upper[256];
  unsigned char lower[256];
  CASE_TABLES() {
    for (int i = 0; i < 256; ++i) {
      upper[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i);
      lower[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    }
  }
};

CASE_TABLES g_case;
std::atomic<int> g_case_on{0};

inline unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
inline unsigned char ascii_upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// ---- conversion tables -------------------------------------------------------

std::mutex g_conv_lock;
int32_t g_conv_users = 0;
unsigned char* g_ansi_to_oem = nullptr;
unsigned char* g_oem_to_ansi = nullptr;
std::atomic<int> g_conv_loaded{0};

constexpr int CONV_LINE_BYTES = 100;

CHAR_TABLES_SERVICES g_services;

// One line of at most CONV_LINE_BYTES - 1 bytes without its line end; the
// rest of a longer line is dropped. False at the end of the file.
bool read_line(std::FILE* f, char* line) {
  int c = std::fgetc(f);
  if (c == EOF) return false;
  int n = 0;
  while (c != EOF && c != '\n') {
    if (n < CONV_LINE_BYTES - 1) line[n++] = static_cast<char>(c);
    c = std::fgetc(f);
  }
  if (n > 0 && line[n - 1] == '\r') --n;
  line[n] = 0;
  return true;
}

// 16 values of one table line; false with fewer than 15 commas.
bool parse_table_line(const char* line, unsigned char* out16) {
  int field = 0;
  uint32_t value = 0;
  for (const char* p = line;; ++p) {
    if (*p == 0 || (*p == ',' && field < 15)) {
      out16[field] = static_cast<unsigned char>(value & 0xFF);
      value = 0;
      if (*p == 0) break;
      ++field;
      continue;
    }
    int d = hex_digit(*p);
    if (d >= 0) value = value * 16 + static_cast<uint32_t>(d);
  }
  return field == 15;
}

bool read_table(std::FILE* f, unsigned char* table) {
  char line[CONV_LINE_BYTES];
  if (!read_line(f, line)) return false;  // the heading line
  for (int k = 0; k < 16; ++k)
    if (!read_line(f, line) || !parse_table_line(line, table + 16 * k)) return false;
  return true;
}

int32_t padded_copy(LOCAL_ENTRY entry, const unsigned char* table, bool to_oem, char* destination,
                    int32_t destination_length, const char* source, int32_t source_length) {
  if (auto fn = local_entry_as<local_pad_copy_fn>(entry))
    return fn(destination, destination_length, source, source_length);
  if (!destination || destination_length <= 0) return 0;
  if (!source || source_length < 0) source_length = 0;
  int32_t count = std::min(destination_length, source_length);
  int32_t filled = count;
  if (count > 0) {
    if (table) {
      for (int32_t i = 0; i < count; ++i) destination[i] = static_cast<char>(table[static_cast<unsigned char>(source[i])]);
    } else if (g_services.oem_switch()) {
      std::string from = to_oem ? code_page_ansi() : code_page_oem();
      std::string to = to_oem ? code_page_oem() : code_page_ansi();
      if (from == to) {
        std::memmove(destination, source, static_cast<size_t>(count));
      } else {
        std::string converted(static_cast<size_t>(count), ' ');
        filled = code_page_convert(from, to, source, count, converted.data(), count);
        std::memcpy(destination, converted.data(), static_cast<size_t>(filled));
      }
    } else {
      std::memmove(destination, source, static_cast<size_t>(count));
    }
  }
  std::memset(destination + filled, ' ', static_cast<size_t>(destination_length - filled));
  return count;
}

}  // namespace

// ---- double-byte tests -------------------------------------------------------------

int dbcs_is_lead(const char* text, int32_t position) {
  auto fn = local_entry_as<local_byte_test_fn>(LOCAL_STR_CHR_1ST_BYT);
  return fn && text && position >= 0 ? (fn(text, position) != 0) : 0;
}

int dbcs_is_trail(const char* text, int32_t position) {
  auto fn = local_entry_as<local_byte_test_fn>(LOCAL_STR_CHR_2ND_BYT);
  return fn && text && position >= 0 ? (fn(text, position) != 0) : 0;
}

// ---- case ----------------------------------------------------------------------------

void set_case_tables(int on, const unsigned char* upper, const unsigned char* lower) {
  if (upper) std::memcpy(g_case.upper, upper, 256);
  if (lower) std::memcpy(g_case.lower, lower, 256);
  if (auto fn = local_entry_as<local_set_cst_ini_fn>(LOCAL_STR_SET_CST_INI)) {
    fn(g_case.upper, g_case.lower, on);
    return;
  }
  g_case_on.store(on ? 1 : 0);
}

int case_tables_on() { return g_case_on.load(); }
const unsigned char* case_table_upper() { return g_case.upper; }
const unsigned char* case_table_lower() { return g_case.lower; }

int text_compare_nocase(const char* a, int32_t a_length, const char* b, int32_t b_length) {
  const unsigned char* up = g_case.upper;
  if (!a) a_length = 0;
  if (!b) b_length = 0;
  const int32_t n = a_length < b_length ? a_length : b_length;
  for (int32_t i = 0; i < n; ++i) {
    const int d = up[static_cast<unsigned char>(a[i])] - up[static_cast<unsigned char>(b[i])];
    if (d != 0) return d;
  }
  return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

bool text_same_nocase(const char* a, int32_t a_length, const char* b, int32_t b_length) {
  if (!a) a_length = 0;
  if (!b) b_length = 0;
  return a_length == b_length && text_compare_nocase(a, a_length, b, b_length) == 0;
}

bool text_same_nocase(const char* a, const char* b) {
  return text_same_nocase(a, a ? static_cast<int32_t>(std::strlen(a)) : 0, b,
                          b ? static_cast<int32_t>(std::strlen(b)) : 0);
}

void str_upper_n(char* text, int32_t length) {
  if (!text || length <= 0) return;
  if (auto fn = local_entry_as<local_case_fn>(LOCAL_STR_UPPER)) return fn(text, length);
  auto* p = reinterpret_cast<unsigned char*>(text);
  if (g_case_on.load()) {
    for (int32_t i = 0; i < length; ++i) p[i] = g_case.upper[p[i]];
  } else {
    for (int32_t i = 0; i < length; ++i) p[i] = ascii_upper(p[i]);
  }
}

void str_lower_n(char* text, int32_t length) {
  if (!text || length <= 0) return;
  if (auto fn = local_entry_as<local_case_fn>(LOCAL_STR_LOWER)) return fn(text, length);
  auto* p = reinterpret_cast<unsigned char*>(text);
  if (g_case_on.load()) {
    for (int32_t i = 0; i < length; ++i) p[i] = g_case.lower[p[i]];
  } else {
    for (int32_t i = 0; i < length; ++i) p[i] = ascii_lower(p[i]);
  }
}

// ---- ANSI and OEM ------------------------------------------------------------------

bool conv_tables_read(std::FILE* file, unsigned char* ansi_to_oem, unsigned char* oem_to_ansi) {
  return file && read_table(file, ansi_to_oem) && read_table(file, oem_to_ansi);
}

CHAR_TABLES_SERVICES char_tables_services_set(const CHAR_TABLES_SERVICES& services) {
  return std::exchange(g_services, services);
}

const CHAR_TABLES_SERVICES& char_tables_services() { return g_services; }

void conv_tables_load() {
  std::lock_guard<std::mutex> hold(g_conv_lock);
  if (g_conv_users++ != 0) return;
  const char* name = env_value("OEM2ANSIFile");
  if (name && *name) {
    if (std::FILE* f = g_services.conv_file_open(name)) {
      auto* a2o = static_cast<unsigned char*>(mem_zalloc(256));
      auto* o2a = static_cast<unsigned char*>(mem_zalloc(256));
      if (conv_tables_read(f, a2o, o2a)) {
        g_ansi_to_oem = a2o;
        g_oem_to_ansi = o2a;
        g_conv_loaded.store(1);
      } else {
        mem_release(a2o);
        mem_release(o2a);
      }
      std::fclose(f);
    }
  }
  if (auto fn = local_entry_as<local_str_ini_fn>(LOCAL_STR_INI)) fn(g_ansi_to_oem, g_oem_to_ansi);
}

void conv_tables_free() {
  std::lock_guard<std::mutex> hold(g_conv_lock);
  if (g_conv_users == 0 || --g_conv_users != 0) return;
  if (g_conv_loaded.exchange(0)) {
    mem_release(g_ansi_to_oem);
    mem_release(g_oem_to_ansi);
    g_ansi_to_oem = g_oem_to_ansi = nullptr;
  }
  if (auto fn = local_entry_as<local_void_fn>(LOCAL_STR_TRM)) fn();
}

int conv_tables_loaded() { return g_conv_loaded.load(); }

int32_t ansi_to_oem_pad(char* destination, int32_t destination_length, const char* source, int32_t source_length) {
  return padded_copy(LOCAL_STR_QN_2_NATIVE, g_conv_loaded.load() ? g_ansi_to_oem : nullptr, true, destination,
                     destination_length, source, source_length);
}

int32_t oem_to_ansi_pad(char* destination, int32_t destination_length, const char* source, int32_t source_length) {
  return padded_copy(LOCAL_STR_QN_4_NATIVE, g_conv_loaded.load() ? g_oem_to_ansi : nullptr, false, destination,
                     destination_length, source, source_length);
}

// ---- string functions ------------------------------------------------------------------

namespace {

inline bool within(const char* text, int32_t i, int32_t limit) { return limit < 0 ? text[i] != 0 : i < limit; }

char* find_char(const char* text, char byte, int32_t limit, bool case_sensitive) {
  if (!text) return nullptr;
  const bool dbcs = local_entry(LOCAL_STR_CHR_2ND_BYT) != nullptr;
  const unsigned char want = case_sensitive ? static_cast<unsigned char>(byte) : ascii_lower(static_cast<unsigned char>(byte));
  for (int32_t i = 0; within(text, i, limit); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!case_sensitive) c = ascii_lower(c);
    if (c == want && !(dbcs && dbcs_is_trail(text, i))) return const_cast<char*>(text + i);
  }
  return nullptr;
}

}  // namespace

char* text_find_char(const char* text, char byte, int32_t limit, int case_sensitive) {
  return find_char(text, byte, limit, case_sensitive != 0);
}

char* text_find_char_nocase(const char* text, char byte, int32_t limit) { return find_char(text, byte, limit, false); }

char* text_find(const char* text, const char* pattern, int32_t limit, int case_sensitive) {
  if (!text || !pattern) return nullptr;
  const int32_t plen = static_cast<int32_t>(std::strlen(pattern));
  if (plen == 0) return const_cast<char*>(text);
  int32_t from = 0;
  while (true) {
    char* cand = find_char(text + from, pattern[0], limit < 0 ? -1 : std::max(limit - from, 0), case_sensitive != 0);
    if (!cand) return nullptr;
    const int32_t at = static_cast<int32_t>(cand - text);
    if (limit >= 0 && at + plen > limit) return nullptr;
    bool match = true;
    for (int32_t k = 1; k < plen && match; ++k) {
      unsigned char t = static_cast<unsigned char>(text[at + k]);
      unsigned char p = static_cast<unsigned char>(pattern[k]);
      if (t == 0) return nullptr;  // the text ends inside the pattern
      if (case_sensitive || dbcs_is_lead(text, at + k - 1))
        match = t == p;
      else
        match = ascii_lower(t) == ascii_lower(p);
    }
    if (match) return cand;
    from = at + (dbcs_is_lead(text, at) ? 2 : 1);
    if (limit >= 0 && from >= limit) return nullptr;
  }
}

int32_t text_replace_char(char* text, char from, char to, int32_t limit) {
  if (!text) return 0;
  const bool dbcs = local_entry(LOCAL_STR_CHR_2ND_BYT) != nullptr;
  int32_t count = 0;
  for (int32_t i = 0; within(text, i, limit); ++i) {
    if (text[i] == from && !(dbcs && dbcs_is_trail(text, i))) {
      text[i] = to;
      ++count;
    }
  }
  return count;
}

int32_t dbcs_char_count(const char* text, int32_t n) {
  if (!local_entry(LOCAL_STR_CHR_1ST_BYT) || !text) return n;
  int32_t count = 0;
  for (int32_t i = 0; i < n; ++count) i += dbcs_is_lead(text, i) && i + 1 < n ? 2 : 1;
  return count;
}

int32_t dbcs_byte_len(const char* text, int32_t n) {
  if (!local_entry(LOCAL_STR_CHR_1ST_BYT) || !text) return n;
  int32_t bytes = 0;
  for (int32_t c = 0; c < n; ++c) bytes += dbcs_is_lead(text, bytes) ? 2 : 1;
  return bytes;
}

int32_t dbcs_byte_span(const char* text, int32_t start, int32_t n) {
  if (!local_entry(LOCAL_STR_CHR_1ST_BYT) || !text) return n;
  int32_t i = start;
  for (int32_t c = 0; c < n && text[i]; ++c) i += dbcs_is_lead(text, i) && text[i + 1] ? 2 : 1;
  return i - start;
}

void text_pad_blank(char* text, int32_t start, int32_t end, int terminate) {
  if (!text) return;
  if (terminate) --end;
  if (end < 0) return;
  if (start < 0) start = 0;
  if (start < end)
    std::memset(text + start, ' ', static_cast<size_t>(end - start));
  else if (end > 0 && dbcs_is_lead(text, end - 1))
    text[end - 1] = ' ';
  if (terminate) text[end] = 0;
}

void text_pad_blank_c(char* text, int32_t end, int terminate) {
  if (!text || end < 0) return;
  text_pad_blank(text, static_cast<int32_t>(strnlen(text, static_cast<size_t>(end))), end, terminate);
}

int32_t str_copy_ex(char* destination, const char* source, int32_t length, int terminate, int pad, char pad_byte) {
  if (!destination) return 0;
  if (!source) source = "";
  const bool bounded = length != -1;
  int32_t last = 0;  // the first position not copied to
  if (bounded) {
    last = terminate ? length - 1 : length;
    if (last < 0) return 0;  // no room even for the zero byte
  }
  int32_t n = 0;
  while ((!bounded || n < last) && source[n]) {
    destination[n] = source[n];
    ++n;
  }
  if (n > 0 && dbcs_is_lead(source, n - 1)) destination[n - 1] = ' ';
  int32_t end = n;
  if (pad && bounded) {
    std::memset(destination + n, static_cast<unsigned char>(pad_byte), static_cast<size_t>(last - n));
    end = last;
  }
  if (terminate) destination[end] = 0;
  return n;
}

int32_t str_copy_pad(char* destination, const char* source, int32_t length, int terminate, char pad_byte) {
  return str_copy_ex(destination, source, length, terminate, 1, pad_byte);
}

char* str_trim_right(char* text, int32_t length) {
  if (!text) return nullptr;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  const int32_t kept = str_trim_len(text, length);
  if (kept < length) text[kept] = 0;  // a full field has no byte of its own for it
  return text;
}

char hotkey_char(const char* caption, int32_t length) {
  if (!caption || length <= 0) return 0;
  std::string copy(caption, strnlen(caption, static_cast<size_t>(length)));
  const int32_t n = static_cast<int32_t>(copy.size());
  str_upper_n(copy.data(), n);
  const bool dbcs = local_entry(LOCAL_STR_CHR_2ND_BYT) != nullptr;
  for (int32_t i = 0; i < n; ++i) {
    if (copy[static_cast<size_t>(i)] == '&' && !(dbcs && dbcs_is_trail(copy.c_str(), i)))
      return i + 1 < n ? copy[static_cast<size_t>(i) + 1] : 0;
  }
  return 0;
}

// ---- right-to-left reordering ------------------------------------------------------------

namespace {

inline bool rtl_hebrew(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 128 && u <= 155;
}
inline bool rtl_latin(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

void rtl_visual_to_logical(char* text, int32_t len) {
  if (!text || len <= 1 || local_language_letter() != 'H') return;
  int32_t i = 0;
  while (i < len) {
    if (!rtl_latin(text[i])) {
      ++i;
      continue;
    }
    int32_t j = i;
    while (j < len && !rtl_hebrew(text[j])) ++j;
    std::reverse(text + i, text + (j < len ? j : len - 1));
    i = j;
  }
}

void rtl_logical_to_visual(char* text, int32_t len) {
  if (!text || len <= 1 || local_language_letter() != 'H') return;
  std::reverse(text, text + len);
  int32_t i = 0;
  while (i < len) {
    if (rtl_hebrew(text[i])) {
      ++i;
      continue;
    }
    int32_t j = i;
    while (j < len && !rtl_hebrew(text[j])) ++j;
    std::reverse(text + i, text + (j < len ? j - 1 : j));
    i = j;
  }
}

int32_t rtl_v2l(int32_t length, char* in, int32_t in_length, char* out, int32_t out_length, int32_t, int32_t,
                int32_t, int32_t) {
  const int32_t n = std::min({length, in_length, out_length});
  if (!in || !out || n <= 0) return 0;
  if (in != out) std::memmove(out, in, static_cast<size_t>(n));
  rtl_visual_to_logical(out, n);
  return n;
}

int32_t rtl_l2v(char* in, char* out, char*, int32_t length, int32_t, int32_t, int32_t) {
  if (!in || !out || length <= 0) return 0;
  if (in != out) std::memmove(out, in, static_cast<size_t>(length));
  rtl_logical_to_visual(out, length);
  return length;
}

int32_t rtl_v2l_len(const char* text, int32_t length) { return text && length > 0 ? length : 0; }

int32_t text_to_logical(char* text, int32_t length, char direction) {
  if (!text || length < 1) return 0;
  const int32_t n = static_cast<int32_t>(strnlen(text, static_cast<size_t>(length)));
  if (n < 1) return 0;
  if (direction == 'H') std::reverse(text, text + n);
  return rtl_v2l(n, text, n, text, n, direction != 'H', 1, 1, 0);
}

void text_to_visual(char* text, int32_t length, char direction) {
  if (!text || length <= 0) return;
  rtl_l2v(text, text, text, length, direction != 'H', 1, 1);
  if (direction == 'H') std::reverse(text, text + length);
}
