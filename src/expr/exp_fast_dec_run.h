// The run of an operation of a decimal chain (exp_fast_dec.h), for the
// interpreter's loop over a decoded form. Internal to the expression engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/value/num.h"
#include "expr/exp_ctx.h"
#include "expr/exp_fast.h"
#include "expr/exp_field_view.h"
#include "expr/func_tab.h"

static_assert(EXP_DEC_LANE_AT >= NUM_SIZE && EXP_DEC_LANE_AT + sizeof(NUM_LANE) <= EXP_INLINE_SIZE,
              "a lane fits in a cell's inline bytes, past the number's");

namespace exp_dec_detail {

inline bool owns(const EXP_CELL& c) { return static_cast<uint8_t>(c.storage - CELL_PLAIN) > CELL_BORROWED - CELL_PLAIN; }

// A lane kept in a cell's inline bytes, field by field (num_lane_copy).
inline void lane_put(EXP_CELL& c, const NUM_LANE& x) {
  uint8_t* const p = c.inline_data.bytes + EXP_DEC_LANE_AT;
  std::memcpy(p + offsetof(NUM_LANE, m), &x.m, sizeof x.m);
  std::memcpy(p + offsetof(NUM_LANE, s), &x.s, sizeof x.s);
  p[offsetof(NUM_LANE, form)] = x.form;
}
inline void lane_get(NUM_LANE& out, const EXP_CELL& c) {
  const uint8_t* const p = c.inline_data.bytes + EXP_DEC_LANE_AT;
  std::memcpy(&out.m, p + offsetof(NUM_LANE, m), sizeof out.m);
  std::memcpy(&out.s, p + offsetof(NUM_LANE, s), sizeof out.s);
  out.form = p[offsetof(NUM_LANE, form)];
}

// The chain operation op (+, -, * or /, d.div its constant divisor's data)
// on lanes: r = x op y, or false where the lanes decline.
__attribute__((always_inline)) inline bool lane_op(uint16_t op, const EXP_DEC_OP& d, NUM_LANE& r, const NUM_LANE& x,
                                                   const NUM_LANE& y) {
  switch (op) {
    case EXP_OP_ADD: return num_lane_addsub(r, x, y, false);
    case EXP_OP_SUB: return num_lane_addsub(r, x, y, true);
    case EXP_OP_MUL: return num_lane_mul(r, x, y);
    default: return num_lane_div_by(r, x, y, d.div);
  }
}

// An operand as a lane; false when the lanes do not carry it (a value that
// is not a number, or a number they do not take). A variable operand is
// read here (vars.number): straight into the lane from its field record
// (*straight that record, its cell left as it was), else into its cell.
template <class VARS>
__attribute__((always_inline)) inline bool operand(const EXP_DEC_OP& d, int k, EXP_CELL& c, NUM_LANE& out,
                                                   const VARS& vars, const EXP_FIELD_VIEW** straight) {
  if (d.src[k] == DEC_CONST) {
    out = d.k[k];
    return true;
  }
  if (d.src[k] == DEC_VAR) {
    if (vars.number(d.var[k], c, out, straight)) return true;
  } else if (d.src[k] == DEC_LANE && c.inline_data.bytes[0] == EXP_DEC_LANE_HEAD) {
    lane_get(out, c);
    return true;
  }
  return c.type == 'N' && !owns(c) && num_lane_load(out, c.num());
}

// A number cell as a completed call leaves it.
inline void number_cell(EXP_CELL& c) {
  c.type = 'N';
  c.storage = CELL_PLAIN;
  c.is_null = 0;
  c.length = 0;
  c.data = nullptr;
}

// A variable operand read straight into its lane, put into its cell as
// its read puts it.
inline void var_to_cell(const EXP_FIELD_VIEW& f, EXP_CELL& c) {
  number_cell(c);
  exp_num_copy_served(c.num(), f.value);
}

// The operands as the operation's body reads them: constants, lanes and
// variables read straight (straight[k]) written to their cells as numbers.
inline void operands_to_cells(const EXP_DEC_OP& d, EXP_CELL* args, const NUM_TYPE* consts,
                              const EXP_FIELD_VIEW* const* straight) {
  for (int k = 0; k < 2; ++k) {
    EXP_CELL& c = args[k];
    if (straight[k]) {
      var_to_cell(*straight[k], c);
    } else if (d.src[k] == DEC_CONST) {
      number_cell(c);
      c.num() = consts[d.const_index[k]];
    } else if (d.src[k] == DEC_LANE && c.inline_data.bytes[0] == EXP_DEC_LANE_HEAD) {
      NUM_LANE x;
      lane_get(x, c);
      number_cell(c);
      num_lane_store(c.num(), x);
    }
  }
}

// The result: a number for the chain's root and for a short result, else
// the lane for the operation that takes it.
inline void store(const EXP_DEC_OP& d, EXP_CELL& c, const NUM_LANE& r) {
  if (d.root || r.form == NUM_LANE_SHORT) {
    number_cell(c);
    num_lane_store(c.num(), r);
  } else {
    // Read by the chain's next operation only, which makes a number of it
    // (number_cell) before its body could see the cell.
    c.type = 'N';
    c.storage = CELL_PLAIN;
    c.inline_data.bytes[0] = EXP_DEC_LANE_HEAD;
    lane_put(c, r);
  }
}

}  // namespace exp_dec_detail

