// The integer program of an expression (exp_int_prog.h).
#include "expr/exp_int_prog.h"

#include "base/core/byte_codec.h"
#include "expr/exp_bodies.h"
#include "expr/exp_fast.h"
#include "expr/exp_field_view.h"
#include "expr/func_tab.h"

namespace {

// A step's kind and operator in one code: LOAD, PUSH, then the three
// forms of applying for each operator.
enum : uint8_t { ACT_LOAD, ACT_PUSH, ACT_OPS };
constexpr int32_t op_slot(uint16_t op) { return op <= EXP_OP_MOD ? op - EXP_OP_ADD : op - EXP_OP_EQ + 5; }
constexpr uint8_t act_of(uint8_t kind, uint16_t op) {
  if (kind == EXP_INT_LOAD) return ACT_LOAD;
  if (kind == EXP_INT_PUSH) return ACT_PUSH;
  const int32_t form = kind == EXP_INT_APPLY ? 0 : kind == EXP_INT_APPLY_REV ? 1 : 2;
  return static_cast<uint8_t>(ACT_OPS + form * 11 + op_slot(op));
}
EXP_INT_PROG_STEP step(uint8_t kind, uint8_t leaf, uint16_t op, int32_t a) {
  return EXP_INT_PROG_STEP{kind, leaf, op, a, act_of(kind, op)};
}

// A node of the code: a leaf, or an operator of two nodes.
struct NODE {
  bool leaf;
  uint8_t leaf_kind;
  uint16_t op;
  int32_t a;
  int32_t left, right;
};

// The code read node by node (prefix order) into nodes; each node's result
// letter.
struct MAKER {
  const uint8_t* pc;
  const uint8_t* end;
  uint16_t counter_row;
  std::vector<NODE> nodes;
  int32_t pushes = 0;

  int32_t add(const NODE& n) {
    nodes.push_back(n);
    return static_cast<int32_t>(nodes.size()) - 1;
  }

  // The node at pc (its index in *at): 'N' a number, 'B' a comparison's
  // logical, 0 none of ours.
  char node(int32_t* at) {
    if (end - pc < 2 || static_cast<int32_t>(nodes.size()) >= EXP_INT_STEPS_MAX) return 0;
    const uint16_t op = exp_opcode_at(pc);
    pc += 2;
    if (op == EXP_OP_VAR) {
      if (end - pc < 4) return 0;
      const int32_t level = bytes::get_be16(pc), index = bytes::get_be16(pc + 2);
      pc += 4;
      if (level != 0) return 0;
      *at = add(NODE{true, EXP_INT_V, 0, index, -1, -1});
      return 'N';
    }
    if (op == EXP_OP_NUM) {
      if (end - pc < 1 || pc[0] > NUM_SIZE || 1 + pc[0] > end - pc) return 0;
      NUM_TYPE n;
      pc += exp_num_operand_read(pc, n);
      if (!num_is_short(n)) return 0;
      *at = add(NODE{true, EXP_INT_K, 0, num_short_value(n), -1, -1});
      return 'N';
    }
    if (op >= FUNC_COUNT) return 0;
    const FUNC_DEF& row = func_tab[op];
    if (op == counter_row) {
      // A row of no arguments whose registered body answers the counter.
      if (row.argc != 0 || exp_own_body(op) || !func_body(op)) return 0;
      *at = add(NODE{true, EXP_INT_C, 0, 0, -1, -1});
      return 'N';
    }
    const bool arith = op >= EXP_OP_ADD && op <= EXP_OP_MOD;
    const bool cmp = op >= EXP_OP_EQ && op <= EXP_OP_GT;
    if (!(arith || cmp) || row.argc != 2 || row.eager_argc != 2) return 0;
    // The operators take numbers only: a comparison's logical goes to the body.
    int32_t left, right;
    if (node(&left) != 'N' || node(&right) != 'N') return 0;
    *at = add(NODE{false, 0, op, 0, left, right});
    return cmp ? 'B' : 'N';
  }

  // The steps of node n: its value in the accumulator. The operands are
  // read in another order than the walk reads them where that saves a
  // push; reads change nothing, so the value is the same.
  bool emit(int32_t n, std::vector<EXP_INT_PROG_STEP>& out) {
    const NODE d = nodes[static_cast<std::size_t>(n)];
    if (d.leaf) {
      out.push_back(step(EXP_INT_LOAD, d.leaf_kind, 0, d.a));
      return true;
    }
    const NODE& l = nodes[static_cast<std::size_t>(d.left)];
    const NODE& r = nodes[static_cast<std::size_t>(d.right)];
    if (r.leaf) {
      if (!emit(d.left, out)) return false;
      out.push_back(step(EXP_INT_APPLY, r.leaf_kind, d.op, r.a));
      return true;
    }
    if (l.leaf) {
      if (!emit(d.right, out)) return false;
      out.push_back(step(EXP_INT_APPLY_REV, l.leaf_kind, d.op, l.a));
      return true;
    }
    if (!emit(d.left, out)) return false;
    if (++pushes > EXP_INT_DEPTH_MAX) return false;
    out.push_back(step(EXP_INT_PUSH, EXP_INT_NONE, 0, 0));
    if (!emit(d.right, out)) return false;
    out.push_back(step(EXP_INT_APPLY_POP, EXP_INT_NONE, d.op, 0));
    return true;
  }
};

// x op y as exp_int_op completes it for two short integers that are not
// null: false where the body must run.
__attribute__((always_inline)) inline bool apply(uint16_t op, int64_t x, int64_t y, int64_t* v) {
  switch (op) {
    case EXP_OP_ADD: return exp_int_arith(EXP_OP_ADD, x, y, v);
    case EXP_OP_SUB: return exp_int_arith(EXP_OP_SUB, x, y, v);
    case EXP_OP_MUL: return exp_int_arith(EXP_OP_MUL, x, y, v);
    case EXP_OP_DIV: return exp_int_arith(EXP_OP_DIV, x, y, v);
    case EXP_OP_MOD: return exp_int_arith(EXP_OP_MOD, x, y, v);
    case EXP_OP_EQ: *v = x == y; return true;
    case EXP_OP_NE: *v = x != y; return true;
    case EXP_OP_LE: *v = x <= y; return true;
    case EXP_OP_LT: *v = x < y; return true;
    case EXP_OP_GE: *v = x >= y; return true;
    case EXP_OP_GT: *v = x > y; return true;
    default: return false;
  }
}

}  // namespace

