// A stand-in local-language library for the tests: a double-byte edition
// with Shift-JIS lead and trail bytes. Its letter and its answer to
// local_init are chosen at build time (STANDIN_LETTER, STANDIN_INIT).
//
// local_quarn_flag answers probes of the service record it was given:
// "count" the record's count, "alloc" 1 when an allocated block is zeroed and
// can be released, "append" the element count after two appends, "ini_tables"
// how often local_str_ini was called and "tables_null" 1 when it got null
// tables, "query:XY" the setting query for the text XY, "callback" 1 when
// local_set_callback got the same record as local_init, "pic_alpha_asked"
// how often the alpha picture hook ran, "pic_alpha_count" the repeat count
// it got last, "pic_end_state" and "pic_end_len" what the date-end hook got
// last; other keys 7.
//
// Picture hooks: alpha letter K is code 40, Q consumed without positions, W
// the two-byte code 300; date letter E is code 50 with state 7 + its run;
// template character 'k' for code 40. Dates: mask code 30 written as 'R' and the
// year's last digit; read, '!' makes the date invalid, else the two
// positions give a year offset of 1000.
#include <cstdint>
#include <cstring>

#include "base/text/local_lib.h"

#ifndef STANDIN_LETTER
#define STANDIN_LETTER 'J'
#endif
#ifndef STANDIN_INIT
#define STANDIN_INIT 1
#endif

namespace {
const LOCAL_SERVICES* g_services = nullptr;
bool g_callback_same = false;
int g_ini_calls = 0;
bool g_ini_null = false;
int g_alpha_asked = 0;
int g_alpha_count = 0;
uint32_t g_end_state = 0;
int32_t g_end_len = 0;

bool lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The start of the character that holds byte pos.
int32_t char_start(const char* text, int32_t pos) {
  int32_t i = 0;
  while (true) {
    int32_t len = lead(static_cast<unsigned char>(text[i])) && text[i + 1] ? 2 : 1;
    if (i + len > pos) return i;
    i += len;
  }
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t local_init(const LOCAL_SERVICES* services, int32_t) {
  g_services = services;
  return STANDIN_INIT;
}

__attribute__((visibility("default"))) void local_set_callback(const LOCAL_SERVICES* services) {
  g_callback_same = services == g_services;
}

__attribute__((visibility("default"))) int32_t local_get_language() { return STANDIN_LETTER; }

__attribute__((visibility("default"))) int32_t local_str_chr_1st_byt(const char* text, int32_t pos) {
  return char_start(text, pos) == pos && lead(static_cast<unsigned char>(text[pos])) && text[pos + 1] != 0;
}

__attribute__((visibility("default"))) int32_t local_str_chr_2nd_byt(const char* text, int32_t pos) {
  return char_start(text, pos) != pos;
}

__attribute__((visibility("default"))) void local_str_ini(const unsigned char* a, const unsigned char* b) {
  ++g_ini_calls;
  g_ini_null = !a && !b;
}

__attribute__((visibility("default"))) int32_t local_pic_alph_prs(int32_t ch, int32_t count) {
  ++g_alpha_asked;
  g_alpha_count = count;
  if (ch == 'K') return 40;
  if (ch == 'Q') return 255;
  if (ch == 'W') return 300;
  return 0;
}

__attribute__((visibility("default"))) int32_t local_pic_date_prs(int32_t ch, int32_t run, uint32_t* state) {
  if (ch != 'E') return 0;
  *state = 7 + static_cast<uint32_t>(run);
  return 50;
}

__attribute__((visibility("default"))) void local_pic_date_prs2(uint8_t*, int32_t length, uint32_t state) {
  g_end_state = state;
  g_end_len = length;
}

__attribute__((visibility("default"))) int32_t local_date_2_a_pic(char* dst, int32_t len, int32_t pos,
                                                                   const unsigned char* mask, int32_t year, int32_t,
                                                                   int32_t) {
  if (mask[pos] != 30 || pos + 2 > len) return 1;
  dst[pos] = 'R';
  dst[pos + 1] = static_cast<char>('0' + year % 10);
  return 2;
}

__attribute__((visibility("default"))) int32_t local_date_a_2_i(const char* text, int32_t len, int32_t pos,
                                                                 const unsigned char* mask, int32_t*, int32_t*,
                                                                 int32_t*, int32_t*, int32_t* year_offset, int32_t) {
  if (mask[pos] != 30) return 0;
  if (pos < len && text[pos] == '!') return -1;
  *year_offset = 1000;
  return 2;
}

__attribute__((visibility("default"))) int32_t local_pic_draw(int32_t code) { return code == 40 ? 'k' : 0; }

__attribute__((visibility("default"))) int32_t local_quarn_flag(const char* key) {
  if (!std::strcmp(key, "pic_alpha_asked")) return g_alpha_asked;
  if (!std::strcmp(key, "pic_alpha_count")) return g_alpha_count;
  if (!std::strcmp(key, "pic_end_state")) return static_cast<int32_t>(g_end_state);
  if (!std::strcmp(key, "pic_end_len")) return g_end_len;
  if (!g_services) return -1;
  if (!std::strcmp(key, "count")) return g_services->count;
  if (!std::strcmp(key, "callback")) return g_callback_same;
  if (!std::strcmp(key, "ini_tables")) return g_ini_calls;
  if (!std::strcmp(key, "tables_null")) return g_ini_null;
  if (!std::strcmp(key, "alloc")) {
    auto* p = static_cast<unsigned char*>(g_services->alloc(32));
    if (!p) return 0;
    bool zero = true;
    for (int i = 0; i < 32; ++i) zero = zero && p[i] == 0;
    g_services->release(p);
    return zero;
  }
  if (!std::strcmp(key, "append")) {
    void* array = nullptr;
    int32_t count = 0;
    auto* a = static_cast<int32_t*>(g_services->array_append(&array, 4, &count));
    *a = 5;
    auto* b = static_cast<int32_t*>(g_services->array_append(&array, 4, &count));
    *b = 6;
    g_services->array_splice(&array, 4, &count, 0, 1, 0);  // drops the first
    int32_t result = count * 100 + static_cast<int32_t*>(array)[0];
    g_services->array_splice(&array, 4, &count, 0, count, 0);
    return array == nullptr ? result : -2;
  }
  if (!std::strncmp(key, "query:", 6)) return g_services->setting_query(key + 6);
  if (!std::strcmp(key, "ini")) {
    char buf[8] = "x";
    return g_services->ini_read("S", "K", buf, sizeof buf) * 10 + (buf[0] == 0);
  }
  return 7;
}

}  // extern "C"
