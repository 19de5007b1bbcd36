// Node sizes, number operands and the check of compiled code.
#include "expr/exp_code.h"

#include <atomic>
#include <cstring>

#include "base/core/byte_codec.h"
#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "platform/loggw.h"

int32_t exp_operand_size(uint32_t op, const uint8_t* p, int32_t room) {
  int32_t size = 0;
  switch (op) {
    case EXP_OP_VAR:
    case EXP_OP_VAR_REF:
    case EXP_OP_CTRL:
      size = 4;
      break;
    case EXP_OP_ALPHA:
    case EXP_OP_ALPHA_W1:
    case EXP_OP_NUM:
    case EXP_OP_DATE:
    case EXP_OP_TIME:
    case EXP_OP_FILE:
    case EXP_OP_MODES:
    case EXP_OP_EXP_NUM:
      if (room < 1) return -1;
      size = 1 + p[0];
      break;
    case EXP_OP_LOGICAL:
    case EXP_OP_KEY:
    case EXP_OP_ERROR_CODE:
      size = 1;
      break;
    case EXP_OP_ACTION:
      size = 2;
      break;
    case EXP_OP_FILE_COMP:
    case EXP_OP_PROG:
    case EXP_OP_RIGHT_REF: {
      if (room < 1) return -1;
      const int32_t first = 1 + p[0];
      if (room < first + 1) return -1;
      size = first + 1 + p[first];
      break;
    }
    case EXP_OP_ALPHA_LONG:
      if (room < 2) return -1;
      size = 2 + bytes::get_be16(p);
      break;
    default:
      return 0;
  }
  return size <= room ? size : -1;
}

int32_t exp_num_operand_read(const uint8_t* p, NUM_TYPE& out) {
  const int32_t len = p[0];
  if (len >= 1 && len <= 5 && p[1] == NUM_SHORT) {
    // A short-form integer, its high zero bytes left out.
    uint32_t u = 0;
    for (int32_t k = len - 1; k >= 1; --k) u = (u << 8) | p[1 + k];
    exp_num_set_int(out, static_cast<int32_t>(u));
    return 1 + len;
  }
  const int32_t copy = len < NUM_SIZE ? len : NUM_SIZE;
  if (copy == NUM_SIZE) {
    std::memcpy(out.b, p + 1, NUM_SIZE);
  } else {
    std::memset(out.b, 0, sizeof out.b);
    std::memcpy(out.b, p + 1, static_cast<std::size_t>(copy));
  }
  return 1 + len;
}

int32_t exp_num_operand_write(uint32_t op, const NUM_TYPE& n, bool xxl, uint8_t* out) {
  NUM_TYPE v = n;
  if (num_is_short(v)) std::memset(v.b + 5, 0, NUM_SIZE - 5);
  const int span = xxl ? NUM_SIZE : 10;
  int keep = 0;
  for (int k = 0; k < span; ++k)
    if (v.b[k] != 0) keep = k + 1;
  const bool reference = op == EXP_OP_FILE_COMP || op == EXP_OP_FILE || op == EXP_OP_PROG ||
                         op == EXP_OP_RIGHT_REF || op == EXP_OP_EXP_NUM;
  if (reference && keep < 4) keep = 4;
  out[0] = static_cast<uint8_t>(keep);
  std::memcpy(out + 1, v.b, static_cast<std::size_t>(keep));
  return 1 + keep;
}

namespace {

bool row_can_stand_in_code(uint32_t op) {
  if (op == EXP_OP_EMPTY || op >= FUNC_COUNT) return false;
  if (exp_op_is_operand(op)) return true;
  if (op == EXP_OP_PASS || op == EXP_OP_PASS_SKIP) return false;
  return func_tab[op].name[0] != '\0';
}

bool number_fits(const uint8_t* p) { return p[0] <= NUM_SIZE; }

// The number operands of an operand node (already known to fit) are at most 20 bytes.
bool operand_numbers_fit(uint32_t op, const uint8_t* p) {
  switch (op) {
    case EXP_OP_NUM:
    case EXP_OP_DATE:
    case EXP_OP_TIME:
    case EXP_OP_FILE:
    case EXP_OP_EXP_NUM:
      return number_fits(p);
    case EXP_OP_FILE_COMP:
    case EXP_OP_PROG:
    case EXP_OP_RIGHT_REF:
      return number_fits(p) && number_fits(p + 1 + p[0]);
    default:
      return true;
  }
}

}  // namespace

bool exp_code_validate(const uint8_t* code, int32_t length) {
  if (!code || length < 2 || length > EXP_CODE_MAX) return false;
  int32_t pos = 0;
  int64_t pending = 1;
  while (pending > 0) {
    if (length - pos < 2) return false;
    const uint32_t op = exp_opcode_at(code + pos);
    pos += 2;
    if (!row_can_stand_in_code(op)) return false;
    --pending;
    if (exp_op_is_operand(op)) {
      const int32_t size = exp_operand_size(op, code + pos, length - pos);
      if (size < 0 || !operand_numbers_fit(op, code + pos)) return false;
      pos += size;
      continue;
    }
    const FUNC_DEF& row = func_tab[op];
    int32_t n = row.argc;
    if (n < 0) {
      if (pos >= length) return false;
      n = code[pos++];
      if (n < -row.argc || n > EXP_VAR_ARGS_MAX) return false;
      if (op == EXP_OP_CASE && n % 2 != 0) return false;
    }
    pending += n;
  }
  return pos == length;
}

const uint8_t* exp_entry_code_check(EXP_ENTRY& e, const uint8_t* code) {
  std::atomic_ref<int32_t> flags(e.flags);
  const bool valid = exp_code_validate(code, e.length);
  if (!valid)
    loggw_put(LOGGW_DEFAULT, 0, "expression: code of %d bytes at offset %d is damaged and is not run",
              static_cast<int>(e.length), static_cast<int>(e.offset));
  const int32_t result = EXP_FLAG_CHECKED | (valid ? 0 : EXP_FLAG_INVALID);
  const int32_t f = flags.fetch_or(result, std::memory_order_acq_rel) | result;
  return f & EXP_FLAG_INVALID ? nullptr : code;
}

char exp_code_result_type(const uint8_t* code, int32_t length) {
  if (!code || length < 2) return 0;
  const uint32_t op = exp_opcode_at(code);
  if (op >= FUNC_COUNT || op == EXP_OP_VAR) return 0;
  return func_tab[op].result_type;
}
