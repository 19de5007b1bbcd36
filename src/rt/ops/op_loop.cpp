// The operation loop: the per-task state, the
// condition and flow tests, If/Else/Loop blocks and the reverted walk.
#include "rt/ops/op_loop.h"

#include <algorithm>
#include <cstring>

#include "base/core/byte_codec.h"
#include "base/hooks/flwmtr.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "repository/task/task_def.h"
#include "rt/ops/op_quick.h"
#include "rt/ops/op_services.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "rt/task/rt_expr_services.h"
#include "rt/task/rt_task.h"

// ---- state ------------------------------------------------------------------

// The runtime task's loop_stack slot holds the engine's state.
OP_STATE& op_state(RT_TASK& rt) {
  if (!rt.loop_stack) rt.loop_stack = new OP_STATE();
  return *static_cast<OP_STATE*>(rt.loop_stack);
}

void op_state_release(RT_TASK& rt) {
  delete static_cast<OP_STATE*>(rt.loop_stack);
  rt.loop_stack = nullptr;
}

void op_state_close(GCTX& ctx, RT_TASK& rt) {
  auto* s = static_cast<OP_STATE*>(rt.loop_stack);
  if (s && s->plan.steps) {
    if (s->plan.quick)
      for (OP_QUICK_OP& op : s->plan.quick->of) op.kept = OP_QUICK_KEPT{};
    ops_ctx(ctx).closed_plan = std::move(s->plan);
  }
  op_state_release(rt);
}

// The runtime object's first spare slot holds the context's engine state.
OPS_CTX& ops_ctx(GCTX& ctx) {
  void*& slot = ctx.rt.spare_ptrs[0];
  if (!slot) slot = new OPS_CTX();
  return *static_cast<OPS_CTX*>(slot);
}

void ops_ctx_release(GCTX& ctx) {
  delete static_cast<OPS_CTX*>(ctx.rt.spare_ptrs[0]);
  ctx.rt.spare_ptrs[0] = nullptr;
}

namespace {

struct CUR {
  TASK_DEF* task;
  RT_TASK* rt;
  OP_STATE* st;
};

CUR cur_of(RT& rt) {
  GCTX& ctx = *rt.context();
  CUR c{ctx.tree.cur.task, ctx.tree.cur.rt, nullptr};
  if (c.rt) c.st = &op_state(*c.rt);
  return c;
}

const uint8_t* handler_entry(const TASK_DEF* task, int32_t h) {
  return task && h >= 0 ? task->entry(TT_HANDLERS, h) : nullptr;
}

char handler_event_letter(const TASK_DEF* task, int32_t h) {
  if (!task || h < 0 || h >= static_cast<int32_t>(task->handler_args.size())) return 0;
  const TASK_ARG& a = task->handler_args[static_cast<std::size_t>(h)];
  return a.bytes.size() >= 2 ? static_cast<char>(a.bytes[1]) : 0;
}

bool revert_active(const OP_STATE& s) { return s.revert_origin != 0; }

}  // namespace

// ---- conditions -------------------------------------------------------------

int32_t cond_once_take(RT& rt) {
  OPS_CTX& o = ops_ctx(*rt.context());
  const int32_t v = o.cond_once;
  o.cond_once = 0;
  return v;
}

int32_t end_condition_check(RT& rt, char letter) {
  RT_TASK* cur = rt.context()->tree.cur.rt;
  if (!cur) return 0;
  // The engine's state is made only when the task is found ending.
  const auto* st = static_cast<const OP_STATE*>(cur->loop_stack);
  if ((st && st->ending) || rt.outside_exit()) return 1;
  if (!rt.end_condition_met(letter)) return 0;
  op_state(*cur).ending = 1;
  return 1;
}

