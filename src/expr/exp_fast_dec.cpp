// The chains of decimal arithmetic of a decoded form.
#include "expr/exp_fast_dec.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "expr/exp_fast.h"
#include "expr/exp_fast_dec_run.h"
#include "expr/func_tab.h"

namespace {

// The operator of an instruction that may join a chain (+, -, * or / in
// their integer kinds), or -1.
int chain_op(const EXP_FAST_INS& i) {
  if (i.kind < FAST_INT_FIRST || i.kind > FAST_INT_LAST) return -1;
  const int op = EXP_OP_ADD + (i.kind - FAST_INT_FIRST) / 2;
  return op >= EXP_OP_ADD && op <= EXP_OP_DIV ? op : -1;
}
bool takes_const(const EXP_FAST_INS& i) { return (i.kind - FAST_INT_FIRST) % 2 == 1; }

bool jumps(const EXP_FAST_INS& i) {
  return i.kind == FAST_OR || i.kind == FAST_AND || i.kind == FAST_IF || i.kind == FAST_PASS_SKIP ||
         i.kind == FAST_CASE;
}

}  // namespace

void exp_fast_dec_fuse(EXP_FAST& form) {
  std::vector<EXP_FAST_INS>& ins = form.ins;
  const std::size_t n = ins.size();
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::vector<std::size_t> consumer(n, NONE), dec_at(n, NONE);
  std::vector<std::array<std::size_t, 2>> arg_at(n, {NONE, NONE});  // each operation's operand instructions
  std::vector<bool> dropped(n, false);
  bool any = false;

  // Each operand's source: the instruction that leaves its value (the last
  // one before the call on the operand's cell; those of a later operand
  // use higher cells).
  for (std::size_t j = 0; j < n; ++j) {
    const EXP_FAST_INS& call = ins[j];
    if (chain_op(call) < 0) continue;
    any = true;
    EXP_DEC_OP d{};
    d.const_index[0] = d.const_index[1] = -1;
    const auto source = [&](int k, std::size_t p) {
      const EXP_FAST_INS& from = ins[p];
      if (chain_op(from) >= 0) {
        d.src[k] = DEC_LANE;
        d.from[k] = static_cast<uint16_t>(dec_at[p]);
        consumer[p] = j;
        return;
      }
      // A constant that the lanes carry and that is not a short integer
      // (which the interpreter's own completion reads from its cell).
      const NUM_TYPE* value = from.kind == FAST_NUM ? &form.consts[static_cast<std::size_t>(from.a)] : nullptr;
      if (value && !num_is_short(*value) && num_lane_load(d.k[k], *value)) {
        d.src[k] = DEC_CONST;
        d.const_index[k] = from.a;
        dropped[p] = true;
        return;
      }
      d.src[k] = DEC_CELL;
    };
    const auto last_on = [&](uint16_t cell, std::size_t before) {
      std::size_t p = before;
      while (p-- > 0)
        if (ins[p].cell == cell) return p;
      return NONE;
    };
    if (takes_const(call)) {
      d.src[1] = DEC_CONST;
      d.const_index[1] = call.a;
      num_lane_load(d.k[1], form.consts[static_cast<std::size_t>(call.a)]);  // a short integer
    } else {
      source(1, j - 1);
      arg_at[j][1] = j - 1;
    }
    const std::size_t first_arg = last_on(static_cast<uint16_t>(call.cell + 1), j);
    if (first_arg == NONE) {  // not the shape of a call: the form stays as it is
      form.dec.clear();
      return;
    }
    source(0, first_arg);
    if (chain_op(call) == EXP_OP_DIV && d.src[1] == DEC_CONST) d.div = num_lane_divisor(d.k[1]);
    arg_at[j][0] = first_arg;
    if (form.dec.size() + 1 >= UINT16_MAX) {  // more than an instruction can name: no chains
      form.dec.clear();
      return;
    }
    dec_at[j] = form.dec.size();
    form.dec.push_back(d);
  }
  if (!any) return;

  // An operation that no other operation of a chain takes is a chain's root.
  for (std::size_t j = 0; j < n; ++j)
    if (dec_at[j] != NONE) form.dec[dec_at[j]].root = consumer[j] == NONE;

  // A chain that takes a constant left out works on decimals: all its
  // operations become FAST_DEC (the short integers' completion done there),
  // their variables read as plain ones. Chains of the other constants keep
  // their integer kinds.
  const auto leaves_out = [&](std::size_t j) {
    const EXP_DEC_OP& d = form.dec[dec_at[j]];
    return d.src[0] == DEC_CONST || (d.src[1] == DEC_CONST && !takes_const(ins[j]));
  };
  std::vector<bool> decimal(n, false);
  for (std::size_t j = 0; j < n; ++j) {
    if (dec_at[j] == NONE || !leaves_out(j)) continue;
    std::size_t root = j;
    while (consumer[root] != NONE) root = consumer[root];
    decimal[root] = true;
  }
  // Consumers come after their operands: a root's mark reaches its chain
  // from the last instruction back.
  for (std::size_t j = n; j-- > 0;) {
    if (dec_at[j] == NONE) continue;
    if (consumer[j] != NONE && decimal[consumer[j]]) decimal[j] = true;
  }

  // A FAST_DEC operation reads its variable operands itself, their
  // instructions left out, where the reads stay in the walk's order: a
  // second operand read just before the operation, a first one when
  // nothing between it and the operation is kept.
  const auto is_var = [&](std::size_t p) {
    return ins[p].kind == FAST_VAR || (ins[p].kind >= FAST_READ_K_FIRST && ins[p].kind <= FAST_READ_2_LAST);
  };
  for (std::size_t j = 0; j < n; ++j) {
    if (dec_at[j] == NONE || !decimal[j]) continue;
    EXP_DEC_OP& d = form.dec[dec_at[j]];
    const auto take = [&](int k, std::size_t p) {
      d.src[k] = DEC_VAR;
      d.var[k] = EXP_DEC_VAR{ins[p].a, ins[p].b, ins[p].attr, ins[p].expected};
      dropped[p] = true;
    };
    const std::size_t second = arg_at[j][1], first = arg_at[j][0];
    if (second != NONE && second + 1 == j && d.src[1] == DEC_CELL && is_var(second)) take(1, second);
    if (d.src[0] == DEC_CELL && is_var(first)) {
      bool clear = true;
      for (std::size_t p = first + 1; p < j && clear; ++p) clear = dropped[p];
      if (clear) take(0, first);
    }
    // The variables and short integer constants left to their own
    // instructions.
    for (int k = 0; k < 2; ++k) {
      const std::size_t p = arg_at[j][k];
      if (d.src[k] != DEC_CELL || p == NONE) continue;
      if (is_var(p)) {
        d.cell_var[k] = true;
        d.var[k] = EXP_DEC_VAR{ins[p].a, ins[p].b, ins[p].attr, ins[p].expected};
      } else if (ins[p].kind == FAST_NUM && num_lane_load(d.k[k], form.consts[static_cast<std::size_t>(ins[p].a)])) {
        d.cell_const[k] = true;
      }
    }
  }

  // The instructions without the constants and variables taken; jumps
  // renumbered.
  std::vector<int32_t> index(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j) index[j + 1] = index[j] + (dropped[j] ? 0 : 1);
  std::vector<EXP_FAST_INS> kept;
  kept.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (dropped[j]) continue;
    EXP_FAST_INS i = ins[j];
    if (jumps(i)) i.target = index[static_cast<std::size_t>(i.target)];
    if (dec_at[j] != NONE) {
      i.dec = static_cast<uint16_t>(dec_at[j] + 1);
      if (decimal[j]) i.kind = FAST_DEC;
    }
    // A variable read with the operation it feeds, when that one is FAST_DEC.
    const auto feeds = [&](std::size_t k) { return k < n && dec_at[k] != NONE && decimal[k]; };
    if ((i.kind >= FAST_READ_K_FIRST && i.kind <= FAST_READ_K_LAST && feeds(j + 1)) ||
        (i.kind >= FAST_READ_2_FIRST && i.kind <= FAST_READ_2_LAST && feeds(j + 2)))
      i.kind = FAST_VAR;
    kept.push_back(i);
  }
  ins.swap(kept);

  // One chain and nothing else: every instruction but the end an operation
  // of it (in the order of dec) or a variable read for one, the operands
  // constants, variables and lanes, the last one its root on the result
  // cell.
  const std::size_t ops = form.dec.size();
  std::size_t var_ins = 0, cell_vars = 0, num_ins = 0, cell_consts = 0, next_op = 0;
  bool whole = ops > 0 && ops <= EXP_DEC_WHOLE_MAX && ins.size() >= ops + 1 && ins.back().kind == FAST_END &&
               ins[ins.size() - 2].kind == FAST_DEC && ins[ins.size() - 2].offset == 0;
  for (std::size_t p = 0; p + 1 < ins.size() && whole; ++p) {
    if (ins[p].kind == FAST_VAR || ins[p].kind == FAST_NUM) {
      ++(ins[p].kind == FAST_VAR ? var_ins : num_ins);
      continue;
    }
    const std::size_t j = next_op++;
    const EXP_DEC_OP& d = form.dec[j < ops ? j : 0];
    whole = j < ops && ins[p].kind == FAST_DEC && ins[p].dec == j + 1 && d.root == (j + 1 == ops);
    for (int k = 0; k < 2 && whole; ++k) {
      cell_vars += d.cell_var[k];
      cell_consts += d.cell_const[k];
      whole = (d.src[k] != DEC_CELL || d.cell_var[k] || d.cell_const[k]) && (d.src[k] != DEC_LANE || d.from[k] < j);
    }
  }
  whole = whole && next_op == ops && var_ins == cell_vars && num_ins == cell_consts;
  // Its lanes: each distinct variable's, then each operation's result; and
  // the walk's last read (in the order of the instructions and, within an
  // operation, of its operands).
  form.whole = EXP_DEC_WHOLE{};
  std::vector<EXP_DEC_VAR>& vars = form.whole.vars;
  const auto slot_of = [&](const EXP_DEC_VAR& v) {
    std::size_t slot = 0;
    while (slot < vars.size() && (vars[slot].level != v.level || vars[slot].index != v.index)) ++slot;
    if (slot == vars.size()) vars.push_back(v);
    return static_cast<uint16_t>(slot);
  };
  for (std::size_t p = 0, j = 0; p + 1 < ins.size() && whole; ++p) {
    if (ins[p].kind == FAST_NUM) continue;
    if (ins[p].kind == FAST_VAR) {
      form.whole.last_read = slot_of(EXP_DEC_VAR{ins[p].a, ins[p].b, ins[p].attr, ins[p].expected});
      continue;
    }
    EXP_DEC_OP& d = form.dec[j++];
    d.op = ins[p].op;
    d.code_at = ins[p].b;
    for (int k = 0; k < 2; ++k) {
      d.whole_k[k] = d.src[k] == DEC_CONST || d.cell_const[k];
      if (d.src[k] != DEC_VAR && !d.cell_var[k]) continue;
      d.at[k] = slot_of(d.var[k]);
      if (d.src[k] == DEC_VAR) form.whole.last_read = d.at[k];
    }
  }
  // The constants after the variables, each distinct one once; the
  // operations' results after them.
  std::vector<NUM_LANE>& consts = form.whole.consts;
  for (std::size_t j = 0; j < ops && whole; ++j) {
    EXP_DEC_OP& d = form.dec[j];
    for (int k = 0; k < 2; ++k) {
      if (!d.whole_k[k]) continue;
      std::size_t slot = 0;
      while (slot < consts.size() && (consts[slot].m != d.k[k].m || consts[slot].s != d.k[k].s ||
                                      consts[slot].form != d.k[k].form))
        ++slot;
      if (slot == consts.size()) consts.push_back(d.k[k]);
      d.at[k] = static_cast<uint16_t>(vars.size() + slot);
    }
  }
  const std::size_t results = vars.size() + consts.size();
  whole = whole && results + ops <= EXP_DEC_WHOLE_MAX;
  for (std::size_t j = 0; j < ops && whole; ++j) {
    EXP_DEC_OP& d = form.dec[j];
    d.result_at = static_cast<uint16_t>(results + j);
    d.step = static_cast<uint8_t>(j + 1 == ops ? int{DEC_STEP_ROOT} : DEC_STEP_ADD + (d.op - EXP_OP_ADD));
    for (int k = 0; k < 2; ++k) {
      if (d.src[k] == DEC_LANE) d.at[k] = static_cast<uint16_t>(results + d.from[k]);
      d.off[k] = static_cast<uint16_t>(d.at[k] * sizeof(NUM_LANE));
    }
    d.result_off = static_cast<uint16_t>(d.result_at * sizeof(NUM_LANE));
  }
  if (!whole) form.whole = EXP_DEC_WHOLE{};
  form.whole.memo.assign(vars.size(), EXP_DEC_WHOLE::MEMO{});
  if (whole) {
    form.whole.lanes.assign(results + ops, NUM_LANE{});
    std::copy(consts.begin(), consts.end(), form.whole.lanes.begin() + static_cast<std::ptrdiff_t>(vars.size()));
  }
  exp_whole_vars_span(form.whole, vars);
  form.dec_whole = whole;
}

