// The run of a FAST_DEC instruction (exp_fast_dec.h), for the interpreter's
// loop over a decoded form. Internal to the expression engine.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/value/num.h"
#include "expr/exp_ctx.h"
#include "expr/exp_fast.h"
#include "expr/func_tab.h"

namespace exp_dec_detail {

inline bool owns(const EXP_CELL& c) { return static_cast<uint8_t>(c.storage - CELL_PLAIN) > CELL_BORROWED - CELL_PLAIN; }

// An operand as a lane; false when the lanes do not carry it (a value that
// is not a number, or a number they do not take).
__attribute__((always_inline)) inline bool operand(const EXP_DEC_OP& d, int k, const EXP_CELL& c, NUM_LANE& out,
                                                   int prec) {
  if (d.src[k] == DEC_CONST) {
    out = d.k[k];
    return true;
  }
  if (d.src[k] == DEC_LANE && c.length == EXP_DEC_LANE_MARK) {
    std::memcpy(&out, c.inline_data.bytes, sizeof out);
    return true;
  }
  return c.type == 'N' && !owns(c) && num_lane_load(out, c.num(), prec);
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
    } else if (d.src[k] == DEC_LANE && c.length == EXP_DEC_LANE_MARK) {
      NUM_LANE x;
      std::memcpy(&x, c.inline_data.bytes, sizeof x);
      number_cell(c);
      num_lane_store(c.num(), x);
    }
  }
}

// The interpreter's own completion of an operator on two short integers,
// done before any body: sums, differences and products that fit 32 bits,
// exact quotients, and the zero of a division by zero.
inline bool short_op(uint16_t op, const NUM_LANE& x, const NUM_LANE& y, NUM_LANE& r) {
  const auto a = static_cast<int64_t>(x.m), b = static_cast<int64_t>(y.m);
  int64_t v;
  switch (op) {
    case EXP_OP_ADD: v = a + b; break;
    case EXP_OP_SUB: v = a - b; break;
    case EXP_OP_MUL: v = a * b; break;
    default:
      if (b == 0) {
        v = 0;
        break;
      }
      if (a % b != 0) return false;
      v = a / b;
      break;
  }
  if (v < INT32_MIN || v > INT32_MAX) return false;
  r.m = v;
  r.s = 0;
  r.form = NUM_LANE_SHORT;
  return true;
}

// The result: a number for the chain's root, the lane for the operation
// that takes it.
inline void store(const EXP_DEC_OP& d, EXP_CELL& c, const NUM_LANE& r) {
  if (d.root) {
    num_lane_store(c.num(), r);
  } else {
    c.length = EXP_DEC_LANE_MARK;
    std::memcpy(c.inline_data.bytes, &r, sizeof r);
  }
}

}  // namespace exp_dec_detail

// The operation of a chain at cell c, with the context state its call
// leaves (current cell, code position). False when it must run through its
// body: its operands are then in their cells as numbers.
__attribute__((always_inline)) inline bool exp_fast_dec_run(EXP_CTX& ctx, const EXP_FAST_INS& i, EXP_CELL& c,
                                                           const EXP_FAST& form, const uint8_t* code) {
  using namespace exp_dec_detail;
  const EXP_DEC_OP& d = form.dec[static_cast<std::size_t>(i.a)];
  // Nothing in a chain changes the environment: the precision is read once
  // and kept in the root's cell, which no operation of the chain writes
  // before the root.
  EXP_CELL& root = *reinterpret_cast<EXP_CELL*>(reinterpret_cast<char*>(&c) - i.offset + d.root_offset);
  uint8_t& kept = root.inline_data.bytes[EXP_INLINE_SIZE - 1];
  if (d.first) kept = static_cast<uint8_t>(num_precision());
  const int prec = kept;
  EXP_CELL* const args = &c + 1;
  NUM_LANE x, y, r;
  bool done = operand(d, 0, args[0], x, prec) && operand(d, 1, args[1], y, prec);
  if (done && x.form == NUM_LANE_SHORT && y.form == NUM_LANE_SHORT && short_op(i.op, x, y, r)) {
    number_cell(c);
    store(d, c, r);
    return true;
  }
  ctx.cur_cell = &c;
  ctx.code_pos = code + i.b;
  if (done) {
    switch (i.op) {
      case EXP_OP_ADD: done = num_lane_addsub(r, x, y, false, prec); break;
      case EXP_OP_SUB: done = num_lane_addsub(r, x, y, true, prec); break;
      case EXP_OP_MUL: done = num_lane_mul(r, x, y, prec); break;
      default: done = num_lane_div(r, x, y, prec); break;
    }
  }
  if (!done) {
    operands_to_cells(d, args, form.consts.data());
    return false;
  }
  number_cell(c);
  store(d, c, r);
  return true;
}