namespace {

// The task's end condition is tested before each operation's condition.
bool end_before_each(const TASK_DEF* task) {
  return task && task->hdr && task->hdr->word(TASK_HDR::END_AT) > 0 && task->hdr->end_when() == 'I';
}

int32_t step_condition(RT& rt, const OP_DEF& op) {
  if (end_before_each(rt.context()->tree.cur.task)) end_condition_check(rt, 'I');
  return rt.context()->evaluator.eval_yes_no(op.cond) ? 1 : 0;
}

}  // namespace

int32_t op_condition(RT& rt, int32_t index) {
  CUR c = cur_of(rt);
  OP_DEF op;
  if (!op_def_at(c.task, index, &op)) return 0;
  return step_condition(rt, op);
}

// ---- flow test --------------------------------------------------------------

namespace {

// What the flow test takes of the running handler: its level and kind
// letters with the task's kind and the handler's event letter, found once
// for the handler index it was made for.
struct FLOW_VIEW {
  int32_t handler = -1;
  bool any = false;      // the handler exists: the test applies
  bool rm = false;       // the record main
  bool online = false;   // the task is an online one
  bool ctrl = false;     // a control prefix, suffix or verification of an online task
  bool ctrl_v = false;   // ... a verification
  bool user_ev = false;  // a user-event handler of letter 'U', 'S' or 'I'
  bool open = true;      // no letter of an operation restricts it
};

FLOW_VIEW flow_view(const TASK_DEF* task, int32_t handler) {
  FLOW_VIEW v;
  v.handler = handler;
  if (!task || handler < 0 || handler >= task->count(TT_HANDLERS)) return v;
  const uint8_t* h = handler_entry(task, handler);
  const char level = static_cast<char>(h[HD_KIND_AT]);
  const char kind = static_cast<char>(h[HD_SUBKIND_AT]);
  const char l = handler_event_letter(task, handler);
  const bool online = task->kind() == 'O';
  v.any = true;
  v.online = online;
  v.rm = level == 'R' && kind == 'M';
  v.user_ev = level == 'H' && kind == 'U' && (l == 'U' || l == 'S' || l == 'I');
  v.ctrl = online && level == 'C' && (kind == 'P' || kind == 'S' || kind == 'V');
  v.ctrl_v = online && level == 'C' && kind == 'V';
  v.open = !v.rm && !v.ctrl && !(v.online && v.user_ev);
  return v;
}

int32_t mode_dir_match(const FLOW_VIEW& v, const OP_DEF& op, char mode, char dir) {
  if (!v.any) return 1;
  const bool rm = v.rm;
  const bool applies = op.kind != OP_FIELD || rm;
  const bool dt = applies && (v.ctrl || (v.online && v.user_ev));
  const bool mt = applies && (v.ctrl_v || v.user_ev);
  if (!rm && !dt) return 1;
  char e;
  const char m = op.mode;
  if (mt && (m == 'S' || m == 'F' || m == 'J' || m == 'j' || m == 'Z' || m == 'z'))
    e = 'B';
  else
    e = (m == 'f' || m == 'j' || m == 's' || m == 'z') ? static_cast<char>(m - 'a' + 'A') : m;
  int32_t result = 1;
  if (e != 'B' && (rm || mt)) {
    if (mode == 'F') result = e == 'F';
    else if (mode == 'S') result = e == 'S';
  }
  char x = op.dir;
  if (dt && !rm && (x == 'F' || x == 'B')) x = 'C';
  if (result && x != 'C' && (rm || dt)) {
    if (dir == 'B') result = x == 'B' || x == 'b';
    else if (dir == 'F') result = x == 'F' || x == 'f';
  }
  return result;
}

// The mode and direction letters of a flow letter.
void flow_letters(char flow, char* mode, char* dir) {
  *mode = 'B';
  *dir = 'C';
  switch (flow) {
    case 'B': *mode = 'B'; *dir = 'B'; break;
    case 'D': *mode = 'B'; *dir = 'F'; break;
    case 'F': *mode = 'F'; *dir = 'F'; break;
    case 'R': *mode = 'F'; *dir = 'B'; break;
    case 'N': *mode = 'S'; *dir = 'F'; break;
    case 'P': *mode = 'S'; *dir = 'B'; break;
    default: break;
  }
}

int32_t flow_match(const FLOW_VIEW& v, const OP_DEF& op, char flow) {
  if (v.open) return 1;
  char mode, dir;
  flow_letters(flow, &mode, &dir);
  return mode_dir_match(v, op, mode, dir);
}

}  // namespace

