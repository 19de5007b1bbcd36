// The decoded form of a compiled expression: its nodes in the order the
// interpreter completes them, operands read once, the cell of every value
// fixed, and the lazy IF, AND, OR and CASE turned into jumps over the code they
// skip. The interpreter runs this form in place of walking the code when
// an expression is made only of operands, the evaluator's own operators
// and text functions, and IF, CASE, AND and OR; every other code runs as
// it is.
//
// Each context keeps the forms of the codes it ran, keyed by the code's
// address and compared with a copy of its bytes at every use: a code that
// changed (or another code at the same address) is decoded again.
// Internal to the expression engine.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/value/num.h"
#include "expr/exp_ctx.h"
#include "expr/exp_fast_dec.h"
#include "expr/exp_fast_int.h"
#include "expr/func_tab.h"

class EXP_CTX;

enum EXP_FAST_KIND : uint8_t {
  FAST_NUM,        // the number consts[a]
  FAST_ALPHA,      // b bytes borrowed from the code at offset a
  FAST_LOGICAL,    // the logical a
  FAST_VAR,        // variable a (level), b (index)
  FAST_CALL,       // an operator or text function of argc arguments
  FAST_INT_OP,     // an operator (+ to >) of two arguments, short integers done here
  FAST_INT_OP_K,   // ... whose second argument is the short integer target (consts[a])
  FAST_OR,         // OR, AND, IF: the first argument decided; jump to
  FAST_AND,        //   target when the call is settled (OR, AND) or its
  FAST_IF,         //   other branch is taken (IF)
  FAST_PASS,       // the pass-through of a lazy argument (row 171)
  FAST_PASS_SKIP,  // IF's taken branch (row 172), then a jump to target
  FAST_END,        // the end of the form (its last instruction)
  // FAST_INT_OP and FAST_INT_OP_K of the operators with an integer form,
  // one kind each: FAST_INT_FIRST + 2 * (op - EXP_OP_ADD), plus 1 for _K.
  FAST_INT_FIRST,
  FAST_INT_LAST = FAST_INT_FIRST + 2 * (28 - 15) + 1,
  // A variable (this instruction, a FAST_VAR in all else) that is the first
  // argument of an integer kind, run with it: FAST_READ_K_FIRST + (op -
  // EXP_OP_ADD) when the next instruction is the operator's _K kind,
  // FAST_READ_2_FIRST + (op - EXP_OP_ADD) when the next is a FAST_VAR, its
  // second argument, and then the operator's kind. Those keep their kinds.
  FAST_READ_K_FIRST,
  FAST_READ_K_LAST = FAST_READ_K_FIRST + (28 - 15),
  FAST_READ_2_FIRST,
  FAST_READ_2_LAST = FAST_READ_2_FIRST + (28 - 15),
  FAST_DEC,        // +, -, * or / of a decimal chain taking a constant that is not a short integer
  // A variable (this instruction, a FAST_READ_K_FIRST + (op - EXP_OP_ADD)
  // in all else) whose comparison with a short integer is the condition of
  // the IF that follows: FAST_IF_CMP_FIRST + (op - EXP_OP_EQ), run with
  // both. Those keep their kinds.
  FAST_IF_CMP_FIRST,
  FAST_IF_CMP_LAST = FAST_IF_CMP_FIRST + (28 - 23),
  // CASE: the selector (cell + 1) compared with one value (cell + 2); the
  // value's result next when they are equal, else a jump to target (the
  // next value) with the code position past the skipped result (a).
  FAST_CASE,
  FAST_CASE_END,   // CASE's last value (cell + 2), the default, as its result
  // A short integer constant (FAST_NUM, its value in target) that is the
  // value the FAST_CASE next compares: run with it, the comparison of a
  // selector that is a short integer made on the constant itself.
  FAST_CASE_K,
};

