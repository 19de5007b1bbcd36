// The chains of integer arithmetic of a decoded form, run whole.
#include "expr/exp_fast_int.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/value/num.h"
#include "expr/exp_ctx.h"
#include "expr/exp_fast.h"
#include "expr/exp_field_view.h"
#include "expr/func_tab.h"

static_assert(EXP_OP_SUB == EXP_OP_ADD + 1 && EXP_OP_MUL == EXP_OP_ADD + 2 && EXP_OP_DIV == EXP_OP_ADD + 3 &&
                  EXP_OP_MOD == EXP_OP_ADD + 4,
              "the steps follow the operators' order");

void exp_fast_int_fuse(EXP_FAST& form) {
  form.int_whole = false;
  form.int_chain = EXP_INT_WHOLE{};
  const std::vector<EXP_FAST_INS>& ins = form.ins;
  if (form.dec_whole || ins.size() < 2 || ins.back().kind != FAST_END) return;
  EXP_INT_WHOLE w;
  // The value each cell holds as the loop leaves it, followed instruction
  // by instruction: a variable, a constant or an operation's result, each
  // by its index in its own list, and whether it is a logical.
  enum : uint8_t { NONE, VAR, CONST, RESULT };
  struct VALUE {
    uint8_t kind = NONE;
    uint32_t at = 0;
    bool logical = false;
  };
  std::vector<VALUE> cells(static_cast<std::size_t>(form.cells) + 3);
  std::vector<VALUE> operands;  // two per operation
  // Per cell, the OR or AND whose second operand runs there (its step), -1
  // none; and the variable read since the last step.
  std::vector<int32_t> open(cells.size(), -1);
  std::vector<std::size_t> open_target(cells.size(), 0);
  int32_t read_since = -1;
  const auto const_of = [&](int32_t k) {
    const auto at = std::find(w.consts.begin(), w.consts.end(), k);
    if (at != w.consts.end()) return VALUE{CONST, static_cast<uint32_t>(at - w.consts.begin())};
    w.consts.push_back(k);
    return VALUE{CONST, static_cast<uint32_t>(w.consts.size() - 1)};
  };
  const auto add_step = [&](uint8_t kind, VALUE x, VALUE y) {
    operands.push_back(x);
    operands.push_back(y);
    EXP_INT_STEP s{kind, 0, 0, 0};
    s.read = read_since;
    read_since = -1;
    w.steps.push_back(s);
    return VALUE{RESULT, static_cast<uint32_t>(w.steps.size() - 1)};
  };
  for (std::size_t p = 0; p + 1 < ins.size(); ++p) {
    const EXP_FAST_INS& i = ins[p];
    if (i.cell + 2u >= cells.size()) return;
    const bool read = i.kind == FAST_VAR || (i.kind >= FAST_READ_K_FIRST && i.kind <= FAST_READ_2_LAST);
    if (read) {
      std::size_t v = 0;
      while (v < w.vars.size() && (w.vars[v].level != i.a || w.vars[v].index != i.b)) ++v;
      if (v == w.vars.size()) w.vars.push_back(EXP_INT_WHOLE::VAR{i.a, i.b});
      cells[i.cell] = VALUE{VAR, static_cast<uint32_t>(v)};
      w.last_read = read_since = static_cast<int32_t>(v);
      continue;
    }
    if (i.kind == FAST_NUM) {
      const NUM_TYPE& n = form.consts[static_cast<std::size_t>(i.a)];
      if (!num_is_short(n)) return;
      cells[i.cell] = const_of(num_short_value(n));
      continue;
    }
    // OR and AND on a logical, their second operand run on the cell above
    // theirs up to the PASS that gives it as their result.
    if (i.kind == FAST_OR || i.kind == FAST_AND) {
      const VALUE x = cells[i.cell + 1u];
      if (!x.logical || open[i.cell] >= 0 || i.target < 0) return;
      cells[i.cell] = add_step(i.kind == FAST_OR ? INT_STEP_OR : INT_STEP_AND, x, x);
      EXP_INT_STEP& s = w.steps.back();
      s.settled_at = i.a;
      s.going_at = i.b;
      open[i.cell] = static_cast<int32_t>(w.steps.size() - 1);
      open_target[i.cell] = static_cast<std::size_t>(i.target);
      w.lazy = true;
      continue;
    }
    if (i.kind == FAST_PASS) {
      const int32_t lazy = open[i.cell];
      const VALUE x = cells[i.cell + 1u];
      if (lazy < 0 || !x.logical || open_target[i.cell] != p + 1) return;
      add_step(INT_STEP_PASS, x, x);
      w.steps[static_cast<std::size_t>(lazy)].target = static_cast<uint16_t>(w.steps.size());
      cells[i.cell] = VALUE{RESULT, static_cast<uint32_t>(lazy), true};
      open[i.cell] = -1;
      continue;
    }
    // +, -, *, / or MOD, = to > in their integer kinds on numbers, the
    // second operand in its cell or the short integer target.
    if (i.kind < FAST_INT_FIRST || i.kind > FAST_INT_LAST) return;
    const int which = (i.kind - FAST_INT_FIRST) / 2;
    const bool compares = which >= EXP_OP_EQ - EXP_OP_ADD && which <= EXP_OP_GT - EXP_OP_ADD;
    if ((which > EXP_OP_MOD - EXP_OP_ADD && !compares) || i.op != EXP_OP_ADD + which) return;
    const VALUE x = cells[i.cell + 1u];
    const VALUE y = (i.kind - FAST_INT_FIRST) % 2 == 1 ? const_of(i.target) : cells[i.cell + 2u];
    if (x.kind == NONE || y.kind == NONE || x.logical || y.logical) return;
    const int kind = compares ? INT_STEP_EQ + (which - (EXP_OP_EQ - EXP_OP_ADD)) : INT_STEP_ADD + which;
    cells[i.cell] = add_step(static_cast<uint8_t>(kind), x, y);
    cells[i.cell].logical = compares;
  }
  // The root is the last operation, on the result cell.
  const std::size_t ops = w.steps.size();
  const EXP_FAST_INS& root = ins[ins.size() - 2];
  if (ops == 0 || root.offset != 0 || cells[root.cell].kind != RESULT ||
      std::find_if(open.begin(), open.end(), [](int32_t k) { return k >= 0; }) != open.end() ||
      w.vars.size() + w.consts.size() + ops > EXP_INT_WHOLE_MAX)
    return;
  const auto slot = [&](const VALUE& v) {
    const std::size_t base = v.kind == VAR ? 0 : v.kind == CONST ? w.vars.size() : w.vars.size() + w.consts.size();
    return static_cast<uint16_t>(base + v.at);
  };
  for (std::size_t j = 0; j < ops; ++j) {
    EXP_INT_STEP& s = w.steps[j];
    s.x = slot(operands[2 * j]);
    s.y = slot(operands[2 * j + 1]);
    s.r = slot(VALUE{RESULT, static_cast<uint32_t>(j)});
  }
  // A PASS gives its OR's or AND's result.
  for (std::size_t j = 0; j < ops; ++j)
    if (w.steps[j].step == INT_STEP_OR || w.steps[j].step == INT_STEP_AND)
      w.steps[w.steps[j].target - 1u].r = w.steps[j].r;
  w.logical = cells[root.cell].logical;
  w.steps.push_back(EXP_INT_STEP{INT_STEP_END, 0, 0, slot(cells[root.cell])});
  w.values.assign(w.vars.size() + w.consts.size() + ops, 0);
  std::copy(w.consts.begin(), w.consts.end(), w.values.begin() + static_cast<std::ptrdiff_t>(w.vars.size()));
  exp_whole_vars_span(w, w.vars);
  form.int_chain = std::move(w);
  form.int_whole = true;
}