int32_t op_mode_dir_match(RT& rt, const OP_DEF& op, char mode, char dir, int32_t handler) {
  return mode_dir_match(flow_view(rt.context()->tree.cur.task, handler), op, mode, dir);
}

int32_t op_flow_match(RT& rt, const OP_DEF& op, char flow, int32_t handler) {
  return flow_match(flow_view(rt.context()->tree.cur.task, handler), op, flow);
}

int32_t op_is_loop(RT& rt, const OP_DEF* op) {
  if (!op || op->kind != OP_BLOCK) return 0;
  BLOCK_DEF b;
  return block_def_at(rt.context()->tree.cur.task, op->detail, &b) && b.letter == 'L' ? 1 : 0;
}

int32_t handler_no_revert(char level, char kind, char event_kind) {
  if (level == 'T' || level == 'R' || level == 'G') return 1;
  if (level == 'C' && kind == 'C') return 1;
  if (level == 'H' && (event_kind == 'X' || event_kind == 'R')) return 1;
  return 0;
}

int32_t flow_revert(RT& rt, int32_t index) {
  CUR c = cur_of(rt);
  if (!c.st) return 0;
  OP_STATE& s = *c.st;
  const uint8_t* h = handler_entry(c.task, s.handler);
  if (h && handler_no_revert(static_cast<char>(h[HD_KIND_AT]), static_cast<char>(h[HD_SUBKIND_AT]),
                             handler_event_letter(c.task, s.handler))) {
    s.revert_origin = 0;
    s.revert_dir = 'F';
    return 0;
  }
  s.revert_origin = index;
  s.revert_dir = s.revert_dir == 'B' ? 'F' : 'B';
  switch (s.flow) {
    case 'B': s.flow = 'D'; break;
    case 'D': s.flow = 'B'; break;
    case 'F':
    case 'N': s.flow = 'P'; break;
    case 'P':
    case 'R': s.flow = 'N'; break;
    default: break;
  }
  return 1;
}

int32_t loop_counter_value(GCTX& ctx) {
  RT_TASK* r = ctx.tree.cur.rt;
  if (!r || !r->loop_stack) return 0;
  const OP_STATE& s = *static_cast<const OP_STATE*>(r->loop_stack);
  return s.in_loop && !s.loop_counters.empty() ? s.loop_counters.back() : 0;
}

// ---- chains -----------------------------------------------------------------

int32_t block_chain_head(int32_t end_index, int32_t first, int32_t last, GCTX& ctx) {
  TASK_DEF* t = ctx.tree.cur.task;
  OP_DEF op;
  if (!op_def_at(t, end_index, &op) || op.kind != OP_BLOCK_END) return 0;
  for (int32_t i = first; i <= last; ++i) {
    OP_DEF b;
    BLOCK_DEF bd;
    if (op_def_at(t, i, &b) && b.kind == OP_BLOCK && block_def_at(t, b.detail, &bd) && bd.chain_end == end_index)
      return i;
  }
  return 0;
}