struct EXP_FAST_INS {
  uint8_t kind;
  uint8_t attr;      // the attribute flag in effect (as the call frames give it)
  char expected;     // VAR: the type letter expected at its place; 0: the caller's
  uint8_t argc;
  char stamp;        // calls: the type their result is stamped with (exp_stamp_letter)
  uint16_t op;
  uint16_t cell;     // the value's cell
  uint16_t dec;      // +, -, * and / of a decimal chain: 1 + its operation's index in dec; 0: none
  uint32_t offset;   // ... its offset in bytes from the first cell
  int32_t a;         // OR, AND, IF: offset of the code after the argument they skip
  int32_t b;         // calls: the code position their body sees
  int32_t target;    // jumps: the instruction to go on with
};

// The null flag of a result by the opcode at the code's root: the cell's
// flag, where a null operand met along the way makes it null unless the
// application's null arithmetic is on; the cell's flag alone; never null.
enum : uint8_t { ROOT_NULL_ARITH, ROOT_NULL_CELL, ROOT_NULL_NEVER };

struct ROOT_NULL_TABLE {
  uint8_t of[FUNC_COUNT];
  constexpr ROOT_NULL_TABLE() : of{} {
    for (uint32_t op : {EXP_OP_HTTPGET, EXP_OP_HTTPPOST, EXP_OP_CALLPROG, EXP_OP_CASE}) of[op] = ROOT_NULL_CELL;
    for (uint32_t op : {EXP_OP_CNDRANGE, EXP_OP_EUROCNV, EXP_OP_EUROUPD, EXP_OP_EUROSET, EXP_OP_EURODEL,
                        EXP_OP_STRTOKENCNT})
      of[op] = ROOT_NULL_NEVER;
  }
};
inline constexpr ROOT_NULL_TABLE root_null_rule{};

// What the run's end takes of the opcode at a code's root: whether the
// result is delivered (not for CndRange) and its null rule.
struct EXP_FAST_ROOT {
  bool delivers;
  uint8_t null_rule;
};
constexpr EXP_FAST_ROOT exp_fast_root_of(uint32_t root) {
  return {root != EXP_OP_CNDRANGE, root < FUNC_COUNT ? root_null_rule.of[root] : static_cast<uint8_t>(ROOT_NULL_ARITH)};
}

// The most cells a decoded form's run may use: past them (a form nested
// deeper) the code runs as it is. The decoder's recursion follows the
// nesting, so the bound keeps its stack small.
inline constexpr int32_t EXP_FAST_CELL_MAX = 1024;

struct EXP_FAST {
  std::vector<EXP_FAST_INS> ins;
  // The cells its run uses: at most EXP_STACK_LOCAL on the run's own
  // stack, more in a block of its own.
  int32_t cells = 0;
  std::vector<NUM_TYPE> consts;
  std::vector<EXP_DEC_OP> dec;
  bool dec_whole = false;  // one decimal chain and nothing else: exp_fast_dec_whole runs it
  EXP_DEC_WHOLE whole;     // ... with its variables
  bool int_whole = false;  // one integer chain (or comparisons of such under OR and AND) and nothing else:
                           // exp_fast_int_whole runs it
  EXP_INT_WHOLE int_chain; // ... with its variables, constants and operations
  const exp_body_fn* own = nullptr;  // the evaluator's own bodies by opcode (exp_own_bodies)
  EXP_FAST_ROOT root{};              // the run's end, by the code's root
};

// The evaluator's own bodies, FUNC_COUNT of them by opcode (a table made
// on first use).
const exp_body_fn* exp_own_bodies();

// The type a call's result cell is stamped with after its body ran, by the
// row's result letter: N for N, D and T rows, B for B rows; 0: left as the
// body made it. A stamped result starts as a zero value.
constexpr char exp_stamp_letter(char row_type) {
  switch (row_type) {
    case 'N':
    case 'D':
    case 'T':
      return 'N';
    case 'B':
      return 'B';
    default:
      return 0;
  }
}