namespace {

// Whether the twenty bytes of two numbers are the same.
__attribute__((always_inline)) inline bool exp_same_number(const uint8_t* a, const uint8_t* b) {
  static_assert(NUM_SIZE == 20, "two words and a half");
  return ((bytes::get_le64(a) ^ bytes::get_le64(b)) | (bytes::get_le64(a + 8) ^ bytes::get_le64(b + 8)) |
          (bytes::get_le32(a + 16) ^ bytes::get_le32(b + 16))) == 0;
}

// The lane `offset` bytes from the first.
__attribute__((always_inline)) inline NUM_LANE& lane_at(NUM_LANE* lanes, uint16_t offset) {
  return *reinterpret_cast<NUM_LANE*>(reinterpret_cast<char*>(lanes) + offset);
}

// A step of a form run whole: operation OP of d on its lanes. Two short
// integers take the interpreter's own completion where it applies, the
// value its cell would hold for the operation that takes it; else the
// operation makes its call (made) on the lanes. False where they decline.
template <int OP>
__attribute__((always_inline)) inline bool whole_step(const EXP_DEC_OP& d, NUM_LANE* lanes, const EXP_DEC_OP*& made) {
  // The result's lane is none of the operands'.
  const NUM_LANE& x = lane_at(lanes, d.off[0]);
  const NUM_LANE& y = lane_at(lanes, d.off[1]);
  NUM_LANE& r = lane_at(lanes, d.result_off);
  int64_t v;
  static_assert(NUM_LANE_SHORT == 0, "one test for two short operands");
  if ((x.form | y.form) == NUM_LANE_SHORT && exp_int_arith(OP, x.m, y.m, &v)) {
    num_detail::lane_set(r, v, 0, NUM_LANE_SHORT);
    return true;
  }
  made = &d;
  if (!exp_dec_detail::lane_op(OP, d, r, x, y)) return false;
  if (r.form == NUM_LANE_SHORT) r.m = static_cast<int32_t>(r.m);  // as a number in its cell and read back
  return true;
}

}  // namespace

