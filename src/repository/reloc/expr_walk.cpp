#include "repository/reloc/expr_walk.h"

#include <cstring>

#include "base/core/byte_codec.h"
#include "base/value/num.h"
#include "expr/exp_flags.h"
#include "expr/func_tab.h"
#include "repository/reloc/task_reloc.h"

namespace {

bool row_has(uint32_t op, int attr) { return (func_tab[op].attrs >> (attr - 1) & 1u) != 0; }

// Bytes after an opcode that belong to its node: the operand of an operand
// kind, the count byte of a row of variable arity, else none. -1 when they
// run past `room`.
int32_t node_tail(uint32_t op, const uint8_t* p, int32_t room) {
  if (exp_op_is_operand(op)) return exp_operand_size(op, p, room);
  if (func_tab[op].argc < 0) return room >= 1 ? 1 : -1;
  return 0;
}

// A number operand (length byte, then its bytes) as a 32-bit integer: the
// short form's integer, else the integer part of the decimal number.
int32_t number_value(const uint8_t* p) {
  NUM_TYPE n;
  std::memset(n.b, 0, sizeof n.b);
  const int32_t len = p[0] < NUM_SIZE ? p[0] : NUM_SIZE;
  std::memcpy(n.b, p + 1, static_cast<std::size_t>(len));
  if (num_is_short(n)) return num_short_value(n);
  return num_to_long(n, NUM_PREC_STD);
}

// Writes v back into the operand's own bytes in the short form: the marker,
// then the integer, low byte first; bytes after the fifth keep their
// values. An operand of fewer than 5 bytes keeps the integer's low bytes
// (its readers take the missing high bytes as zero); false when the value
// does not fit in them.
bool number_store(uint8_t* p, int32_t v) {
  uint8_t s[5];
  s[0] = NUM_SHORT;
  bytes::put_le32(s + 1, static_cast<uint32_t>(v));
  const int32_t len = p[0];
  const int32_t keep = len < 5 ? len : 5;
  std::memcpy(p + 1, s, static_cast<std::size_t>(keep));
  for (int32_t k = keep < 1 ? 1 : keep; k < 5; ++k)
    if (s[k] != 0) return false;
  return true;
}

void walk_refs(uint8_t* p, RELOC_FIELD_CB cb, void* word) {
  uint16_t level = bytes::get_be16(p);
  uint16_t id = bytes::get_be16(p + 2);
  cb(&level, &id, word);
  bytes::put_be16(p, level);
  bytes::put_be16(p + 2, id);
}

// Nested ExpCalc walks one top-level walk may start. The depth limit alone
// bounds a chain, not its fan-out: code calling the same expression twice
// at each of 50 levels would take 2^50 walks.
constexpr int32_t NESTED_WALKS_MAX = 4096;

bool walk(RELOC_STACK& stack, uint8_t* code, int32_t length, RELOC_FIELD_CB field_cb, RELOC_FIELD_CB form_cb,
          RELOC_NUMBER_CB number_cb, void* word, int32_t* expcalc, uint8_t* flags, int32_t& budget) {
  if (expcalc != nullptr) *expcalc = 0;
  if (flags != nullptr) expr_flag_clear_states(*flags);
  if (code == nullptr) return length <= 0;
  bool sound = true;
  int32_t pos = 0;
  while (pos < length) {
    if (length - pos < 2) return false;
    const uint32_t op = exp_opcode_at(code + pos);
    pos += 2;
    if (pos >= length) break;  // an opcode ending the code is not examined
    if (op >= FUNC_COUNT) return false;
    if (flags != nullptr) expr_flags_classify(*flags, func_tab[op].attrs);
    uint8_t* p = code + pos;
    const int32_t room = length - pos;
    switch (op) {
      case EXP_OP_VAR:
      case EXP_OP_VAR_REF:
      case EXP_OP_CTRL: {
        if (room < 4) return false;
        RELOC_FIELD_CB cb = op == EXP_OP_CTRL ? form_cb : field_cb;
        if (cb != nullptr) walk_refs(p, cb, word);
        pos += 4;
        break;
      }
      case EXP_OP_FILE_COMP:
      case EXP_OP_PROG:
      case EXP_OP_RIGHT_REF:
      case EXP_OP_FILE: {
        const int32_t size = exp_operand_size(op, p, room);
        if (size < 0) return false;
        if (number_cb != nullptr) {
          uint8_t* second_at = op == EXP_OP_FILE ? p : p + 1 + p[0];
          int32_t first = number_value(p);
          int32_t second = op == EXP_OP_FILE ? first : number_value(second_at);
          if (op == EXP_OP_FILE) {
            number_cb(static_cast<uint16_t>(op), &first, &first, word);
            sound &= number_store(p, first);
          } else {
            number_cb(static_cast<uint16_t>(op), &first, &second, word);
            sound &= number_store(p, first);
            sound &= number_store(second_at, second);
          }
        }
        pos += size;
        break;
      }
      case EXP_OP_EXPCALC: {
        if (room < 2) return false;
        const uint32_t c = exp_opcode_at(p);
        pos += 2;
        if (pos >= length) continue;
        if (expcalc != nullptr) *expcalc = 1;
        if (c == EXP_OP_NUM || c == EXP_OP_EXP_NUM) {
          const int32_t size = exp_operand_size(c, code + pos, length - pos);
          if (size < 0) return false;
          const int32_t d = number_value(code + pos);
          pos += size;
          const uint8_t* called = stack.depth <= RELOC_STACK::DEPTH_MAX && stack.current != nullptr
                                      ? reloc_expr_code(*stack.current, d)
                                      : nullptr;
          if (called != nullptr && budget > 0) {
            const int32_t called_length = stack.current->exprs[d - 1].length;
            --budget;
            // The called expression is walked on a copy: its own entry is
            // relocated when the task's walk reaches it.
            std::vector<uint8_t> copy(called, called + called_length);
            ++stack.depth;
            walk(stack, copy.data(), called_length, field_cb, form_cb, number_cb, word, nullptr, nullptr, budget);
            --stack.depth;
          }
        } else {
          if (c >= FUNC_COUNT) return false;
          if (func_tab[c].argc < 0)
            pos += 1;
          else
            pos -= 2;  // c is examined as the next opcode
        }
        break;
      }
      default: {
        const int32_t size = node_tail(op, p, room);
        if (size < 0) return false;
        pos += size;
        break;
      }
    }
  }
  return sound;
}

}  // namespace