int32_t chain_taken_segment(RT& rt, int32_t index, int32_t* segment, int32_t* segment_end, char mode, char dir) {
  TASK_DEF* t = rt.context()->tree.cur.task;
  OP_DEF op;
  BLOCK_DEF bd;
  if (!op_def_at(t, index, &op) || !block_def_at(t, op.detail, &bd)) return 0;
  const char m = op.mode, d = op.dir;
  const bool mode_ok = m == 'B' || (mode == 'F' && (m == 'F' || m == 'f')) ||
                       (mode == 'S' && (m == 'S' || m == 's')) || (mode != 'F' && mode != 'S');
  const bool dir_ok = d == 'C' || (dir == 'B' && (d == 'B' || d == 'b')) || (dir == 'F' && (d == 'F' || d == 'f')) ||
                      (dir != 'B' && dir != 'F');
  if (!mode_ok || !dir_ok) return 0;
  const int32_t chain_end = bd.chain_end;
  int32_t at = index;
  while (at > 0 && at < chain_end) {
    OP_DEF s;
    BLOCK_DEF sb;
    if (!op_def_at(t, at, &s) || !block_def_at(t, s.detail, &sb)) return 0;
    if (op_condition(rt, at)) {
      *segment = at;
      *segment_end = sb.seg_end;
      return 1;
    }
    if (sb.seg_end <= at) return 0;  // a damaged chain
    at = sb.seg_end;
  }
  return 0;
}

int32_t revert_chain_exit(int32_t index, int32_t first, int32_t last, GCTX& ctx) {
  TASK_DEF* t = ctx.tree.cur.task;
  RT_TASK* r = ctx.tree.cur.rt;
  if (!r) return index;
  OP_STATE& s = op_state(*r);
  const bool back = flow_is_backward(s.revert_dir);
  if (back) {
    for (int32_t i = index; i > first; --i) {
      OP_DEF op;
      BLOCK_DEF bd;
      if (!op_def_at(t, i, &op) || op.kind != OP_BLOCK || !block_def_at(t, op.detail, &bd)) continue;
      if (bd.letter == 'I') {
        s.chain_skip = 1;
        return i;
      }
      if (bd.letter == 'E') {
        for (int32_t j = i - 1; j >= first; --j) {
          OP_DEF o2;
          BLOCK_DEF b2;
          if (op_def_at(t, j, &o2) && o2.kind == OP_BLOCK && block_def_at(t, o2.detail, &b2) && b2.letter == 'I' &&
              b2.chain_end == bd.chain_end) {
            s.chain_skip = 1;
            return j;
          }
        }
      }
    }
    return index;
  }
  for (int32_t i = index; i <= last; ++i) {
    OP_DEF op;
    if (op_def_at(t, i, &op) && op.kind == OP_BLOCK_END) {
      s.chain_skip = 1;
      return i;
    }
  }
  return index;
}

// ---- the loop ---------------------------------------------------------------