// The reader of chains without variable operands (the decoder gives those
// to FAST_DEC operations only).
struct EXP_DEC_NO_VARS {
  bool number(const EXP_DEC_VAR&, EXP_CELL&, NUM_LANE&, const EXP_FIELD_VIEW**) const { __builtin_trap(); }
};

// The operation op of a chain at cell c, with the code position its call
// leaves; two short integers first take the interpreter's own completion,
// as the integer kinds do. Its variable operands are read here, in the
// walk's order, by vars (the decoded run's reader). False when it must run
// through its body: its operands are then in their cells as numbers.
template <class VARS>
__attribute__((always_inline)) inline bool exp_fast_dec_run(EXP_CTX& ctx, const EXP_FAST_INS& i, EXP_CELL& c,
                                                           const EXP_FAST& form, const uint8_t* code, uint16_t op,
                                                           const VARS& vars) {
  using namespace exp_dec_detail;
  const EXP_DEC_OP& d = form.dec[std::size_t{i.dec} - 1];  // in 64 bits: the -1 folds into the address
  EXP_CELL* const args = &c + 1;
  NUM_LANE x, y, r;
  // Both operands are read, whatever the first gives: a variable's read is
  // the walk's. A first one read straight is put into its cell before a
  // second variable is read, which may call the runtime.
  const EXP_FIELD_VIEW* straight[2] = {nullptr, nullptr};
  const bool first = operand(d, 0, args[0], x, vars, &straight[0]);
  if (straight[0] && d.src[1] == DEC_VAR) {
    var_to_cell(*straight[0], args[0]);
    straight[0] = nullptr;
  }
  const bool done = operand(d, 1, args[1], y, vars, &straight[1]) && first;
  // Two short integers: the interpreter's own completion where it applies
  // (the sums, differences, products and exact quotients that fit 32 bits),
  // which leaves the context state as it is.
  if (done && x.form == NUM_LANE_SHORT && y.form == NUM_LANE_SHORT && exp_int_op(op, x.m, y.m, false, &c))
    return true;
  // The code position is the walk's, that of the call the operation makes;
  // the current cell is set again by each of its readers (a body's
  // completion, a read through records, the run's end).
  ctx.code_pos = code + i.b;
  if (!done || !lane_op(op, d, r, x, y)) {
    operands_to_cells(d, args, form.consts.data(), straight);
    return false;
  }
  store(d, c, r);
  return true;
}
