// The integer program of an expression: a code made only of variables of
// the current task (level 0), short integer constants, "LoopCounter", the
// arithmetic operators +, -, *, / and MOD and the comparisons = to >, run
// over short integers without a run of the interpreter. It gives what the
// interpreter gives for those codes (the operators as exp_int_op completes
// them) or declines, having changed nothing: a variable that is not a
// plain number in the short form (null, expanded, needing a refresh), a
// result the integer operators do not make (past 32 bits, an inexact
// quotient). A caller that is declined runs the expression as usual.
//
// Made for the operation loop, which runs the same expressions of a task
// many times: a program is made once from a code's bytes and kept with a
// copy of them (exp_int_prog_holds tells whether a code is still the one).
// Internal to the expression engine and the task runtime.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "expr/exp_ctx.h"

// One step of a program, on an accumulator: a leaf (a constant, a
// variable, the counter) loaded, or an operator applied to the accumulator
// and a leaf (in either order) or to the value pushed before and the
// accumulator. `act` is the kind and the operator in one code, the one
// the run switches on.
struct EXP_INT_PROG_STEP {
  uint8_t kind;  // EXP_INT_LOAD, _APPLY, _APPLY_REV, _PUSH, _APPLY_POP
  uint8_t leaf;  // LOAD and APPLY*: EXP_INT_K, _V or _C; else EXP_INT_NONE
  uint16_t op;   // APPLY*: the operator's opcode
  int32_t a;     // the leaf: K the constant, V the variable's index
  uint8_t act;
};
enum : uint8_t { EXP_INT_LOAD, EXP_INT_APPLY, EXP_INT_APPLY_REV, EXP_INT_PUSH, EXP_INT_APPLY_POP };
enum : uint8_t { EXP_INT_K, EXP_INT_V, EXP_INT_C, EXP_INT_NONE };

struct EXP_INT_PROG {
  std::vector<uint8_t> code;       // the bytes it was made of
  std::vector<EXP_INT_PROG_STEP> steps;
  bool logical = false;            // the result is a comparison's (type B), else a number (N)
  bool counter = false;            // it reads "LoopCounter"
};

// The most nodes of a code and the most values a program pushes.
inline constexpr int32_t EXP_INT_STEPS_MAX = 32;
inline constexpr int32_t EXP_INT_DEPTH_MAX = 8;

// Makes the program of a checked code of `length` bytes; false when the
// code is not one of those above (counter_row: the row "LoopCounter" has,
// taken only while it has a registered body and no own one: that body
// answers the counter the caller gives).
bool exp_int_prog_make(const uint8_t* code, int32_t length, uint16_t counter_row, EXP_INT_PROG& out);

// Whether code (length bytes) is the one the program was made of: short
// codes (most are) compared in a few word loads.
inline bool exp_int_prog_holds(const EXP_INT_PROG& p, const uint8_t* code, int32_t length) {
  const std::size_t n = p.code.size();
  if (static_cast<std::size_t>(length) != n || n < 2) return false;
  const uint8_t* a = p.code.data();
  if (n > 32) return std::memcmp(a, code, n) == 0;
  const auto word8 = [](const uint8_t* q) {
    uint64_t v;
    std::memcpy(&v, q, sizeof v);
    return v;
  };
  if (n < 8) {
    for (std::size_t k = 0; k < n; ++k)
      if (a[k] != code[k]) return false;
    return true;
  }
  // Whole words, then the last eight bytes (overlapping the words read).
  for (std::size_t k = 0; k + 8 <= n; k += 8)
    if (word8(a + k) != word8(code + k)) return false;
  return word8(a + n - 8) == word8(code + n - 8);
}

// Runs a program over the field records of the current task (level, as
// the runtime's task_level gives level 0) with the loop counter given:
// *out the short integer (or the logical 0/1); false when declined.
bool exp_int_prog_run(const EXP_INT_PROG& p, const EXP_LEVEL_TASK& level, int32_t counter, int32_t* out);

// The checked code of expression n of the current task while the table is
// pinned (EXP_CTX::table_pin); null otherwise, or when n is outside it or
// its code is damaged (the caller's evaluation then says so).
inline const uint8_t* exp_pinned_code(EXP_CTX& ctx, int32_t n, int32_t* length) {
  const EXP_CTX::EXP_TABLE* t = ctx.table_pinned();
  if (!t || n < 1 || n > t->count || !t->entries) return nullptr;
  EXP_ENTRY& e = t->entries[n - 1];
  *length = e.length;
  return exp_entry_code(e, t->pool, t->pool_length);
}