bool exp_int_prog_make(const uint8_t* code, int32_t length, uint16_t counter_row, EXP_INT_PROG& out) {
  out = EXP_INT_PROG{};
  if (!code || length < 2) return false;
  MAKER m{code, code + length, counter_row, {}};
  int32_t root = -1;
  const char type = m.node(&root);
  if (!type || m.pc != m.end || !m.emit(root, out.steps)) {
    out.steps.clear();
    return false;
  }
  out.code.assign(code, code + length);
  out.logical = type == 'B';
  for (const NODE& n : m.nodes) out.counter |= n.leaf && n.leaf_kind == EXP_INT_C;
  return true;
}

bool exp_int_prog_run(const EXP_INT_PROG& p, const EXP_LEVEL_TASK& level, int32_t counter, int32_t* out) {
  const EXP_FIELD_VIEW* const views = level.views;
  const int32_t stride = level.view_stride;
  const auto count = static_cast<uint32_t>(level.count);
  if (!views) return false;
  int64_t stack[EXP_INT_DEPTH_MAX];
  int64_t* top = stack;
  int64_t acc = 0;
  // A leaf's value; false when a variable declines.
  const auto leaf_of = [&](const EXP_INT_PROG_STEP& s, int64_t* leaf) __attribute__((always_inline)) {
    if (s.leaf == EXP_INT_K) {
      *leaf = s.a;
    } else if (s.leaf == EXP_INT_V) {
      // As the decoded run's short integer read: a plain number of the
      // level's field records, in the short form.
      if (static_cast<uint32_t>(s.a - 1) >= count) return false;
      const EXP_FIELD_VIEW& f = exp_field_view_at(views, stride, s.a);
      if (!exp_field_plain_number(f)) return false;
      const NUM_TYPE& v = *static_cast<const NUM_TYPE*>(f.value);
      if (!num_is_short(v)) return false;
      *leaf = num_short_value(v);
    } else if (s.leaf == EXP_INT_C) {
      *leaf = counter;
    }
    return true;
  };
  const EXP_INT_PROG_STEP* s = p.steps.data();
  const EXP_INT_PROG_STEP* const end = s + p.steps.size();
  // Every program starts with a load (of its leftmost leaf).
  if (s == end || s->kind != EXP_INT_LOAD || !leaf_of(*s, &acc)) return false;
  for (++s; s != end; ++s) {
    int64_t leaf = 0;
    if (!leaf_of(*s, &leaf)) return false;
    // Each case's operator is a constant: apply folds to its one branch.
    switch (s->act) {
      case ACT_LOAD: acc = leaf; break;
      case ACT_PUSH: *top++ = acc; break;
#define QUARN_INT_ACTS(O)                                          \
  case act_of(EXP_INT_APPLY, O):                                   \
    if (!apply(O, acc, leaf, &acc)) return false;                  \
    break;                                                         \
  case act_of(EXP_INT_APPLY_REV, O):                               \
    if (!apply(O, leaf, acc, &acc)) return false;                  \
    break;                                                         \
  case act_of(EXP_INT_APPLY_POP, O):                               \
    --top;                                                         \
    if (!apply(O, *top, acc, &acc)) return false;                  \
    break;
      QUARN_INT_ACTS(EXP_OP_ADD)
      QUARN_INT_ACTS(EXP_OP_SUB)
      QUARN_INT_ACTS(EXP_OP_MUL)
      QUARN_INT_ACTS(EXP_OP_DIV)
      QUARN_INT_ACTS(EXP_OP_MOD)
      QUARN_INT_ACTS(EXP_OP_EQ)
      QUARN_INT_ACTS(EXP_OP_NE)
      QUARN_INT_ACTS(EXP_OP_LE)
      QUARN_INT_ACTS(EXP_OP_LT)
      QUARN_INT_ACTS(EXP_OP_GE)
      QUARN_INT_ACTS(EXP_OP_GT)
#undef QUARN_INT_ACTS
      default: return false;
    }
  }
  *out = static_cast<int32_t>(acc);
  return true;
}
