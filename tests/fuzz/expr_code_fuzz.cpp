// Fuzz target of the compiled-code check and the interpreter.
//
// Input: one mode byte, then the rest. Mode bit 0 clear: the rest is code as
// it would come from a control file; it is checked, and code that passes is
// walked and run. Bit 0 set: the rest steers a generator of well-formed code
// over every row that can stand in code (operand kinds with operands of any
// length, calls of fixed and variable arity), whose output must pass the
// check and then runs. Every code is copied into a block of exactly its
// size, so ASan sees any read past it. Runs have the runtime's evaluator
// entries but no task: every variable is missing, which is a null.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/core/memory.h"
#include "builtins/register.h"
#include "expr/exp_code.h"
#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "rt/expr_install.h"
#include "rt/expr_text_install.h"

namespace {

struct CHOICES {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  uint8_t next() { return at < n ? p[at++] : 0; }
  uint16_t next16() { return static_cast<uint16_t>(next() | (next() << 8)); }
};

std::vector<uint16_t> rows_in_code() {
  std::vector<uint16_t> rows;
  for (int op = 1; op < FUNC_COUNT; ++op)
    if (exp_op_is_operand(static_cast<uint32_t>(op)) ||
        (func_tab[op].name[0] != '\0' && op != EXP_OP_PASS && op != EXP_OP_PASS_SKIP))
      rows.push_back(static_cast<uint16_t>(op));
  return rows;
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void number(std::vector<uint8_t>& out, CHOICES& c) {
  const uint8_t len = c.next() % 21;
  out.push_back(len);
  for (uint8_t k = 0; k < len; ++k) out.push_back(c.next());
}

// One expression; calls nest at most `depth` deep.
void generate(std::vector<uint8_t>& out, CHOICES& c, const std::vector<uint16_t>& rows, int depth) {
  uint16_t op = rows[c.next16() % rows.size()];
  if (depth <= 0 && !exp_op_is_operand(op)) op = EXP_OP_NUM;
  put16(out, op);
  switch (op) {
    case EXP_OP_VAR:
    case EXP_OP_VAR_REF:
    case EXP_OP_CTRL:
      for (int k = 0; k < 4; ++k) out.push_back(c.next());
      return;
    case EXP_OP_ALPHA:
    case EXP_OP_ALPHA_W1:
    case EXP_OP_MODES: {
      const uint8_t len = c.next();
      out.push_back(len);
      for (uint8_t k = 0; k < len; ++k) out.push_back(c.next());
      return;
    }
    case EXP_OP_ALPHA_LONG: {
      const uint16_t len = static_cast<uint16_t>(c.next() | ((c.next() & 0x03) << 8));
      out.push_back(static_cast<uint8_t>(len >> 8));
      out.push_back(static_cast<uint8_t>(len & 0xFF));
      for (uint16_t k = 0; k < len; ++k) out.push_back(c.next());
      return;
    }
    case EXP_OP_NUM:
    case EXP_OP_DATE:
    case EXP_OP_TIME:
    case EXP_OP_FILE:
    case EXP_OP_EXP_NUM:
      number(out, c);
      return;
    case EXP_OP_FILE_COMP:
    case EXP_OP_PROG:
    case EXP_OP_RIGHT_REF:
      number(out, c);
      number(out, c);
      return;
    case EXP_OP_LOGICAL:
    case EXP_OP_KEY:
    case EXP_OP_ERROR_CODE:
      out.push_back(c.next());
      return;
    case EXP_OP_ACTION:
      out.push_back(c.next());
      out.push_back(c.next());
      return;
    default:
      break;
  }
  const FUNC_DEF& row = func_tab[op];
  int n = row.argc;
  if (n < 0) {
    const int least = -n;
    n = least + c.next() % (EXP_VAR_ARGS_MAX - least + 1);
    if (op == EXP_OP_CASE && n % 2) ++n;
    if (n > EXP_VAR_ARGS_MAX) n -= 2;
    out.push_back(static_cast<uint8_t>(n));
  }
  for (int k = 0; k < n; ++k) generate(out, c, rows, depth - 1);
}

void run(const std::vector<uint8_t>& code, char want) {
  auto* block = static_cast<uint8_t*>(std::malloc(code.size() ? code.size() : 1));
  if (!code.empty()) std::memcpy(block, code.data(), code.size());
  const auto len = static_cast<int32_t>(code.size());
  if (exp_code_validate(block, len)) {
    EXP_CTX ctx(nullptr);
    ctx.code_pos = block;
    ctx.skip_expr(1, nullptr, nullptr);
    if (ctx.code_pos != block + len) std::abort();  // a checked code is exactly one node
    void* buffer = nullptr;
    int32_t length = 0;
    int32_t is_null = 0;
    int32_t count = 0;
    const char got = exp_type_class(ctx.exec(block, want == 'N' ? 2 : -1, &length, &buffer, 'N', &is_null, want,
                                             len, 1, &count));
    // An object delivery leaves a blob record in the buffer: asked for an
    // object, of a text or an object; asked for any type (0 or '*'), of
    // an object.
    const bool blob = want == 'O' ? got == 'A' || got == 'O' : (want == 0 || want == '*') && got == 'O';
    if (buffer && blob && length == EXP_BLOB_LEN) blob_free_data(static_cast<BLOB_TYPE*>(buffer), 1);
    mem_release(buffer);
  }
  std::free(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::vector<uint16_t> rows = rows_in_code();
  static const char wants[] = {'N', 'A', 'B', 'D', 'O', '*', 0};
  const char want = wants[(data[0] >> 1) % sizeof wants];
  if (!(data[0] & 1)) {
    run(std::vector<uint8_t>(data + 1, data + size), want);
    return 0;
  }
  CHOICES c{data + 1, size - 1};
  std::vector<uint8_t> code;
  generate(code, c, rows, 1 + c.next() % 6);
  if (code.size() <= static_cast<size_t>(EXP_CODE_MAX) && !exp_code_validate(code.data(), static_cast<int32_t>(code.size())))
    std::abort();  // the generator writes only well-formed code
  run(code, want);
  return 0;
}
