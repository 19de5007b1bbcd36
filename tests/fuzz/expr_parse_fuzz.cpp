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

#include "expr/exp_code.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "expr/exp_text.h"
#include "support/const_texts_file.h"
#include "support/exp_task_rig.h"

namespace {

constexpr int32_t VARS = 30;
const char ATTRS[] = "ANBDTMO";

// The literal words (constant-file text 89, 17 words of 10 characters).
const char WORDS[] =
    "VAR       STR       DATE      TIME      LOG       DSOURCE   FILE      PROG      MODE      "
    "ACT       KBD       RIGHT     CTRL      EXP       ERR       DBF       RIGHTNUM  ";

// The runtime's tables over a chain of two tasks of VARS variables each
// (attributes cycling through ATTRS) and five empty expressions, and the
// literal words of a constant file.
EXP_TASK_RIG& install() {
  static EXP_TASK_RIG* rig = [] {
    auto* r = new EXP_TASK_RIG(2);
    for (std::size_t t = 0; t < 2; ++t) {
      std::vector<EXP_RIG_VAR> vars;
      for (int32_t i = 1; i <= VARS; ++i) {
        EXP_RIG_VAR v;
        v.attr = ATTRS[i % 7];
        if (exp_type_class(v.attr) == 'A') v.text.assign(1, 'x');
        vars.push_back(v);
      }
      r->task(t).vars = vars;
    }
    for (int i = 0; i < 5; ++i) r->current().add_entry(EXP_ENTRY{});
    r->current().pool() = {0x3D, 0x00};
    // A constant file of the words, loaded for the process's life.
    static CONST_TEXTS_FILE* const texts = new CONST_TEXTS_FILE;
    if (!texts->set(89, WORDS).load()) std::abort();
    return r;
  }();
  return *rig;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EXP_CTX& ctx = install().ctx();
  if (size < 1 || size > 100000) return 0;
  static const char types[] = " ANBDTOV*";
  char type = types[data[0] % 9];
  const int strict = (data[0] >> 4) & 1;
  const auto len = static_cast<int32_t>(size - 1);
  std::vector<char> text(data + 1, data + size);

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
