// A stand-in local-language library for the expression engine's tests: a
// Korean-lettered double-byte edition with Shift-JIS lead and trail bytes,
// whose local_functions hands back 22 records (two more than the slots) and
// whose local_exp_execute answers a call with a number: 1000 times the
// opcode's slot (opcode - 343) plus the count of argument cells it saw set.
#include <cstdint>
#include <cstring>

#include "base/text/local_lib.h"
#include "expr/exp_ctx.h"
#include "expr/func_tab.h"

namespace {

bool lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

int32_t char_start(const char* text, int32_t pos) {
  int32_t i = 0;
  while (true) {
    const int32_t len = lead(static_cast<unsigned char>(text[i])) && text[i + 1] ? 2 : 1;
    if (i + len > pos) return i;
    i += len;
  }
}

char g_names[22][16];
LOCAL_FUNC_REC g_records[22];

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t local_init(const LOCAL_SERVICES*, int32_t) { return 1; }

__attribute__((visibility("default"))) int32_t local_get_language() { return 'K'; }

__attribute__((visibility("default"))) int32_t local_str_chr_1st_byt(const char* text, int32_t pos) {
  return char_start(text, pos) == pos && lead(static_cast<unsigned char>(text[pos])) && text[pos + 1] != 0;
}

__attribute__((visibility("default"))) int32_t local_str_chr_2nd_byt(const char* text, int32_t pos) {
  return char_start(text, pos) != pos;
}

// Records: "LocFn0".."LocFn21"; result N, two numeric arguments (eager 2),
// except record 1, which takes its two arguments lazily (eager 0), and
// record 2, of variable arity (at least one). Attribute byte 0x09 with
// noise above the low byte; help numbers 9000 + i; category 0x4000.
__attribute__((visibility("default"))) int32_t local_functions(int32_t first_row, LOCAL_FUNC_REC** records) {
  if (first_row != 343) return 0;
  for (int i = 0; i < 22; ++i) {
    std::strcpy(g_names[i], "LocFn");
    if (i >= 10) g_names[i][5] = static_cast<char>('0' + i / 10);
    g_names[i][i >= 10 ? 6 : 5] = static_cast<char>('0' + i % 10);
    LOCAL_FUNC_REC& r = g_records[i];
    r.name = g_names[i];
    r.result_type = 'N';
    r.prec = 0;
    r.argc = i == 2 ? -1 : 2;
    r.eager_argc = i == 1 ? 0 : (i == 2 ? -1 : 2);
    r.arg_types = i == 3 ? "NNNNNNNNNNNNNNN" : "NN";
    r.help_num = 9000 + i;
    r.attrs = 0x0F09;
    r.categories = 0x4000;
  }
  *records = g_records;
  return 22;
}

__attribute__((visibility("default"))) void local_exp_execute(int32_t opcode, EXP_CELL* result) {
  // Only the call's own argument cells are read: two for the rows of fixed
  // arity, and for the row of variable arity the three its tests give it.
  const int argc = opcode - 343 == 2 ? 3 : 2;
  int32_t seen = 0;
  for (int k = 1; k <= argc; ++k)
    if (result[k].type == 'N') ++seen;
  result->type = 'N';
  exp_num_set_int(result->num(), (opcode - 343) * 1000 + seen);
}

}  // extern "C"
