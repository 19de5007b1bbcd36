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
  // by its index in its own list.
  enum : uint8_t { NONE, VAR, CONST, RESULT };
  struct VALUE {
    uint8_t kind = NONE;
    uint32_t at = 0;
  };
  std::vector<VALUE> cells(static_cast<std::size_t>(form.cells) + 3);
  std::vector<VALUE> operands;  // two per operation
  const auto const_of = [&](int32_t k) {
    const auto at = std::find(w.consts.begin(), w.consts.end(), k);
    if (at != w.consts.end()) return VALUE{CONST, static_cast<uint32_t>(at - w.consts.begin())};
    w.consts.push_back(k);
    return VALUE{CONST, static_cast<uint32_t>(w.consts.size() - 1)};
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
      w.last_read = static_cast<int32_t>(v);
      continue;
    }
    if (i.kind == FAST_NUM) {
      const NUM_TYPE& n = form.consts[static_cast<std::size_t>(i.a)];
      if (!num_is_short(n)) return;
      cells[i.cell] = const_of(num_short_value(n));
      continue;
    }
    // +, -, *, / or MOD in its integer kind, the second operand in its cell
    // or the short integer target.
    if (i.kind < FAST_INT_FIRST || i.kind > FAST_INT_LAST) return;
    const int which = (i.kind - FAST_INT_FIRST) / 2;
    if (which > EXP_OP_MOD - EXP_OP_ADD || i.op != EXP_OP_ADD + which) return;
    const VALUE x = cells[i.cell + 1u];
    const VALUE y = (i.kind - FAST_INT_FIRST) % 2 == 1 ? const_of(i.target) : cells[i.cell + 2u];
    if (x.kind == NONE || y.kind == NONE) return;
    operands.push_back(x);
    operands.push_back(y);
    w.steps.push_back(EXP_INT_STEP{static_cast<uint8_t>(INT_STEP_ADD + which), 0, 0, 0});
    cells[i.cell] = VALUE{RESULT, static_cast<uint32_t>(w.steps.size() - 1)};
  }
  // The root is the last operation, on the result cell.
  const std::size_t ops = w.steps.size();
  const EXP_FAST_INS& root = ins[ins.size() - 2];
  if (ops == 0 || root.kind < FAST_INT_FIRST || root.kind > FAST_INT_LAST || root.offset != 0 ||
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
  w.steps.push_back(EXP_INT_STEP{INT_STEP_END, 0, 0, w.steps.back().r});
  exp_whole_vars_span(w, w.vars);
  form.int_chain = std::move(w);
  form.int_whole = true;
}

bool exp_fast_int_whole(EXP_CTX& ctx, const EXP_FAST& form, EXP_CELL& res, const EXP_LEVEL_TASK* kept,
                        int32_t kept_level) {
  const EXP_INT_WHOLE& w = form.int_chain;
  int64_t values[EXP_INT_WHOLE_MAX];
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
  for (const int32_t k : w.consts) *out++ = k;
  // Each operation as the interpreter's own completion makes it; its step
  // goes on to the next one's.
  static const void* const steps[] = {&&step_add, &&step_sub, &&step_mul, &&step_div, &&step_mod, &&step_end};
  static_assert(sizeof steps / sizeof steps[0] == INT_STEP_END + 1, "a step for every kind");
  const EXP_INT_STEP* s = w.steps.data();
  goto* steps[s->step];
#define QUARN_INT_STEP(label, OP)                                  \
  label:                                                           \
  if (!exp_int_arith(OP, values[s->x], values[s->y], &values[s->r])) \
    return false;                                                  \
  goto* steps[(++s)->step];
  QUARN_INT_STEP(step_add, EXP_OP_ADD)
  QUARN_INT_STEP(step_sub, EXP_OP_SUB)
  QUARN_INT_STEP(step_mul, EXP_OP_MUL)
  QUARN_INT_STEP(step_div, EXP_OP_DIV)
  QUARN_INT_STEP(step_mod, EXP_OP_MOD)
#undef QUARN_INT_STEP
step_end:
  // The root's result as the completion writes it.
  res.type = 'N';
  res.storage = CELL_PLAIN;
  res.is_null = 0;
  exp_num_set_int(res.num(), static_cast<int32_t>(values[s->r]));
  if (w.last_read >= 0) {
    const EXP_INT_WHOLE::VAR& v = w.vars[static_cast<std::size_t>(w.last_read)];
    ctx.ref_level = v.level;
    ctx.ref_index = v.index;
  }
  return true;
}