namespace {

// An expression record without its check bits: runs of other contexts set
// those (atomically) on a shared definition while this one reads it.
EXP_ENTRY expr_unchecked(const uint8_t* at) {
  const auto* e = reinterpret_cast<const EXP_ENTRY*>(at);
  const int32_t flags = exp_entry_flags(*e);
  return {e->first, e->length, e->offset, flags & ~(EXP_FLAG_CHECKED | EXP_FLAG_INVALID)};
}

// An expression table's bytes without the check bits of its records
// appended to out.
void expr_copy_append(const std::vector<uint8_t>& now, std::vector<uint8_t>& out) {
  const std::size_t base = out.size();
  out.resize(base + now.size());
  std::size_t at = 0;
  for (; at + sizeof(EXP_ENTRY) <= now.size(); at += sizeof(EXP_ENTRY)) {
    const EXP_ENTRY e = expr_unchecked(now.data() + at);
    std::memcpy(out.data() + base + at, &e, sizeof e);
  }
  // A tail shorter than a record is copied as it is.
  if (at < now.size()) std::memcpy(out.data() + base + at, now.data() + at, now.size() - at);
}

// Whether copy (n bytes) is the table now as the plan copies it.
bool plan_same(TASK_TAB t, const uint8_t* copy, std::size_t n, const std::vector<uint8_t>& now) {
  if (n != now.size()) return false;
  if (t != TT_EXPRS) return n == 0 || std::memcmp(copy, now.data(), n) == 0;
  for (std::size_t at = 0; at + sizeof(EXP_ENTRY) <= n; at += sizeof(EXP_ENTRY)) {
    const EXP_ENTRY e = expr_unchecked(now.data() + at);
    if (std::memcmp(copy + at, &e, sizeof e) != 0) return false;
  }
  // A tail shorter than a record is copied as it is.
  const std::size_t whole = n / sizeof(EXP_ENTRY) * sizeof(EXP_ENTRY);
  return whole == n || std::memcmp(copy + whole, now.data() + whole, n - whole) == 0;
}

// The tables a plan keeps copies of: the operations, the blocks, and those
// the quick road resolves an evaluate or update through (their detail
// tables, the task fields, the handlers) or makes its programs of (the
// expressions and their code).
constexpr TASK_TAB OP_PLAN_TABLES[] = {TT_OPS,    TT_OP_BLOCKS, TT_OP_EVALUATES, TT_OP_UPDATES,
                                       TT_FIELDS, TT_HANDLERS,  TT_EXPRS,        TT_CODE_POOL};
static_assert(sizeof OP_PLAN_TABLES / sizeof OP_PLAN_TABLES[0] == OP_PLAN_TABLE_COUNT);

// Whether the plan's copies are the definition's tables.
bool tables_stand(const OP_PLAN& p, const TASK_DEF* task) {
  std::size_t from = 0;
  for (int k = 0; k < OP_PLAN_TABLE_COUNT; ++k) {
    const std::size_t to = p.copy_ends[k];
    if (!plan_same(OP_PLAN_TABLES[k], p.copies.data() + from, to - from, task->tab[OP_PLAN_TABLES[k]])) return false;
    from = to;
  }
  return true;
}

// The copies of the definition's tables into p (its buffer reused).
void tables_copy(OP_PLAN& p, const TASK_DEF* task) {
  std::size_t total = 0;
  for (TASK_TAB t : OP_PLAN_TABLES) total += task->tab[t].size();
  p.copies.clear();
  p.copies.reserve(total);
  for (int k = 0; k < OP_PLAN_TABLE_COUNT; ++k) {
    const std::vector<uint8_t>& now = task->tab[OP_PLAN_TABLES[k]];
    if (OP_PLAN_TABLES[k] == TT_EXPRS)
      expr_copy_append(now, p.copies);
    else
      p.copies.insert(p.copies.end(), now.begin(), now.end());
    p.copy_ends[k] = p.copies.size();
  }
}

// The decoded operations and the quick road's slots of one decoding, held
// by one block: the plan's two pointers share it.
struct PLAN_DECODED {
  std::vector<OP_STEP> steps;
  OP_QUICK_SLOTS quick;
};

// The decoded operations of the task's definition, decoded again (and the
// quick road's slots made anew) when one of the plan's tables changed since.
const OP_PLAN& plan_of(OP_STATE& s, OPS_CTX& octx, const TASK_DEF* task) {
  OP_PLAN& p = s.plan;
  if (p.steps && p.task == task && tables_stand(p, task)) return p;
  // A fresh state takes what the last closed task of the same definition
  // decoded.
  OP_PLAN& closed = octx.closed_plan;
  if (!p.steps && closed.steps && closed.task == task && tables_stand(closed, task)) {
    p = std::move(closed);
    closed = OP_PLAN{};
    return p;
  }
  auto decoded = std::make_shared<PLAN_DECODED>();
  std::vector<OP_STEP>& steps = decoded->steps;
  steps.resize(static_cast<std::size_t>(op_count(task)));
  for (int32_t i = 1; i <= op_count(task); ++i) {
    OP_STEP& st = steps[static_cast<std::size_t>(i - 1)];
    op_def_at(task, i, &st.op);
    st.is_block = st.op.kind == OP_BLOCK && block_def_at(task, st.op.detail, &st.block);
    st.plain = st.op.kind != OP_BLOCK && st.op.kind != OP_BLOCK_END;
  }
  p.task = task;
  tables_copy(p, task);
  decoded->quick.of.resize(steps.size());
  p.quick = std::shared_ptr<OP_QUICK_SLOTS>(decoded, &decoded->quick);
  p.steps = std::shared_ptr<const std::vector<OP_STEP>>(decoded, &decoded->steps);
  return p;
}

// The chain head of the block end at end_index within first..last, as
// block_chain_head finds it.
int32_t chain_head(const std::vector<OP_STEP>& steps, int32_t end_index, int32_t first, int32_t last) {
  const auto n = static_cast<int32_t>(steps.size());
  if (end_index < 1 || end_index > n || steps[static_cast<std::size_t>(end_index - 1)].op.kind != OP_BLOCK_END)
    return 0;
  for (int32_t i = std::max(first, 1); i <= std::min(last, n); ++i) {
    const OP_STEP& st = steps[static_cast<std::size_t>(i - 1)];
    if (st.is_block && st.block.chain_end == end_index) return i;
  }
  return 0;
}

// What the loop looks up once for a range: the context, its engine state
// and evaluator, and whether an end condition is asked for before each
// condition (the services are installed before any context runs); the
// quick road's state of the range and the decoded operations' slots.
struct LOOP_ENV {
  GCTX& ctx;
  OPS_CTX& octx;
  EXP_CTX& ev;
  bool end_check;
  OP_QUICK& quick;
  std::vector<OP_QUICK_OP>& slots;
};

// A condition given by expression n: by its program where it has one.
__attribute__((noinline)) int32_t expr_condition(const LOOP_ENV& env, int32_t n, OP_QUICK_SLOT& slot) {
  int32_t holds;
  if (op_quick_logical(env.quick, slot, n, &holds)) return holds;
  return env.ev.eval_logical(n, 0) ? 1 : 0;
}
// op_condition of a decoded operation with its slots: the end condition
// asked first (its answer only marks the task ending), then the condition
// word.
__attribute__((always_inline)) inline int32_t loop_condition(RT& rt, const LOOP_ENV& env, const OP_DEF& op,
                                                            OP_QUICK_OP& slots) {
  if (env.end_check) end_condition_check(rt, 'I');
  if (op.cond >= 0) return op.cond == 'Y' ? 1 : 0;
  return op.cond == INT32_MIN ? 0 : expr_condition(env, -op.cond, slots.cond);
}

// op_dispatch_op of an operation the loop found runnable (no flow test),
// evaluate and update with the operation's slots.
inline void dispatch_quick(RT& rt, int32_t index, const OP_DEF& op, OP_QUICK& q, OP_QUICK_OP& slot) {
  RT_TASK* cur = q.ctx.tree.cur.rt;
  if (!cur) return;
  if (!q.on) {
    op_dispatch_op(rt, index, op, 0);
  } else if (op.kind == OP_EVALUATE) {
    cur->current_op = index;
    op_evaluate_quick(rt, op.detail, q, slot);
  } else if (op.kind == OP_UPDATE) {
    cur->current_op = index;
    op_update_quick(rt, op.detail, q, slot);
  } else {
    op_dispatch_op(rt, index, op, 0);
  }
}

// cond_once_take on the context's state.
inline int32_t loop_cond_once(const LOOP_ENV& env) {
  const int32_t v = env.octx.cond_once;
  if (v) env.octx.cond_once = 0;
  return v;
}

// The loop's step for each revert direction letter: -1 backward, else 1.
struct LOOP_STEPS {
  int8_t of[256];
  constexpr LOOP_STEPS() : of() {
    for (int c = 0; c < 256; ++c) of[c] = flow_is_backward(static_cast<char>(c)) ? -1 : 1;
  }
};
constexpr LOOP_STEPS kLoopSteps;
inline int32_t loop_step(char revert_dir) { return kLoopSteps.of[static_cast<uint8_t>(revert_dir)]; }

// Another thread asked the context to exit: the task is ending and told to
// end, so that every loop returns and the task ends as at its end condition.
__attribute__((noinline, cold)) void outside_exit_end(RT& rt, OP_STATE& s) {
  s.ending = 1;
  rt.exit_code_set(0, 0, EXIT_END_TASK);
}

// The operation loop over first..last of the decoded operations; the
// flow view follows the running handler.
void run_steps(RT& rt, const LOOP_ENV& env, OP_STATE& s, const std::vector<OP_STEP>& steps, int32_t first,
               int32_t last, FLOW_VIEW& view) {
  GCTX& ctx = env.ctx;
  const auto count = static_cast<int32_t>(steps.size());
  int32_t index = revert_active(s) && flow_is_backward(s.revert_dir) ? last : first;
  int32_t chain_taken = 0, h0 = 0, s0 = 0;
  const bool monitor_on = flwmtr_active();
  while (index >= first && index <= last) {
    if (rt.exit_letter) return;
    if (rt.outside_exit()) [[unlikely]] {
      outside_exit_end(rt, s);
      return;
    }
    if (s.stop && !revert_active(s)) return;
    if (static_cast<uint32_t>(index - 1) >= static_cast<uint32_t>(count)) return;  // outside 1..count
    const OP_STEP* st = &steps[static_cast<std::size_t>(index - 1)];
    if (st->plain && !monitor_on) {
      // An operation that is not a block's, with no monitor: its condition,
      // then its run.
      const OP_DEF& op = st->op;
      OP_QUICK_OP& slots = env.slots[static_cast<std::size_t>(index - 1)];
      if (loop_cond_once(env) || loop_condition(rt, env, op, slots)) {
        if (view.handler != s.handler) view = flow_view(ctx.tree.cur.task, s.handler);
        if (flow_match(view, op, s.flow)) dispatch_quick(rt, index, op, env.quick, slots);
      }
      index += loop_step(s.revert_dir);
      continue;
    }
    if (st->op.kind == OP_BLOCK_END && revert_active(s) && s.revert_dir == 'B') {
      h0 = chain_head(steps, index, first, last);
      if (h0) {
        const char mode = (s.flow == 'N' || s.flow == 'P') ? 'S' : (s.flow == 'D' || s.flow == 'B') ? 'C' : 'F';
        const char dir = flow_is_forward(s.flow) ? 'F' : 'B';
        int32_t seg = 0, seg_end = 0;
        if (chain_taken_segment(rt, h0, &seg, &seg_end, mode, dir)) {
          index = seg;
          s0 = seg;
          chain_taken = 0;
        } else {
          index = h0 - 1;
          if (index < first) return;
        }
        if (index < 1 || index > count) return;
        st = &steps[static_cast<std::size_t>(index - 1)];
      }
    }
    const OP_DEF& op = st->op;
    const BLOCK_DEF& bd = st->block;
    const bool is_block = st->is_block;
    bool pushed = false;
    if (is_block && bd.letter == 'L' && (h0 || !revert_active(s))) {
      s.loop_counters.push_back(1);
      s.in_loop = 1;
      pushed = true;
    }
    OP_QUICK_OP& slots = env.slots[static_cast<std::size_t>(index - 1)];
    int32_t cond = loop_cond_once(env) ? 1 : loop_condition(rt, env, op, slots);
    if (is_block) {
      if (chain_taken) {
        cond = 0;
      } else {
        if (cond) {
          if (view.handler != s.handler) view = flow_view(ctx.tree.cur.task, s.handler);
          cond = flow_match(view, op, s.flow);
        }
        chain_taken = cond;
      }
    } else if (op.kind == OP_BLOCK_END) {
      chain_taken = 0;
    }
    if (monitor_on) op_trace(rt, index, op, cond);
    const int32_t pending_before = rt.pending_code;
    if (is_block) {
      const int32_t e = bd.seg_end;
      if (bd.letter == 'L') {
        while (cond) {
          run_steps(rt, env, s, steps, index + 1, e - 1, view);
          if (rt.outside_exit()) [[unlikely]] {
            outside_exit_end(rt, s);
            break;
          }
          if ((revert_active(s) && s.revert_dir == 'B' && s.revert_origin >= index + 1 && s.revert_origin <= e - 1) ||
              rt.exit_letter || (s.stop && !revert_active(s)))
            break;
          if (!s.loop_counters.empty()) ++s.loop_counters.back();
          cond = loop_condition(rt, env, op, slots);
        }
      } else if (cond) {
        run_steps(rt, env, s, steps, index + 1, e - 1, view);
      }
      if (revert_active(s) && chain_taken) {
        if (index == s0 && bd.letter != 'L')
          index = s.revert_dir == 'B' ? h0 : bd.chain_end - 1;
        else if (!s.chain_skip && bd.letter != 'L')
          index = revert_chain_exit(index, first, last, ctx);
        else if (s.revert_dir != 'B')
          index = e - 1;
        chain_taken = 0;
      } else {
        index = cond ? bd.chain_end - 1 : e - 1;
      }
    } else if (op.kind != OP_BLOCK && op.kind != OP_BLOCK_END && cond) {
      if (view.handler != s.handler) view = flow_view(ctx.tree.cur.task, s.handler);
      if (flow_match(view, op, s.flow)) op_dispatch_op(rt, index, op, 0);
    }
    if (pushed) {
      if (!s.loop_counters.empty()) s.loop_counters.pop_back();
      if (s.loop_counters.empty()) s.in_loop = 0;
    }
    if (monitor_on && (op.kind == OP_WRITE || op.kind == OP_READ) && rt.pending_code &&
        rt.pending_code != pending_before)
      op_trace_failure(rt, op);
    index += loop_step(s.revert_dir);
  }
}

}  // namespace