namespace {

// The mantissa of n at scale w (n's value times 100^w) where that holds
// n's digit bytes in eight at most: the digit bytes up to scale w (the
// trailing zero pairs of a coarser number among them) as one integer. False
// for a short or zero number, for any that num_lane_load refuses, and for
// one of digits past scale w or past the eighth digit byte, and for one of
// more than four digit bytes whose mantissa is not below `below` (four or
// fewer are below 10^8, the least bound a plan gives).
__attribute__((always_inline)) inline bool lane_mantissa_at(int64_t& out, const NUM_TYPE& n, int32_t w,
                                                           uint64_t below) {
  using namespace num_detail;
  const uint8_t head = n.b[0];
  const uint32_t e = head & 0x7Fu;
  const uint32_t pairs = e - 64u + static_cast<uint32_t>(w);
  if (e - 1u >= 126u || pairs - 1u >= 8u) return false;
  // Digit bytes below 100 (a byte of 100 or more has bit 7 set itself or
  // after adding 28), the first not zero, none past the pairs taken.
  int64_t v;
  if (pairs <= 4) {
    // In one 32-bit word.
    const uint32_t digits = bytes::get_le32(n.b + 1);
    const unsigned unused = 32u - 8u * pairs;
    if ((digits & 0xFFu) == 0 || (digits << unused >> unused) != digits ||
        ((digits | (digits + 0x1C1C1C1Cu)) & 0x80808080u) != 0 ||
        (bytes::get_le64(n.b + 5) | bytes::get_le64(n.b + 12)) != 0)
      return false;
    uint32_t h = digits << unused;
    h = (h & 0x00FF00FFu) * 100u + ((h >> 8) & 0x00FF00FFu);
    v = (h & 0xFFFFu) * 10000u + (h >> 16);
  } else {
    const uint64_t digits = bytes::get_le64(n.b + 1);
    const unsigned unused = 64u - 8u * pairs;
    if ((digits & 0xFFu) == 0 || (digits << unused >> unused) != digits ||
        ((digits | (digits + 0x1C1C1C1C1C1C1C1Cull)) & 0x8080808080808080ull) != 0 ||
        (bytes::get_le64(n.b + 9) | bytes::get_le32(n.b + 16)) != 0)
      return false;
    v = static_cast<int64_t>(pairs8_value(digits << unused));
    if (static_cast<uint64_t>(v) >= below) return false;
  }
  out = (head & 0x80) ? -v : v;
  return true;
}
// A variable's number as a lane, through its memo.
__attribute__((always_inline)) inline bool var_lane(NUM_LANE& out, const NUM_TYPE& n, EXP_DEC_WHOLE::MEMO& memo) {
  if (num_is_short(n)) {
    num_detail::lane_set(out, num_short_value(n), 0, NUM_LANE_SHORT);
  } else if (memo.valid && exp_same_number(memo.bytes, n.b)) {
    out = memo.lane;
  } else {
    if (!num_lane_load(out, n)) return false;
    std::memcpy(memo.bytes, n.b, NUM_SIZE);
    memo.lane = out;
    memo.valid = true;
  }
  return true;
}

// A variable's number at the plan's scale where lane_mantissa_at does not
// take it: a zero, or a number at its own scale or one pair coarser,
// through its memo. False where it does not fit the plan.
__attribute__((noinline)) bool plan_var_other(int64_t& out, const NUM_TYPE& n, const EXP_DEC_PLAN::VAR& v,
                                              EXP_DEC_WHOLE::MEMO& memo) {
  using namespace num_detail;
  NUM_LANE l;
  if (!var_lane(l, n, memo)) return false;
  if (l.s == v.scale || l.m == 0) {
    out = l.m;
  } else if (l.s + 1 == v.scale && lane_abs(l.m) < static_cast<uint64_t>(lane_pow100[8])) {
    out = l.m * 100;
  } else {
    return false;
  }
  return lane_abs(out) < v.below;
}

// Each variable in the plan's form and scale, its mantissa into out (the
// plan's first lanes); false where one does not fit the plan.
__attribute__((always_inline)) inline bool plan_vars(const EXP_DEC_PLAN& p, const EXP_FIELD_VIEW* views,
                                                    int32_t stride, EXP_DEC_WHOLE::MEMO* memo, int64_t* out) {
  for (const EXP_DEC_PLAN::VAR *v = p.vars.data(), *end = v + p.vars.size(); v != end; ++v, ++out, ++memo) {
    const EXP_FIELD_VIEW& f = exp_field_view_at(views, stride, v->index);
    if (!exp_field_plain_number(f)) return false;
    const NUM_TYPE& n = *static_cast<const NUM_TYPE*>(f.value);
    if (v->is_short) {
      if (!num_is_short(n)) return false;
      *out = num_short_value(n);
      continue;
    }
    if (num_is_short(n)) return false;
    if (!lane_mantissa_at(*out, n, v->scale, v->below) && !plan_var_other(*out, n, *v, *memo)) return false;
  }
  return true;
}

// The run by the general steps.
__attribute__((noinline)) bool general_run(EXP_CTX& ctx, const EXP_FAST& form, const uint8_t* code, EXP_CELL& res,
                 const EXP_FIELD_VIEW* const views, const int32_t stride) {
  using namespace exp_dec_detail;
  NUM_LANE* const lanes = form.whole.lanes.data();
  // Each variable once: a plain number of the held level's records that
  // the lanes take, as the loop's straight read takes it; any other
  // declines.
  const std::vector<EXP_DEC_VAR>& vars = form.whole.vars;
  NUM_LANE* out = lanes;
  EXP_DEC_WHOLE::MEMO* memo = form.whole.memo.data();
  for (const EXP_DEC_VAR *v = vars.data(), *end = v + vars.size(); v != end; ++v, ++out, ++memo) {
    const EXP_FIELD_VIEW& f = exp_field_view_at(views, stride, v->index);
    if (!exp_field_plain_number(f) || !var_lane(*out, *static_cast<const NUM_TYPE*>(f.value), *memo)) return false;
  }
  // Each operation's step goes on to the next one's; the root's ends.
  static const void* const steps[] = {&&step_add, &&step_sub, &&step_mul, &&step_div, &&step_root};
  static_assert(sizeof steps / sizeof steps[0] == DEC_STEP_ROOT + 1, "a step for every operation");
  const EXP_DEC_OP* d = form.dec.data();
  const EXP_DEC_OP* made = nullptr;  // the last operation that made its call
  goto* steps[d->step];
#define QUARN_DEC_STEP(label, OP)                               \
  label:                                                        \
  if (!whole_step<OP>(*d, lanes, made)) return false;           \
  goto* steps[(++d)->step];
  QUARN_DEC_STEP(step_add, EXP_OP_ADD)
  QUARN_DEC_STEP(step_sub, EXP_OP_SUB)
  QUARN_DEC_STEP(step_mul, EXP_OP_MUL)
  QUARN_DEC_STEP(step_div, EXP_OP_DIV)
#undef QUARN_DEC_STEP
step_root: {
  // The root, into the result cell.
  const NUM_LANE& x = lane_at(lanes, d->off[0]);
  const NUM_LANE& y = lane_at(lanes, d->off[1]);
  if ((x.form | y.form) != NUM_LANE_SHORT || !exp_int_op(d->op, x.m, y.m, false, &res)) {
    made = d;
    NUM_LANE r;
    if (!lane_op(d->op, *d, r, x, y)) return false;
    store(*d, res, r);
  }
}
  if (made) ctx.code_pos = code + made->code_at;
  return true;
}

// The plan of the scales the general run just made left in the lanes; none
// where an operation's scale or form is not fixed by its operands' (a
// quotient by a variable, a short quotient feeding the root or another
// short integer's operation, a scale out of the range). A variable read a
// pair coarser than the plan had it keeps the plan's scale.
void plan_make(const EXP_FAST& form) {
  const EXP_DEC_WHOLE& w = form.whole;
  EXP_DEC_PLAN& p = w.plan;
  const bool had = p.valid;
  p.valid = false;
  ++p.made;
  p.labelled = false;
  const std::size_t nv = w.vars.size(), nk = w.consts.size(), ops = form.dec.size(), nl = w.lanes.size();
  // Each lane: an expanded number (or the zero of either form's value), a
  // short integer, or either of those two (a short integer's quotient).
  enum : uint8_t { EXPANDED, SHORT, EITHER };
  std::array<uint8_t, EXP_DEC_WHOLE_MAX> kind{};
  std::array<int32_t, EXP_DEC_WHOLE_MAX> scale{};
  // Each lane's bound: its magnitude is below it in every run the plan
  // runs to its end (the variables' by their checks, the constants' by
  // their values, the results' by their operands' or their own checks).
  std::array<uint64_t, EXP_DEC_WHOLE_MAX> bound{};
  constexpr uint64_t SHORT_BOUND = (uint64_t{1} << 31) + 1;  // a short integer's magnitude is at most 2^31
  constexpr auto LIMIT = static_cast<uint64_t>(num_detail::LANE_LIMIT);
  // (a - 1) * k + 1, at most UINT64_MAX.
  const auto scaled = [](uint64_t a, uint64_t k) {
    const unsigned __int128 v = static_cast<unsigned __int128>(a - 1) * k + 1;
    return v > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(v);
  };
  if (!had || p.vars.size() != nv) p.vars.assign(nv, EXP_DEC_PLAN::VAR{});
  for (std::size_t v = 0; v < nv + nk; ++v) {
    const NUM_LANE& l = w.lanes[v];
    kind[v] = l.form == NUM_LANE_SHORT ? SHORT : EXPANDED;
    scale[v] = l.s;
    if (v >= nv) {
      bound[v] = kind[v] == SHORT ? SHORT_BOUND : num_detail::lane_abs(l.m) + 1;
      continue;
    }
    EXP_DEC_PLAN::VAR& pv = p.vars[v];
    pv.index = w.vars[v].index;
    pv.is_short = kind[v] == SHORT;
    if (kind[v] == SHORT) {
      pv.scale = 0;
    } else if (!(had && pv.scale == l.s + 1)) {
      pv.scale = l.s;
    }
    scale[v] = pv.scale;
    if (kind[v] == SHORT) {
      pv.below = 0;
      bound[v] = SHORT_BOUND;
    } else {
      // The mantissa at the plan's scale, of nine digit bytes at most.
      const uint64_t a = num_detail::lane_abs(l.m) * (pv.scale == l.s ? 1u : 100u);
      pv.below = a < static_cast<uint64_t>(num_detail::lane_pow100[4])   ? num_detail::lane_pow100[4]
                 : a < static_cast<uint64_t>(num_detail::lane_pow100[8]) ? num_detail::lane_pow100[8]
                                                                         : num_detail::LANE_LIMIT;
      bound[v] = pv.below;
    }
  }
  p.ops.assign(ops, EXP_DEC_PLAN_OP{});
  p.made_at = -1;
  for (std::size_t j = 0; j < ops; ++j) {
    const EXP_DEC_OP& d = form.dec[j];
    EXP_DEC_PLAN_OP& o = p.ops[j];
    o.x = static_cast<uint8_t>(d.at[0]);
    o.y = static_cast<uint8_t>(d.at[1]);
    o.r = static_cast<uint8_t>(d.result_at);
    o.code_at = d.code_at;
    const uint8_t kx = kind[o.x], ky = kind[o.y];
    const int32_t sx = scale[o.x], sy = scale[o.y];
    const int which = d.op - EXP_OP_ADD;
    int32_t s = 0;
    if (kx == SHORT && ky == SHORT) {
      if (d.op != EXP_OP_DIV) {
        o.step = static_cast<uint8_t>(DEC_PLAN_INT_ADD + which);
        kind[o.r] = SHORT;
        scale[o.r] = 0;
        bound[o.r] = SHORT_BOUND;
        continue;
      }
      if (d.div.limit == 0) return;
      o.step = DEC_PLAN_INT_DIV;
      s = d.div.shift;
      kind[o.r] = EITHER;
      bound[o.r] = scaled(SHORT_BOUND, d.div.mul);
    } else {
      // Either form beside an expanded number only: its value is all the
      // operation reads.
      if ((kx == EITHER && ky != EXPANDED) || (ky == EITHER && kx != EXPANDED)) return;
      if (d.op == EXP_OP_ADD || d.op == EXP_OP_SUB) {
        const int32_t gap = sx - sy;
        if (gap >= 9 || gap <= -9) return;
        const int32_t n = gap < 0 ? -gap : gap;
        o.k = num_detail::lane_pow100[n];
        o.below = static_cast<uint64_t>(num_detail::lane_pow100[9 - n]);
        s = gap < 0 ? sy : sx;
        o.step = static_cast<uint8_t>((gap == 0 ? DEC_PLAN_ADD : gap < 0 ? DEC_PLAN_ADD_X : DEC_PLAN_ADD_Y) +
                                      (d.op == EXP_OP_SUB ? DEC_PLAN_SUB - DEC_PLAN_ADD : 0));
        // Unchecked where the aligned operand stays below its limit and
        // the sum below nine digit bytes whatever the operands.
        const uint64_t aligned = gap < 0 ? bound[o.x] : bound[o.y];
        const uint64_t bx = gap < 0 ? scaled(bound[o.x], static_cast<uint64_t>(o.k)) : bound[o.x];
        const uint64_t by = gap > 0 ? scaled(bound[o.y], static_cast<uint64_t>(o.k)) : bound[o.y];
        const unsigned __int128 sum = static_cast<unsigned __int128>(bx) + by - 1;
        if ((gap == 0 || aligned <= o.below) && sum <= LIMIT) {
          o.step = static_cast<uint8_t>(o.step + (DEC_PLAN_ADD_U - DEC_PLAN_ADD));
          bound[o.r] = static_cast<uint64_t>(sum);
        } else {
          bound[o.r] = LIMIT;
        }
      } else if (d.op == EXP_OP_MUL) {
        s = sx + sy;
        o.step = DEC_PLAN_MUL;
        const uint64_t product = scaled(bound[o.x], bound[o.y] - 1);  // (bx - 1) * (by - 1) + 1
        if (product <= LIMIT) o.step = DEC_PLAN_MUL_U;
        bound[o.r] = product <= LIMIT ? product : LIMIT;
      } else {
        if (d.div.limit == 0) return;  // a constant divisor's factor only
        s = sx + d.div.shift;
        o.step = DEC_PLAN_DIV;
        // The dividend is at most the limit.
        bound[o.r] = scaled(std::min(bound[o.x], d.div.limit + 1), d.div.mul);
      }
      kind[o.r] = EXPANDED;
      p.made_at = o.code_at;
    }
    if (!num_detail::lane_scale_ok(s)) return;
    if (d.op == EXP_OP_DIV) {
      // The factor with the divisor's sign: the quotient is the dividend times it.
      o.k = d.div.negative ? -int64_t{d.div.mul} : int64_t{d.div.mul};
      o.below = d.div.limit;
    }
    scale[o.r] = s;
  }
  const EXP_DEC_PLAN_OP& root = p.ops.back();
  if (kind[root.r] == EITHER) return;
  p.root_scale = scale[root.r];
  p.ops.push_back(EXP_DEC_PLAN_OP{});
  p.ops.back().step = DEC_PLAN_END;
  p.m.assign(nl, 0);
  for (std::size_t k = nv; k < nv + nk; ++k) p.m[k] = w.lanes[k].m;
  p.valid = true;
}

}  // namespace

