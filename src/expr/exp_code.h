// Compiled expression code: a byte stream of nodes in prefix order. A node is
// a 16-bit opcode (low byte first, the row of func_tab), then its operand
// bytes (multi-byte operand fields high byte first), then, for a function of
// variable arity, a count byte, then its argument nodes.
//
// Code that comes from outside (control files, prepared blobs) is checked
// once with exp_code_validate before it runs; the interpreter and the
// walkers rely on a checked code never ending inside a node.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/value/num.h"

// One entry of a task's expression table.
struct EXP_ENTRY {
  int32_t first;    // kept with the entry; not read here
  int32_t length;   // bytes of the expression's code
  int32_t offset;   // 1-based offset of the code in the task's code pool
  int32_t flags;    // low byte: the flag bits of exp_flags.h; 0x100 and 0x200: the check below
};

// Check bits kept in the flags word above its low byte.
inline constexpr int32_t EXP_FLAG_CHECKED = 0x100;  // the code was checked
inline constexpr int32_t EXP_FLAG_INVALID = 0x200;  // ... and found damaged

// Limits of compiled code.
inline constexpr int32_t EXP_CODE_MAX = 32766;     // bytes of one expression
inline constexpr int32_t EXP_ALPHA_MAX = 32767;    // characters of an alpha literal
inline constexpr int EXP_VAR_ARGS_MAX = 30;        // arguments of a call of variable arity
inline constexpr uint16_t EXP_LEVEL_MAIN = 0x8000; // level of the current application's main program

// Operand bytes of an operand node whose operand starts at p, reading at most
// `room` bytes; -1 when the operand does not fit in them. Opcodes that are
// not operand kinds have 0.
int32_t exp_operand_size(uint32_t op, const uint8_t* p, int32_t room);

// Reads a number operand (length byte, then that many bytes of a NUM_TYPE)
// into out, zero-filled beyond. Returns the operand's size (1 + length).
// Lengths beyond 20 bytes read only the first 20 (checked code has none).
int32_t exp_num_operand_read(const uint8_t* p, NUM_TYPE& out);

// Writes a number operand for an opcode: the bytes up to the last non-zero
// one among the first 10 (20 with xxl), at least 4 for the reference
// opcodes 9, 10, 11, 165 and 243; a short-form number has the bytes after
// its integer cleared first. Returns the bytes written (at most 21).
int32_t exp_num_operand_write(uint32_t op, const NUM_TYPE& n, bool xxl, uint8_t* out);

// Checks one expression: every opcode a row that can stand in code (an
// operand kind, or a row with a name other than the internal ones), every
// operand within the code and number operands of at most 20 bytes, counts of
// variable arity between the row's minimum and 30 (CASE: an even count), and
// a walk of exactly one node that ends on the last byte. A length of 0 or
// beyond EXP_CODE_MAX is refused.
bool exp_code_validate(const uint8_t* code, int32_t length);

// The first use of an entry's code (at `code`): checked, the result kept in
// the entry's flags; the code, or null when it is damaged.
const uint8_t* exp_entry_code_check(EXP_ENTRY& e, const uint8_t* code);

// The flags word of an entry. Definitions may be shared by contexts, whose
// first uses set the check bits: every read is atomic.
inline int32_t exp_entry_flags(const EXP_ENTRY& e) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(e.flags)).load(std::memory_order_relaxed);
}

// The checked code of expression entry e of a pool of pool_length bytes:
// checks it on first use (the result is kept in the entry's flags) and gives
// its first byte, or null when the entry lies outside the pool or the code
// is damaged.
inline const uint8_t* exp_entry_code(EXP_ENTRY& e, const uint8_t* pool, int32_t pool_length) {
  if (!pool || e.offset < 1 || e.length < 1 || e.offset - 1 > pool_length - e.length) return nullptr;
  const uint8_t* code = pool + (e.offset - 1);
  // Definitions may be shared by contexts: the check bits are set atomically.
  const int32_t f = std::atomic_ref<int32_t>(e.flags).load(std::memory_order_acquire);
  if (!(f & EXP_FLAG_CHECKED)) return exp_entry_code_check(e, code);
  return f & EXP_FLAG_INVALID ? nullptr : code;
}

// The opcode at p (two bytes, low first).
inline uint16_t exp_opcode_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The result type of an expression: the result letter of its first node's
// row (opcode 1: 0, the variable's own attribute decides; blank rows take
// the type of their arguments, which the parser records).
char exp_code_result_type(const uint8_t* code, int32_t length);