void ops_run(RT& rt, int32_t first, int32_t last) {
  CUR c = cur_of(rt);
  if (!c.st || !c.task || first > last) return;
  OPS_CTX& octx = ops_ctx(*rt.context());
  const OP_PLAN& plan = plan_of(*c.st, octx, c.task);
  // The run holds what it runs, so that a newer decoding made in a nested
  // run leaves them alive.
  const std::shared_ptr<const std::vector<OP_STEP>> steps = plan.steps;
  const std::shared_ptr<OP_QUICK_SLOTS> slots = plan.quick;
  FLOW_VIEW view = flow_view(c.task, c.st->handler);
  // The task's expression table is looked up once for the whole range.
  struct PIN {
    EXP_CTX& ev;
    const EXP_CTX::EXP_TABLE previous;
    explicit PIN(EXP_CTX& e) : ev(e), previous(e.table_pin()) {}
    ~PIN() { ev.table_unpin(previous); }
  } pin(rt.context()->evaluator);
  GCTX& ctx = *rt.context();
  OP_QUICK quick{ctx, ctx.evaluator, !ctx.evaluator.plain_only, c.task};
  quick.cur_task = &ctx.tree.cur.task;
  quick.main_program = c.task->main_program();
  quick.kind = c.task->kind();
  quick.expr_cache = rt_expr_cache_enabled(ctx.evaluator);
  // The pinned table is the definition's own: the plan's copies stand for
  // the codes the programs were made of.
  if (const EXP_CTX::EXP_TABLE* t = ctx.evaluator.table_pinned())
    quick.code_kept = t->entries == reinterpret_cast<const EXP_ENTRY*>(c.task->tab[TT_EXPRS].data()) &&
                      t->count == c.task->count(TT_EXPRS) && t->pool == c.task->tab[TT_CODE_POOL].data() &&
                      t->pool_length == c.task->count(TT_CODE_POOL);
  const LOOP_ENV env{ctx, octx, ctx.evaluator, end_before_each(c.task), quick, slots->of};
  run_steps(rt, env, *c.st, *steps, first, last, view);
}