// The short integers of the decoded runs: what fits 32 bits.
inline bool exp_fits_int32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The value of an arithmetic operator (+, -, *, /, MOD) on two short-form
// integers as exp_int_op gives it: the sums, differences and products that
// fit 32 bits, exact quotients and remainders. False when the body must run.
__attribute__((always_inline)) inline bool exp_int_arith(int32_t op, int64_t x, int64_t y, int64_t* out) {
  int64_t v = 0;
  switch (op) {
    case EXP_OP_ADD:
      v = x + y;
      break;
    case EXP_OP_SUB:
      v = x - y;
      break;
    case EXP_OP_MUL:
      v = x * y;
      break;
    case EXP_OP_DIV:
      if (y == 0) {
        v = 0;
        break;
      }
      if (x % y != 0) return false;
      v = x / y;
      break;
    case EXP_OP_MOD:
      v = y == 0 ? 0 : x % y;
      break;
    default:
      return false;
  }
  if (!exp_fits_int32(v)) return false;
  *out = v;
  return true;
}

// An operator (+ to >) on two short-form integers into res, in place of its
// body and with the same result: the arithmetic of exp_int_arith, and
// comparisons of values that are not null (`nulls` tells whether either
// is). False when the body must run.
__attribute__((always_inline)) inline bool exp_int_op(int32_t op, int64_t x, int64_t y, bool nulls, EXP_CELL* res) {
  int64_t v = 0;
  bool t = false;
  switch (op) {
    case EXP_OP_EQ: t = x == y; goto logical;
    case EXP_OP_NE: t = x != y; goto logical;
    case EXP_OP_LE: t = x <= y; goto logical;
    case EXP_OP_LT: t = x < y; goto logical;
    case EXP_OP_GE: t = x >= y; goto logical;
    case EXP_OP_GT: t = x > y; goto logical;
    default:
      if (!exp_int_arith(op, x, y, &v)) return false;
      break;
  }
  res->type = 'N';
  res->storage = CELL_PLAIN;
  res->is_null = 0;
  exp_num_set_int(res->num(), static_cast<int32_t>(v));
  return true;
logical:
  if (nulls) return false;
  // As the body leaves it: a zero value, then the logical byte.
  res->type = 'B';
  res->storage = CELL_PLAIN;
  res->is_null = 0;
  exp_num_set_logical(res->num(), t ? 1 : 0);
  return true;
}