bool expr_code_walk(RELOC_STACK& stack, uint8_t* code, int32_t length, RELOC_FIELD_CB field_cb,
                    RELOC_FIELD_CB form_cb, RELOC_NUMBER_CB number_cb, void* word, int32_t* expcalc,
                    uint8_t* flags) {
  int32_t budget = NESTED_WALKS_MAX;
  return walk(stack, code, length, field_cb, form_cb, number_cb, word, expcalc, flags, budget);
}

bool expr_relocate_code(RELOC_STACK& stack, uint8_t* code, int32_t length, RELOC_FIELD_CB field_cb,
                        RELOC_NUMBER_CB number_cb, void* word) {
  return expr_code_walk(stack, code, length, field_cb, nullptr, number_cb, word, nullptr, nullptr);
}

int32_t expr_cs_scan(const uint8_t* code, int32_t length, std::vector<bool>* opcodes, std::vector<bool>* fields,
                     uint8_t& flags) {
  if (opcodes != nullptr) opcodes->assign(opcodes->size(), false);
  if (fields != nullptr) fields->assign(fields->size(), false);
  expr_flag_clear_bits01(flags);
  if (code == nullptr) return 0;
  bool changed = false;
  int32_t pos = 0;
  while (length - pos >= 2) {
    const uint32_t op = exp_opcode_at(code + pos);
    pos += 2;
    if (op >= FUNC_COUNT) break;
    if (opcodes != nullptr && op < opcodes->size()) (*opcodes)[op] = true;
    if (row_has(op, FUNC_ATTR_UI)) {
      changed |= expr_flag_test_bit1(flags);
      expr_flag_set_bit0(flags);
    }
    if (row_has(op, FUNC_ATTR_ENGINE)) {
      changed |= expr_flag_test_bit0(flags);
      expr_flag_set_bit1(flags);
    }
    const int32_t size = node_tail(op, code + pos, length - pos);
    if (size < 0) break;
    if ((op == EXP_OP_VAR || op == EXP_OP_VAR_REF) && fields != nullptr) {
      const int16_t level = bytes::get_be16s(code + pos);
      const int16_t id = bytes::get_be16s(code + pos + 2);
      if (level == 0 && id > 0 && static_cast<std::size_t>(id) < fields->size()) (*fields)[static_cast<std::size_t>(id)] = true;
    }
    pos += size;
  }
  return changed ? 1 : 0;
}