bool exp_fast_dec_whole(EXP_CTX& ctx, const EXP_FAST& form, const uint8_t* code, EXP_CELL& res,
                        const EXP_LEVEL_TASK* kept, int32_t kept_level) {
  using namespace num_detail;
  const EXP_DEC_WHOLE& w = form.whole;
  // All the variables of the held level, their records among its records.
  const EXP_FIELD_VIEW* views = nullptr;
  int32_t stride = 0;
  if (!w.vars.empty()) {
    if (!kept || !kept->views || !w.one_level || w.level != kept_level || w.index_min < 1 ||
        w.index_max > kept->count)
      return false;
    views = kept->views;
    stride = kept->view_stride;
  }
  EXP_DEC_PLAN& p = w.plan;
  if (!p.valid) goto general;
  // The run by the plan; where it gives up, it has written nothing but its
  // own mantissas and the variables' memos.
  {
    int64_t* const m = p.m.data();
    if (!plan_vars(p, views, stride, w.memo.data(), m)) goto gave_up;
    static const void* const steps[] = {&&add,     &&add_x,   &&add_y,   &&sub,     &&sub_x,   &&sub_y,
                                        &&mul,     &&div,     &&add_u,   &&add_x_u, &&add_y_u, &&sub_u,
                                        &&sub_x_u, &&sub_y_u, &&mul_u,   &&int_add, &&int_sub, &&int_mul,
                                        &&int_div, &&root};
    static_assert(sizeof steps / sizeof steps[0] == DEC_PLAN_STEPS, "a step for every kind");
    // Each step goes straight to its label, found on the plan's first run.
    if (!p.labelled) {
      for (EXP_DEC_PLAN_OP& op : p.ops) op.jump = steps[op.step];
      p.labelled = true;
    }
    const EXP_DEC_PLAN_OP* o = p.ops.data();
    goto* o->jump;
#define QUARN_PLAN_NEXT goto*(++o)->jump;
    // An expanded result within nine digit bytes (CHECKED: else known to be).
#define QUARN_PLAN_RESULT(v, CHECKED)                                                          \
    if (CHECKED && static_cast<uint64_t>(v) + static_cast<uint64_t>(LANE_LIMIT - 1) >=           \
                       static_cast<uint64_t>(2 * LANE_LIMIT - 1))                                \
      goto gave_up;                                                                              \
    m[o->r] = v;                                                                                 \
    QUARN_PLAN_NEXT
#define QUARN_PLAN_SUM(label, SIGN, ALIGN_X, ALIGN_Y, CHECKED)                                   \
    label: {                                                                                       \
      const int64_t a = m[o->x], b = SIGN m[o->y];                                                 \
      if (CHECKED && ((ALIGN_X && lane_abs(a) >= o->below) || (ALIGN_Y && lane_abs(b) >= o->below))) \
        goto gave_up;                                                                              \
      const int64_t sum = (ALIGN_X ? a * o->k : a) + (ALIGN_Y ? b * o->k : b);                     \
      QUARN_PLAN_RESULT(sum, CHECKED);                                                             \
    }
    QUARN_PLAN_SUM(add, +, false, false, true)
    QUARN_PLAN_SUM(add_x, +, true, false, true)
    QUARN_PLAN_SUM(add_y, +, false, true, true)
    QUARN_PLAN_SUM(sub, -, false, false, true)
    QUARN_PLAN_SUM(sub_x, -, true, false, true)
    QUARN_PLAN_SUM(sub_y, -, false, true, true)
    QUARN_PLAN_SUM(add_u, +, false, false, false)
    QUARN_PLAN_SUM(add_x_u, +, true, false, false)
    QUARN_PLAN_SUM(add_y_u, +, false, true, false)
    QUARN_PLAN_SUM(sub_u, -, false, false, false)
    QUARN_PLAN_SUM(sub_x_u, -, true, false, false)
    QUARN_PLAN_SUM(sub_y_u, -, false, true, false)
#undef QUARN_PLAN_SUM
  mul: {
    // A zero product is the short zero.
    int64_t prod;
    if (__builtin_mul_overflow(m[o->x], m[o->y], &prod) || prod == 0) goto gave_up;
    QUARN_PLAN_RESULT(prod, true);
  }
  mul_u: {
    const int64_t prod = m[o->x] * m[o->y];
    if (prod == 0) goto gave_up;
    QUARN_PLAN_RESULT(prod, false);
  }
  div: {
    // A zero dividend passes the limit: the short zero.
    const int64_t x = m[o->x];
    const uint64_t a = lane_abs(x);
    if (a - 1 >= o->below) goto gave_up;
    m[o->r] = x * o->k;
    QUARN_PLAN_NEXT
  }
#define QUARN_PLAN_INT(label, OP)                                 \
    label:                                                          \
    if (!exp_int_arith(OP, m[o->x], m[o->y], &m[o->r])) goto gave_up; \
    QUARN_PLAN_NEXT
    QUARN_PLAN_INT(int_add, EXP_OP_ADD)
    QUARN_PLAN_INT(int_sub, EXP_OP_SUB)
    QUARN_PLAN_INT(int_mul, EXP_OP_MUL)
#undef QUARN_PLAN_INT
  int_div: {
    // Its value at the factor's scale, the quotient exact (a short
    // integer, its call not made) or not: a short integer times the factor
    // stays within nine digit bytes, and the operation that takes it (not
    // the root, nor one of two short integers) makes its call after it.
    const int64_t x = m[o->x];
    m[o->r] = x * o->k;
    QUARN_PLAN_NEXT
  }
#undef QUARN_PLAN_RESULT
#undef QUARN_PLAN_NEXT
  root:
    // The root's result as its general step delivers it: two short integers'
    // completion, else the expanded number.
    --o;
    if (o->step >= DEC_PLAN_INT_ADD) {
      if (!exp_int_op(EXP_OP_ADD + (o->step - DEC_PLAN_INT_ADD), m[o->x], m[o->y], false, &res)) goto gave_up;
    } else {
      NUM_LANE r;
      num_detail::lane_set(r, m[o->r], p.root_scale, NUM_LANE_EXPANDED);
      exp_dec_detail::number_cell(res);
      num_detail::lane_store_expanded(res.num(), r);
    }
    if (p.made_at >= 0) ctx.code_pos = code + p.made_at;
    p.misses = 0;
    goto done;
  }
gave_up:
  if (++p.misses == EXP_DEC_PLAN_MISSES) {
    // A plan given up on again and again rests a while.
    p.valid = false;
    p.misses = 0;
    p.wait = EXP_DEC_PLAN_WAIT;
  }
general:
  if (!general_run(ctx, form, code, res, views, stride)) return false;
  // The plan of this run: a plan given up on once stands (a zero product,
  // a bound met or a number of another form now and then), one given up on
  // twice in a row is made again; a form that took none tries again after
  // a while.
  if (p.valid ? p.misses >= 2 : p.wait == 0 || --p.wait == 0) {
    plan_make(form);
    if (!p.valid) p.wait = EXP_DEC_PLAN_WAIT;
  }
done:
  if (w.last_read >= 0) {
    const EXP_DEC_VAR& v = w.vars[static_cast<std::size_t>(w.last_read)];
    ctx.ref_level = v.level;
    ctx.ref_index = v.index;
  }
  return true;
}

template <int OP>
bool exp_fast_dec(EXP_CTX& ctx, const EXP_FAST_INS& ins, EXP_CELL& c, const EXP_FAST& form, const uint8_t* code) {
  return exp_fast_dec_run(ctx, ins, c, form, code, OP, EXP_DEC_NO_VARS{});
}
template bool exp_fast_dec<EXP_OP_ADD>(EXP_CTX&, const EXP_FAST_INS&, EXP_CELL&, const EXP_FAST&, const uint8_t*);
template bool exp_fast_dec<EXP_OP_SUB>(EXP_CTX&, const EXP_FAST_INS&, EXP_CELL&, const EXP_FAST&, const uint8_t*);
template bool exp_fast_dec<EXP_OP_MUL>(EXP_CTX&, const EXP_FAST_INS&, EXP_CELL&, const EXP_FAST&, const uint8_t*);
template bool exp_fast_dec<EXP_OP_DIV>(EXP_CTX&, const EXP_FAST_INS&, EXP_CELL&, const EXP_FAST&, const uint8_t*);