// Whether n bytes at a and b are the same: short codes (most are) compared
// in a few word loads, longer ones by memcmp.
inline bool exp_same_bytes(const uint8_t* a, const uint8_t* b, std::size_t n) {
  const auto word8 = [](const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const auto word4 = [](const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  if (n > 64) return std::memcmp(a, b, n) == 0;
  if (n >= 8) {
    // Whole words, then the last eight bytes (overlapping the words read).
    for (std::size_t k = 0; k + 8 <= n; k += 8)
      if (word8(a + k) != word8(b + k)) return false;
    return word8(a + n - 8) == word8(b + n - 8);
  }
  if (n >= 4) return word4(a) == word4(b) && word4(a + n - 4) == word4(b + n - 4);
  for (std::size_t k = 0; k < n; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

// One code's entry in the context's store.
struct EXP_FAST_SLOT {
  const uint8_t* code = nullptr;
  std::unique_ptr<uint8_t[]> bytes; // a copy of the code's bytes the form was made of
  std::unique_ptr<EXP_FAST> form;   // null: the code has no decoded form
  int32_t length = 0;               // ... the number of those bytes
  int32_t in_use = 0;               // runs of the form in progress
  // The pin (EXP_CTX::EXP_TABLE::serial) under which the bytes were last
  // found the same, the code lying in its pool; 0: none.
  uint64_t kept = 0;
};

// The serial of the context's pin when the n bytes at code lie in its pool,
// else 0: while that pin holds, the bytes stand without a compare.
inline uint64_t exp_fast_kept(const EXP_CTX& ctx, const uint8_t* code, int32_t n) {
  const EXP_CTX::EXP_TABLE* t = ctx.table_pinned();
  if (!t || !t->pool) return 0;
  const auto at = reinterpret_cast<uintptr_t>(code);
  const auto pool = reinterpret_cast<uintptr_t>(t->pool);
  return at >= pool && at - pool <= static_cast<uintptr_t>(t->pool_length) &&
                 static_cast<uintptr_t>(n) <= static_cast<uintptr_t>(t->pool_length) - (at - pool)
             ? t->serial
             : 0;
}

struct EXP_FAST_CACHE {
  static constexpr std::size_t SLOTS = 256;
  // A code sits in one of PROBES slots from its home slot, so that a few
  // codes whose addresses meet in one slot do not decode in turn.
  static constexpr std::size_t PROBES = 4;
  EXP_FAST_SLOT slots[SLOTS];
  // The address's bits mixed by one multiplication, the slot from the top 8.
  static std::size_t slot_of(const uint8_t* code) {
    static_assert(SLOTS == 256 && sizeof(uint64_t) >= sizeof(uintptr_t), "the top byte of a 64-bit product");
    const auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(code));
    return static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) >> 56);
  }
};

// The store's answer when the code is not the one of its slot: decodes it
// (when no run of the slot's form is in progress) and keeps the form.
EXP_FAST_SLOT* exp_fast_find_slow(EXP_CTX& ctx, const uint8_t* code, int32_t code_length);

// The slot holding the decoded form of a code of code_length bytes (a
// checked code), made on first use and kept by the context; null when the
// code has no decoded form (it runs as it is). A form given out is held
// until exp_fast_release(slot), so that runs nested in its run cannot drop
// it.
inline EXP_FAST_SLOT* exp_fast_find(EXP_CTX& ctx, EXP_FAST_CACHE* cache, const uint8_t* code, int32_t code_length) {
  if (cache && code) {
    const std::size_t home = EXP_FAST_CACHE::slot_of(code);
    for (std::size_t k = 0; k < EXP_FAST_CACHE::PROBES; ++k) {
      EXP_FAST_SLOT& s = cache->slots[(home + k) % EXP_FAST_CACHE::SLOTS];
      if (s.code != code) continue;
      if (s.length <= 0 || s.length > code_length) break;
      // Compared under the pin that holds, else compared now (a form made
      // outside a pin's pool is compared at each run).
      const EXP_CTX::EXP_TABLE* const pin = s.kept != 0 ? ctx.table_pinned() : nullptr;
      if (!pin || s.kept != pin->serial) {
        if (!exp_same_bytes(s.bytes.get(), code, static_cast<std::size_t>(s.length))) break;
        if (pin) s.kept = exp_fast_kept(ctx, code, s.length);
      }
      // The code's form, or known to have none.
      if (!s.form) return nullptr;
      ++s.in_use;
      return &s;
    }
  }
  return exp_fast_find_slow(ctx, code, code_length);
}
inline void exp_fast_release(EXP_FAST_SLOT* slot) { --slot->in_use; }

// Decodes one expression: the form, or false when the code has none.
// *walked is the bytes the expression covers (0 when the walk failed).
bool exp_fast_decode(const uint8_t* code, int32_t code_length, EXP_FAST& out, int32_t* walked);

// The context's forms, released with the context.
void exp_fast_cache_free(EXP_CTX& ctx);

// The level the variables of a form run whole are of (one_level false:
// more than one) and the least and greatest of their indexes, into the
// run's record (EXP_DEC_WHOLE, EXP_INT_WHOLE).
template <class WHOLE, class VARS>
void exp_whole_vars_span(WHOLE& w, const VARS& vars) {
  for (std::size_t v = 0; v < vars.size(); ++v) {
    if (v == 0) {
      w.level = vars[v].level;
      w.index_min = w.index_max = vars[v].index;
    }
    w.one_level = w.one_level && vars[v].level == w.level;
    w.index_min = std::min(w.index_min, vars[v].index);
    w.index_max = std::max(w.index_max, vars[v].index);
  }
}