namespace {

// A form run whole: its values read, then each operation as the
// interpreter's own completion makes it, OR and AND as their lazy calls
// decide; each step goes on to the next one's. LAZY: the form holds OR or
// AND, its last read and code position followed step by step; LOGICAL:
// its result is a logical (that of every form holding OR or AND).
template <bool LAZY, bool LOGICAL>
bool int_whole_run(EXP_CTX& ctx, const EXP_INT_WHOLE& w, const uint8_t* code, EXP_CELL& res,
                   const EXP_LEVEL_TASK* kept, int32_t kept_level) {
  int64_t* const values = w.values.data();
  int64_t* out = values;
  if (!w.vars.empty()) {
    // All of the held level, among its records; each a plain number in the
    // short form, as the loop's reads of short integers take it.
    if (!kept || !kept->views || !w.one_level || w.level != kept_level || w.index_min < 1 ||
        w.index_max > kept->count)
      return false;
    const EXP_FIELD_VIEW* const views = kept->views;
    const int32_t stride = kept->view_stride;
    for (const EXP_INT_WHOLE::VAR *v = w.vars.data(), *end = v + w.vars.size(); v != end; ++v) {
      const EXP_FIELD_VIEW& f = exp_field_view_at(views, stride, v->index);
      if (!exp_field_plain_number(f)) return false;
      const NUM_TYPE& n = *static_cast<const NUM_TYPE*>(f.value);
      if (!num_is_short(n)) return false;
      *out++ = num_short_value(n);
    }
  }
  int32_t last = LAZY ? -1 : w.last_read, code_at = -1;
  static const void* const steps[] = {&&step_add, &&step_sub, &&step_mul, &&step_div, &&step_mod,
                                      &&step_eq,  &&step_ne,  &&step_le,  &&step_lt,  &&step_ge,
                                      &&step_gt,  &&step_or,  &&step_and, &&step_pass, &&step_end};
  static_assert(sizeof steps / sizeof steps[0] == INT_STEP_END + 1, "a step for every kind");
  const EXP_INT_STEP* const first = w.steps.data();
  const EXP_INT_STEP* s = first;
  // Each step goes straight to its label.
  if (!w.labelled) {
    for (const EXP_INT_STEP& step : w.steps) step.jump = steps[step.step];
    w.labelled = true;
  }
#define QUARN_INT_READ \
  if constexpr (LAZY) last = s->read >= 0 ? s->read : last
  goto* s->jump;
#define QUARN_INT_STEP(label, OP)                                  \
  label:                                                           \
  QUARN_INT_READ;                                                  \
  if (!exp_int_arith(OP, values[s->x], values[s->y], &values[s->r])) \
    return false;                                                  \
  goto*(++s)->jump;
  QUARN_INT_STEP(step_add, EXP_OP_ADD)
  QUARN_INT_STEP(step_sub, EXP_OP_SUB)
  QUARN_INT_STEP(step_mul, EXP_OP_MUL)
  QUARN_INT_STEP(step_div, EXP_OP_DIV)
  QUARN_INT_STEP(step_mod, EXP_OP_MOD)
#undef QUARN_INT_STEP
#define QUARN_INT_CMP(label, CMP)                  \
  label:                                           \
  QUARN_INT_READ;                                  \
  values[s->r] = values[s->x] CMP values[s->y];    \
  goto*(++s)->jump;
  QUARN_INT_CMP(step_eq, ==)
  QUARN_INT_CMP(step_ne, !=)
  QUARN_INT_CMP(step_le, <=)
  QUARN_INT_CMP(step_lt, <)
  QUARN_INT_CMP(step_ge, >=)
  QUARN_INT_CMP(step_gt, >)
#undef QUARN_INT_CMP
  // Settled (OR on true, AND on false): its result that value, the code
  // after its second operand; else on to the second operand.
#define QUARN_INT_LAZY(label, SETTLES_ON)                \
  label:                                                 \
  QUARN_INT_READ;                                        \
  if ((values[s->x] != 0) == SETTLES_ON) {               \
    values[s->r] = SETTLES_ON;                           \
    code_at = s->settled_at;                             \
    s = first + s->target;                               \
  } else {                                               \
    code_at = s->going_at;                               \
    ++s;                                                 \
  }                                                      \
  goto* s->jump;
  QUARN_INT_LAZY(step_or, true)
  QUARN_INT_LAZY(step_and, false)
#undef QUARN_INT_LAZY
step_pass:
  QUARN_INT_READ;
  values[s->r] = values[s->x];
  goto*(++s)->jump;
#undef QUARN_INT_READ
step_end:
  // The root's result as the completion writes it (a settled OR or AND as
  // its lazy call writes it: the same bytes).
  res.type = LOGICAL ? 'B' : 'N';
  res.storage = CELL_PLAIN;
  res.is_null = 0;
  if constexpr (LOGICAL) {
    exp_num_set_logical(res.num(), values[s->r] != 0 ? 1 : 0);
  } else {
    exp_num_set_int(res.num(), static_cast<int32_t>(values[s->r]));
  }
  if (last >= 0) {
    const EXP_INT_WHOLE::VAR& v = w.vars[static_cast<std::size_t>(last)];
    ctx.ref_level = v.level;
    ctx.ref_index = v.index;
  }
  if (LAZY && code_at >= 0) ctx.code_pos = code + code_at;
  return true;
}

}  // namespace

bool exp_fast_int_whole(EXP_CTX& ctx, const EXP_FAST& form, const uint8_t* code, EXP_CELL& res,
                        const EXP_LEVEL_TASK* kept, int32_t kept_level) {
  const EXP_INT_WHOLE& w = form.int_chain;
  if (w.lazy) return int_whole_run<true, true>(ctx, w, code, res, kept, kept_level);
  return w.logical ? int_whole_run<false, true>(ctx, w, code, res, kept, kept_level)
                   : int_whole_run<false, false>(ctx, w, code, res, kept, kept_level);
}
