// The run of an operation of a decimal chain (exp_fast_dec.h), for the
// interpreter's loop over a decoded form. Internal to the expression engine.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/value/num.h"
#include "expr/exp_ctx.h"
#include "expr/exp_fast.h"
#include "expr/func_tab.h"

static_assert(EXP_DEC_LANE_AT >= NUM_SIZE && EXP_DEC_LANE_AT + sizeof(NUM_LANE) <= EXP_INLINE_SIZE,
              "a lane fits in a cell's inline bytes, past the number's");

namespace exp_dec_detail {

inline bool owns(const EXP_CELL& c) { return static_cast<uint8_t>(c.storage - CELL_PLAIN) > CELL_BORROWED - CELL_PLAIN; }

// An operand as a lane; false when the lanes do not carry it (a value that
// is not a number, or a number they do not take).
__attribute__((always_inline)) inline bool operand(const EXP_DEC_OP& d, int k, const EXP_CELL& c, NUM_LANE& out) {
  if (d.src[k] == DEC_CONST) {
    out = d.k[k];
    return true;
  }
  if (d.src[k] == DEC_LANE && c.inline_data.bytes[0] == EXP_DEC_LANE_HEAD) {
    std::memcpy(&out, c.inline_data.bytes + EXP_DEC_LANE_AT, sizeof out);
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

// The operands as the operation's body reads them: constants and lanes
// written to their cells as numbers.
inline void operands_to_cells(const EXP_DEC_OP& d, EXP_CELL* args, const NUM_TYPE* consts) {
  for (int k = 0; k < 2; ++k) {
    EXP_CELL& c = args[k];
    if (d.src[k] == DEC_CONST) {
      number_cell(c);
      c.num() = consts[d.const_index[k]];
    } else if (d.src[k] == DEC_LANE && c.inline_data.bytes[0] == EXP_DEC_LANE_HEAD) {
      NUM_LANE x;
      std::memcpy(&x, c.inline_data.bytes + EXP_DEC_LANE_AT, sizeof x);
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
    std::memcpy(c.inline_data.bytes + EXP_DEC_LANE_AT, &r, sizeof r);
  }
}

}  // namespace exp_dec_detail

// The operation op of a chain at cell c, with the code position its call
// leaves; two short integers first take the interpreter's own completion,
// as the integer kinds do. False when it must run through its body: its
// operands are then in their cells as numbers.
__attribute__((always_inline)) inline bool exp_fast_dec_run(EXP_CTX& ctx, const EXP_FAST_INS& i, EXP_CELL& c,
                                                           const EXP_FAST& form, const uint8_t* code, uint16_t op) {
  using namespace exp_dec_detail;
  const EXP_DEC_OP& d = form.dec[std::size_t{i.dec} - 1];  // in 64 bits: the -1 folds into the address
  EXP_CELL* const args = &c + 1;
  NUM_LANE x, y, r;
  bool done = operand(d, 0, args[0], x) && operand(d, 1, args[1], y);
  // Two short integers: the interpreter's own completion where it applies
  // (the sums, differences, products and exact quotients that fit 32 bits),
  // which leaves the context state as it is.
  if (done && x.form == NUM_LANE_SHORT && y.form == NUM_LANE_SHORT && exp_int_op(op, x.m, y.m, false, &c))
    return true;
  // The code position is the walk's, that of the call the operation makes;
  // the current cell is set again by each of its readers (a body's
  // completion, a read through records, the run's end).
  ctx.code_pos = code + i.b;
  if (done) {
    switch (op) {
      case EXP_OP_ADD: done = num_lane_addsub(r, x, y, false); break;
      case EXP_OP_SUB: done = num_lane_addsub(r, x, y, true); break;
      case EXP_OP_MUL: done = num_lane_mul(r, x, y); break;
      default: done = num_lane_div_by(r, x, y, d.div); break;
    }
  }
  if (!done) {
    operands_to_cells(d, args, form.consts.data());
    return false;
  }
  store(d, c, r);
  return true;
}
