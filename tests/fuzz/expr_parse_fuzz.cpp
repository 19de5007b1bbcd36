// Fuzz target of the expression parser and unparser.
//
// Input: one byte choosing the expected type and the strict flag, then the
// expression text. The text is parsed in a small task chain (two tasks of
// 30 variables of every type) with the literal words of the constant file.
// A text that compiles must give code that passes the code check; its code
// is printed in both modes, and the mode 'N' text parsed again. Code left by
// an error is printed as well (it may be incomplete). The text is copied
// into a block of exactly its size, so ASan sees any read past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/hooks/const_access.h"
#include "expr/exp_code.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "expr/exp_text.h"

namespace {

constexpr int32_t VARS = 30;
const char ATTRS[] = "ANBDTMO";

int32_t collect(EXP_CTX&, TASK_DEF** tasks, RT_TASK** rts, int32_t room) {
  static int ids[2];
  const int32_t n = room < 2 ? room : 2;
  for (int32_t i = 0; i < n; ++i) {
    tasks[i] = reinterpret_cast<TASK_DEF*>(&ids[i]);
    rts[i] = reinterpret_cast<RT_TASK*>(&ids[i]);
  }
  return n;
}

bool at_level(EXP_CTX&, int32_t level, TASK_DEF** task, RT_TASK** rt) {
  static int ids[2];
  const int i = level == 0 ? 1 : 0;
  *task = reinterpret_cast<TASK_DEF*>(&ids[i]);
  *rt = reinterpret_cast<RT_TASK*>(&ids[i]);
  return true;
}

int32_t var_count(EXP_CTX&, TASK_DEF*) { return VARS; }

bool var_read(EXP_CTX&, TASK_DEF*, RT_TASK*, int32_t index, char, int, EXP_VAR* out) {
  static NUM_TYPE zero;
  out->attr = ATTRS[index % 7];
  out->value = &zero;
  out->length = NUM_SIZE;
  return true;
}

int32_t chain_pos(EXP_CTX&, int32_t level, int32_t index, int) { return level == 0 ? VARS + index : index; }

bool table(EXP_CTX&, EXP_ENTRY** entries, int32_t* count, const uint8_t** pool, int32_t* length) {
  static EXP_ENTRY e[5] = {};
  static const uint8_t code[2] = {0x3D, 0x00};
  *entries = e;
  *count = 5;
  *pool = code;
  *length = 2;
  return true;
}

int words(int number, char* dest, int cap) {
  static const char text[] =
      "VAR       STR       DATE      TIME      LOG       DSOURCE   FILE      PROG      MODE      "
      "ACT       KBD       RIGHT     CTRL      EXP       ERR       DBF       RIGHTNUM  ";
  if (number != 89) return 0;
  const int n = cap < 170 ? cap : 170;
  std::memcpy(dest, text, static_cast<std::size_t>(n));
  return n;
}

void install() {
  static bool done = false;
  if (done) return;
  done = true;
  EXPR_SERVICES s;
  s.task_path_collect = collect;
  s.task_at_level = at_level;
  s.task_var_count = var_count;
  s.var_read = var_read;
  s.chain_pos_of = chain_pos;
  s.expr_table = table;
  expr_services_set(s);
  CONST_SERVICES c;
  c.text = words;
  const_services_set(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  install();
  if (size < 1 || size > 100000) return 0;
  static const char types[] = " ANBDTOV*";
  char type = types[data[0] % 9];
  const int strict = (data[0] >> 4) & 1;
  const auto len = static_cast<int32_t>(size - 1);
  std::vector<char> text(data + 1, data + size);

  static EXP_CTX ctx(nullptr);
  EXP_PARSER parser(ctx);
  EXP_UNPARSER unparser(ctx);
  std::vector<uint8_t> code(EXP_CODE_ROOM);
  int32_t code_length = 0;
  int32_t remaining = len;
  int32_t aux = 0;
  const int err = parser.text_to_expr(code.data(), &code_length, &type, text.data(), &remaining, strict, &aux, 0);
  if (code_length < 0 || code_length > EXP_CODE_MAX || remaining < 0 || remaining > len) std::abort();
  if (err == 0 && !exp_code_validate(code.data(), code_length)) std::abort();

  std::vector<uint8_t> exact(code.begin(), code.begin() + code_length);
  std::vector<char> out(4096);
  unparser.expr_to_text(exact.data(), code_length, out.data(), static_cast<int32_t>(out.size()), 0, 'E');
  unparser.expr_to_text(exact.data(), code_length, out.data(), static_cast<int32_t>(out.size()), 0, 'N');
  if (err == 0) {
    auto n = static_cast<int32_t>(out.size());
    while (n > 0 && out[static_cast<std::size_t>(n - 1)] == ' ') --n;
    std::vector<char> again(out.begin(), out.begin() + n);
    char t2 = ' ';
    int32_t rem2 = n;
    int32_t len2 = 0;
    const int err2 = parser.text_to_expr(code.data(), &len2, &t2, again.data(), &rem2, 0, &aux, 0);
    if (err2 == 0 && !exp_code_validate(code.data(), len2)) std::abort();
  }
  return 0;
}
