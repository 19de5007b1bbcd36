// The operation dispatcher, the evaluate and update operations, the store
// of a value into a task field and the handler execution with its
// parameter binding.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/core/blob.h"
#include "base/hooks/flwmtr.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "props/field/fld_def.h"
#include "props/list/prop_list.h"
#include "props/pack/prop_values.h"
#include "props/tables/prop_ids.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/dispatch/handler_run.h"
#include "rt/dispatch/rt_event.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_rec.h"
#include "rt/event/msg_sink.h"
#include "rt/ops/op_command.h"
#include "rt/ops/op_input.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_raise.h"
#include "rt/ops/op_message_call.h"
#include "rt/ops/op_quick.h"
#include "rt/ops/op_record.h"
#include "rt/ops/op_store.h"
#include "rt/ops/op_services.h"
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/inst/task_forms.h"
#include "rt/task/task_tree.h"
#include "rt/view/field_change.h"
#include "rt/view/view_hold.h"
#include "settings/env_keys.h"

namespace {

char type_class(char a) { return exp_type_class(a); }

int32_t value_size(const FIELD_RT& f) {
  if (!f.def) return 0;
  if (type_class(f.def->attribute) == 'N') return static_cast<int32_t>(sizeof(NUM_TYPE));
  return fld_def_value_size(f.def);
}

EXP_VAR var_of(FIELD_RT& f) {
  EXP_VAR v{};
  v.attr = f.def->attribute;
  v.is_null = f.null_flag ? *f.null_flag : 0;
  v.length = value_size(f);
  v.decimals = f.def->dec;
  v.field_style = f.def->field_style;
  v.value = f.value;
  v.null_flag = f.null_flag;
  v.field = &f;
  return v;
}

}  // namespace

namespace {
OPS_WINDOW_SERVICES g_window;
}  // namespace

OPS_WINDOW_SERVICES ops_window_services_set(const OPS_WINDOW_SERVICES& services) {
  return std::exchange(g_window, services);
}
const OPS_WINDOW_SERVICES& ops_window_services() { return g_window; }

namespace {
OPS_PRINT_SERVICES g_print;
OPS_REQUEST_SERVICES g_request;
OPS_CALL_SERVICES g_call;
}  // namespace

OPS_PRINT_SERVICES ops_print_services_set(const OPS_PRINT_SERVICES& services) {
  return std::exchange(g_print, services);
}
const OPS_PRINT_SERVICES& ops_print_services() { return g_print; }

OPS_REQUEST_SERVICES ops_request_services_set(const OPS_REQUEST_SERVICES& services) {
  return std::exchange(g_request, services);
}
const OPS_REQUEST_SERVICES& ops_request_services() { return g_request; }

OPS_CALL_SERVICES ops_call_services_set(const OPS_CALL_SERVICES& services) {
  return std::exchange(g_call, services);
}
const OPS_CALL_SERVICES& ops_call_services() { return g_call; }

// ---- task fields ------------------------------------------------------------

namespace {

// The engine's state of a runtime task, made when missing.
inline OP_STATE& state_of(RT_TASK& r) {
  return r.loop_stack ? *static_cast<OP_STATE*>(r.loop_stack) : op_state(r);
}

inline OP_TARGET target_of(GCTX& ctx, int32_t level_offset, int32_t field) {
  OP_TARGET t;
  const int32_t s = ctx.tree.selected_level();
  const int32_t at = static_cast<int32_t>(std::clamp<int64_t>(int64_t{s} - 1 - level_offset, -1, INT32_MAX));
  if (at < 0) return t;
  TASK_NODE* n = ctx.tree.level_node(at);
  if (!n || !n->rt_task) return t;
  t.task = n->task;
  t.rt = n->rt_task;
  if (field < 1 || field > t.rt->field_count || !t.rt->fields) return OP_TARGET{};
  t.field = &t.rt->fields[field];
  if (!t.field->def || !t.field->value) return OP_TARGET{};
  t.index = field;
  return t;
}

}  // namespace

OP_TARGET op_target(GCTX& ctx, int32_t level_offset, int32_t field) { return target_of(ctx, level_offset, field); }

namespace {

// The change of a field at a level offset announced at that level.
void announce_at(RT& rt, int32_t level_offset, int32_t field) {
  if (level_offset == 0) {
    rt_field_changed(rt.context(), field, 1);
    return;
  }
  TASK_TREE& tree = rt.context()->tree;
  const int32_t was = tree.selected_level();
  const int64_t at = int64_t{was} - level_offset;
  if (at < 1 || at > was) return;
  task_tree_select_level(tree, static_cast<int32_t>(at));
  rt_field_changed(rt.context(), field, 1);
  task_tree_select_level(tree, was);
}

}  // namespace

namespace {

bool com_object_style(const FLD_DEF* d) { return d && (d->field_style == 2 || d->field_style == 3); }

// The field's COM class, when it names one (a class id not all zeros).
const PROP_COM_CLASS* com_class_of(const FLD_DEF* d) {
  PROP_ENTRY* p = d && d->props ? d->props->PropById(PROP_TYPE_COM_CLASS, true) : nullptr;
  const auto* c = p ? static_cast<const PROP_COM_CLASS*>(p->GetValue()) : nullptr;
  if (!c) return nullptr;
  for (uint8_t b : c->guid)
    if (b) return c;
  return nullptr;
}

bool same_com_class(const FLD_DEF* a, const FLD_DEF* b) {
  const PROP_COM_CLASS* x = com_class_of(a);
  const PROP_COM_CLASS* y = com_class_of(b);
  return x && y && std::memcmp(x->guid, y->guid, sizeof x->guid) == 0;
}

// The target's data released and a copy of the source's in its place, a
// vector converted to the target's cell type (the built-ins' conversion).
void blob_store(GCTX& ctx, BLOB_TYPE* target, const BLOB_TYPE* source) {
  if (target == source) return;
  expr_builtin_services().vector_convert(ctx.evaluator, target, source);
}

}  // namespace

void field_object_ref_copy(const FIELD_RT* source, FIELD_RT& target, const BLOB_TYPE* data) {
  if (!data || !target.def || !target.value) return;
  auto* to = static_cast<BLOB_TYPE*>(target.value);
  if (!source) {
    // No source field: the value itself, with what it refers to.
    if (to == data) return;
    blob_free_data(to, 0);
    blob_copy(to, data, 0);
    return;
  }
  if (!com_object_style(source->def) && !com_object_style(target.def)) return;
  if (!source->value || !same_com_class(source->def, target.def)) return;
  const auto* from = static_cast<const BLOB_TYPE*>(source->value);
  if (from->kind == BLOB_KIND_REF1 && to->kind == BLOB_KIND_REF1 && source->def->field_style == 2 &&
      target.def->field_style == 2) {
    if (to == data) return;
    blob_free_data(to, 0);
    blob_copy(to, data, 0);
  } else if (from->kind == BLOB_KIND_REF2 && to->kind == BLOB_KIND_REF2) {
    to->key2 = from->key2;
    to->kind = from->kind;
  }
}

int32_t op_var_store(RT& rt, int32_t level_offset, int32_t field, const void* value, int32_t size, uint8_t is_null,
                     uint8_t flag2, const FIELD_RT* source) {
  GCTX& ctx = *rt.context();
  TASK_TREE& tree = ctx.tree;
  OP_TARGET t = op_target(ctx, level_offset, field);
  if (!t.field) return 0;
  // The store and its announcement run at the target's level.
  const int32_t was = tree.selected_level();
  const int32_t at = was - level_offset;
  const bool moved = at != was;
  if (moved) task_tree_select_level(tree, at);
  FIELD_RT& f = *t.field;
  const int32_t room = value_size(f);
  if (f.def->attribute == 'O') {
    auto* target = static_cast<BLOB_TYPE*>(f.value);
    const BLOB_TYPE* data =
        !is_null && value && size >= static_cast<int32_t>(sizeof(BLOB_TYPE)) ? static_cast<const BLOB_TYPE*>(value)
                                                                             : nullptr;
    const EXPR_BUILTIN_SERVICES& es = expr_builtin_services();
    if (data && es.vector_types_match(target, data)) {
      if (f.null_flag) *f.null_flag = 0;
      if (data != target) {
        if (f.def->field_style == 4) {
          EXP_VAR v = var_of(f);
          v.value_kind = 4;
          es.vector_prepare(ctx.evaluator, v);
        }
        if (blob_is_tagged_bitmap(target)) blob_free_data(target, 0);
        if (com_object_style(f.def))
          field_object_ref_copy(source, f, data);
        else
          blob_store(ctx, target, data);
      }
    } else {
      // No value, or one the field does not take: the field is null.
      blob_free_data(target, 0);
      target->length = 0;
      if (f.null_flag) *f.null_flag = 1;
    }
  } else if (is_null) {
    rt.var_value_get(&f, room);
    if (f.null_flag) *f.null_flag = 1;
  } else {
    if (f.null_flag) *f.null_flag = 0;
    const int32_t n = std::min(size, room);
    if (value && n > 0) std::memcpy(f.value, value, static_cast<std::size_t>(n));
    if (n < room)
      std::memset(static_cast<uint8_t*>(f.value) + n, type_class(f.def->attribute) == 'A' ? ' ' : 0,
                  static_cast<std::size_t>(room - n));
  }
  f.flags = static_cast<uint8_t>(f.flags | 1 | (flag2 ? 2 : 0));
  OP_STATE& st = op_state(*t.rt);
  st.rec_modified = 1;
  rt_field_changed(rt.context(), field, 1);
  if (moved) task_tree_select_level(tree, was);
  return 1;
}

// ---- evaluate and update ----------------------------------------------------

namespace {

// The evaluate operation's entry and target.
OP_QUICK_TARGET evaluate_resolve(GCTX& ctx, int32_t detail) {
  OP_QUICK_TARGET c;
  const uint8_t* e = ctx.tree.cur.task ? ctx.tree.cur.task->entry(TT_OP_EVALUATES, detail - 1) : nullptr;
  if (!e) return c;
  c.found = true;
  c.expr = ent_word(e, 0);
  c.level = ent_word(e, 4);
  c.field = ent_word(e, 8);
  if (!c.field) return c;
  const OP_TARGET t = target_of(ctx, c.level, c.field);
  c.task = t.task;
  c.rt = t.rt;
  c.at = t.field;
  return c;
}

// The target kept in k when it stands: the tree's shape and the level
// epoch the ones it was resolved at (another current task or runtime task
// advances the level epoch: task_tree_select_level alone fills the
// current-task block), its field record still made, and (with_handler, an
// update's) the target's engine state and current handler index the same.
inline __attribute__((always_inline)) bool kept_stands(const GCTX& ctx, const OP_QUICK_KEPT& k, bool with_handler) {
  if (k.shape != ctx.tree.shape_epoch() || k.level != exp_level_epoch()) return false;
  const OP_QUICK_TARGET& c = k.target;
  if (!c.at) return true;
  if (!c.at->def || !c.at->value) return false;
  return !with_handler || (c.rt->loop_stack == c.ts && c.ts->handler == k.handler);
}

// The evaluate operation over its resolved entry, its expression by the
// slot's program where it has one (q and slot given). The target is the
// one found after the expression ran: the resolved one while k (given)
// still stands, else found now.
__attribute__((always_inline)) inline void evaluate_apply(RT& rt, const OP_QUICK_TARGET& c, OP_QUICK* q,
                                                          OP_QUICK_SLOT* slot, const OP_QUICK_KEPT* k) {
  if (!c.found) return;
  GCTX& ctx = *rt.context();
  uint8_t result = 0;
  int32_t is_null = 0;
  int32_t holds;
  bool ran_quick = false;
  if (q && op_quick_logical(*q, *slot, c.expr, &holds)) {
    result = static_cast<uint8_t>(holds);
    ran_quick = true;  // nothing ran that could move the target
  } else {
    int32_t length = 1;
    void* buffer = &result;
    ctx.evaluator.eval_expr(c.expr, 0, &length, &buffer, 'N', &is_null, 'B', nullptr);
    if (buffer && buffer != &result) result = *static_cast<uint8_t*>(buffer);
  }
  if (!c.field) return;
  FIELD_RT* at = k && (ran_quick || kept_stands(ctx, *k, false)) ? c.at : target_of(ctx, c.level, c.field).field;
  if (!at) return;
  FIELD_RT& f = *at;
  if (is_null) {
    rt.var_value_get(&f, value_size(f));
  } else {
    if (f.null_flag) *f.null_flag = 0;
    *static_cast<uint8_t*>(f.value) = result == 1 ? 1 : 0;
  }
  announce_at(rt, c.level, c.field);
}

bool is_main_program(const TASK_DEF* t) { return t && t->main_program(); }

const uint8_t* current_handler(const TASK_DEF* t, const OP_STATE& s) {
  return t && s.handler >= 0 ? t->entry(TT_HANDLERS, s.handler) : nullptr;
}

// The update operation's entry and target, with the target field's kind
// and link and the target's current handler.
OP_QUICK_TARGET update_resolve(GCTX& ctx, int32_t detail) {
  OP_QUICK_TARGET c;
  TASK_DEF* own = ctx.tree.cur.task;
  const uint8_t* e = own ? own->entry(TT_OP_UPDATES, detail - 1) : nullptr;
  if (!e || !ctx.tree.cur.rt) return c;
  c.found = true;
  c.level = ent_word(e, 0);
  c.field = ent_word(e, 4);
  c.expr = ent_word(e, 8);
  c.mode_letter = static_cast<char>(e[12]);
  c.mark = static_cast<char>(e[13]);
  const OP_TARGET t = target_of(ctx, c.level, c.field);
  if (!t.field) return c;
  c.task = t.task;
  c.rt = t.rt;
  c.at = t.field;
  c.ts = &state_of(*t.rt);
  const uint8_t* tf = t.task ? t.task->entry(TT_FIELDS, c.field - 1) : nullptr;
  c.real = tf && tf[TF_KIND_AT] == 'R';
  c.virtual_field = tf && tf[TF_KIND_AT] == 'V';
  c.link = tf ? ent_word(tf, TF_LINK_AT) : 0;
  if (const uint8_t* h = current_handler(t.task, *c.ts)) {
    c.handler_kind = h[HD_KIND_AT];
    c.handler_subkind = h[HD_SUBKIND_AT];
  }
  return c;
}

// One incremental step: P = P -/+ the expression over the old or new values.
void incremental(RT& rt, FIELD_RT& f, NUM_TYPE& place, int32_t expr, char mode, bool subtract) {
  GCTX& ctx = *rt.context();
  NUM_TYPE r{};
  int32_t length = static_cast<int32_t>(sizeof r);
  void* buffer = &r;
  int32_t is_null = 0;
  ctx.evaluator.eval_expr(expr, f.def->dec, &length, &buffer, mode, &is_null, 'N', nullptr);
  if (buffer && buffer != &r) std::memcpy(&r, buffer, sizeof r);
  if (is_null || (f.null_flag && *f.null_flag)) {
    rt.var_value_get(&f, value_size(f));
    return;
  }
  NUM_TYPE cur = place;
  if (subtract)
    ctx.evaluator.num().sub(place, cur, r);
  else
    ctx.evaluator.num().add(place, cur, r);
  if (f.null_flag) *f.null_flag = 0;
}

// The value of an update into a numeric field by the slot's program: the
// number written as the evaluator delivers it (eval_into_field: no field
// expression cache in use, the result a number, not null); false when not.
__attribute__((always_inline)) inline bool update_quick(OP_QUICK& q, OP_QUICK_SLOT& slot, int32_t expr, FIELD_RT& f) {
  if (q.expr_cache) return false;
  int32_t v;
  bool logical;
  if (type_class(f.def->attribute) != 'N' || !op_quick_value(q, slot, expr, &v, &logical) || logical) return false;
  exp_num_set_int(*static_cast<NUM_TYPE*>(f.value), v);
  if (f.null_flag) *f.null_flag = 0;
  return true;
}

// The update operation over its resolved entry and target, its expression
// by the slot's program where it has one (q and slot given). own: the
// target is of q's task (the range read its record once).
__attribute__((always_inline)) inline void update_apply(RT& rt, const OP_QUICK_TARGET& c, OP_QUICK* q,
                                                        OP_QUICK_SLOT* slot, bool own) {
  if (!c.at) return;
  GCTX& ctx = *rt.context();
  FIELD_RT& f = *c.at;
  RT_TASK& trt = *c.rt;
  OP_STATE& ts = *c.ts;
  const bool main_program = own ? q->main_program : is_main_program(c.task);
  if (c.real) {
    if (main_program) return;
    if (c.handler_kind == 'T') return;
    if (trt.mode == 'E' && !ctx.env.allow_update_in_query()) return;
  }
  if (c.real && trt.mode != 'C' && !f.def->modifiable &&
      !(c.link > 0 && task_view_link_creates(&trt, c.field))) {
    ctx.msgs.show(124, 1, nullptr, 0, 0, 0, 0);
    rt.exit_code_set(0, 0, EXIT_END_TASK);
    return;
  }
  if (c.mark == 'N') {
    ts.rec_modified = 1;
    f.flags = static_cast<uint8_t>(f.flags | 2);
  }
  const bool suffix = !main_program && c.handler_kind == 'R' && c.handler_subkind == 'S';
  if (c.level != 0 || (own ? q->kind == 'B' : c.task && c.task->kind() == 'B') || suffix) ts.rec_modified = 1;
  if (!c.virtual_field && (ts.rec_modified || suffix) && !op_record_verify(rt))
    return;
  if (c.mode_letter != 'I' || type_class(f.def->attribute) != 'N') {
    if (!(q && update_quick(*q, *slot, c.expr, f))) {
      EXP_VAR v = var_of(f);
      ctx.evaluator.eval_into_field(c.expr, 'N', v);
    }
  } else {
    const char m = ctx.tree.cur.rt->mode;
    NUM_TYPE& place = *static_cast<NUM_TYPE*>(f.value);
    if (m != 'C') incremental(rt, f, place, c.expr, 'O', true);
    if (m != 'D') incremental(rt, f, place, c.expr, 'N', false);
  }
  f.flags = static_cast<uint8_t>(f.flags | 1);
  announce_at(rt, c.level, c.field);
}

// Resolves the target into k and keeps it (kept: only a target of the
// decoded definition's own task, whose tables the plan copies).
template <class RESOLVE>
inline void kept_make(GCTX& ctx, OP_QUICK& q, OP_QUICK_KEPT& k, RESOLVE resolve) {
  k.target = resolve();
  k.shape = ctx.tree.shape_epoch();
  k.level = exp_level_epoch();
  k.own = ctx.tree.cur.task;
  k.own_rt = ctx.tree.cur.rt;
  const OP_QUICK_TARGET& c = k.target;
  k.handler = c.ts ? c.ts->handler : 0;
  k.kept = q.task && k.own == q.task && (!c.at || !c.ts || c.task == k.own);
}

// A target resolved anew into the slot: kept, or (not keepable) run once
// as resolved.
__attribute__((noinline)) bool evaluate_remake(RT& rt, int32_t detail, OP_QUICK& q, OP_QUICK_OP& slots) {
  OP_QUICK_KEPT& k = slots.kept;
  GCTX& ctx = q.ctx;
  kept_make(ctx, q, k, [&] { return evaluate_resolve(ctx, detail); });
  if (k.kept) return true;
  const OP_QUICK_TARGET c = k.target;
  k.shape = 0;
  evaluate_apply(rt, c, &q, &slots.expr, nullptr);
  return false;
}
__attribute__((noinline)) bool update_remake(RT& rt, int32_t detail, OP_QUICK& q, OP_QUICK_OP& slots) {
  OP_QUICK_KEPT& k = slots.kept;
  GCTX& ctx = q.ctx;
  kept_make(ctx, q, k, [&] { return update_resolve(ctx, detail); });
  if (k.kept) return true;
  const OP_QUICK_TARGET c = k.target;
  k.shape = 0;
  update_apply(rt, c, &q, &slots.expr, c.task == q.task);
  return false;
}

}  // namespace

void op_evaluate(RT& rt, int32_t detail) {
  const OP_QUICK_TARGET c = evaluate_resolve(*rt.context(), detail);
  evaluate_apply(rt, c, nullptr, nullptr, nullptr);
}
void op_evaluate_quick(RT& rt, int32_t detail, OP_QUICK& q, OP_QUICK_OP& slots) {
  OP_QUICK_KEPT& k = slots.kept;
  if ((!kept_stands(q.ctx, k, false) || !k.kept) && !evaluate_remake(rt, detail, q, slots)) return;
  evaluate_apply(rt, k.target, &q, &slots.expr, &k);
}

void op_update(RT& rt, int32_t detail) {
  const OP_QUICK_TARGET c = update_resolve(*rt.context(), detail);
  update_apply(rt, c, nullptr, nullptr, false);
}
void op_update_quick(RT& rt, int32_t detail, OP_QUICK& q, OP_QUICK_OP& slots) {
  OP_QUICK_KEPT& k = slots.kept;
  if ((!kept_stands(q.ctx, k, true) || !k.kept) && !update_remake(rt, detail, q, slots)) return;
  // A kept target is of the range's own task.
  update_apply(rt, k.target, &q, &slots.expr, true);
}

// ---- the dispatcher ---------------------------------------------------------

void op_dispatch(RT& rt, int32_t index, int32_t flow_check) {
  GCTX& ctx = *rt.context();
  OP_DEF op;
  if (!ctx.tree.cur.rt || !op_def_at(ctx.tree.cur.task, index, &op)) return;
  op_dispatch_op(rt, index, op, flow_check);
}

namespace {

// The kinds other than evaluate and update (kept out of line, so that the
// dispatch of those two stays lean).
__attribute__((noinline)) void dispatch_kind(RT& rt, int32_t index, const OP_DEF& op, TASK_DEF* task, RT_TASK* cur,
                                             OP_STATE& s) {
  GCTX& ctx = *rt.context();
  const int32_t d = op.detail;
  switch (op.kind) {
    case OP_MESSAGE: {
      if (op_message(rt, d, index)) break;
      RT_TASK* t = cur->invoker_rt ? cur->invoker_rt : cur;
      TASK_DEF* td = cur->invoker_rt ? cur->invoker_task : task;
      OP_STATE& ts = op_state(*t);
      if (ts.record_phase == 'M' || ts.level_letter == 'C') {
        ts.stop = 1;
      } else {
        uint8_t third = 'U';
        uint8_t tmode = 0;
        const uint8_t* h = td && ts.handler >= 0 ? td->entry(TT_HANDLERS, ts.handler) : nullptr;
        if (rt.trans_info(&tmode, nullptr, nullptr, nullptr) && h &&
            ((tmode == 'T' && h[HD_KIND_AT] == 'T' && h[HD_SUBKIND_AT] == 'S') ||
             (h[HD_KIND_AT] == 'R' && h[HD_SUBKIND_AT] == 'P')))
          third = 'A';
        rt.exit_code_set_mode(0, 0, EXIT_LEAVE_HANDLER, third);
      }
      if (s.record_phase == 'S' && task && task->kind() == 'O' && ts.level_letter != 'C') s.ending = 0;
      break;
    }
    case OP_CALL: {
      EVENT_CTX* ev = &ctx.events;
      bool posted = false;
      // A click held for this call goes first to the task it opens, whole
      // (its window, row and control words with it).
      if (s.click_event.code && s.click_detail == d && s.click_key) {
        ev->post_to_front();
        ev->event_post(s.click_event, static_cast<uint32_t>(s.click_key), false, 0);
        ev->post_to_end();
        posted = true;
      }
      op_call(rt, d);
      if (posted) {
        s.click_event.code = 0;
        ev->events_flush(static_cast<uint32_t>(s.click_key));
      }
      break;
    }
    case OP_EVALUATE: op_evaluate(rt, d); break;
    case OP_UPDATE: op_update(rt, d); break;
    case OP_WRITE:
      if (!g_print.write(rt, d, 1))
        rt.exit_code_set_mode(0, 0, EXIT_LEAVE_HANDLER, task && task->kind() == 'B' ? 'R' : 'U');
      break;
    case OP_READ:
      op_input_form(rt, d);
      break;
    case OP_TEXT_EDIT: op_text_edit(rt, d); break;
    case OP_COMMAND: op_command(rt, d); break;
    case OP_RAISE:
      op_raise_event(rt, d);
      break;
    default: break;  // kinds 0, 1, 3, 4, 5 and 6
  }
}

}  // namespace

void op_dispatch_op(RT& rt, int32_t index, const OP_DEF& op, int32_t flow_check) {
  GCTX& ctx = *rt.context();
  TASK_DEF* task = ctx.tree.cur.task;
  RT_TASK* cur = ctx.tree.cur.rt;
  if (!cur) return;
  if (flow_check) {
    const OP_STATE& s = state_of(*cur);
    if (!op_flow_match(rt, op, s.flow, s.handler)) return;
  }
  cur->current_op = index;
  if (op.kind == OP_EVALUATE)
    op_evaluate(rt, op.detail);
  else if (op.kind == OP_UPDATE)
    op_update(rt, op.detail);
  else
    dispatch_kind(rt, index, op, task, cur, state_of(*cur));
}

// ---- handler execution ------------------------------------------------------

namespace {

// Binds one argument's value to a parameter: equal type classes copy (an
// object through its block, any other value cut or blank-filled to the
// parameter's size); unequal classes keep the parameter's init value.
void bind_value(RT& rt, FIELD_RT& p, char src_attr, const void* src, int32_t src_size, uint8_t src_null) {
  p.flags = 0;
  if (src_null) {
    rt.var_value_get(&p, value_size(p));
    return;
  }
  if (p.null_flag) *p.null_flag = 0;
  const char pc = type_class(p.def->attribute), sc = type_class(src_attr);
  const int32_t room = value_size(p);
  if (pc != sc) return;
  const int32_t n = std::min(room, src_size);
  if (n > 0) std::memcpy(p.value, src, static_cast<std::size_t>(n));
  if (n < room)
    std::memset(static_cast<uint8_t*>(p.value) + n, pc == 'A' ? ' ' : 0, static_cast<std::size_t>(room - n));
}

// Makes an application the context's current one (the top of its
// application stack) for the life of the object, unless it already is; a
// full stack stays as it is.
class APP_CURRENT {
 public:
  APP_CURRENT(CTL_STACK& stack, int32_t app) : stack_(stack) {
    if (stack.top() == app || stack.depth() >= CTL_STACK::DEPTH) return;
    stack.push(app);
    pushed_ = true;
  }
  APP_CURRENT(const APP_CURRENT&) = delete;
  APP_CURRENT& operator=(const APP_CURRENT&) = delete;
  ~APP_CURRENT() {
    if (pushed_) stack_.pop();
  }

 private:
  CTL_STACK& stack_;
  bool pushed_ = false;
};

// Keeps the context's runtime event for the life of the object: what a
// handler's operations raise or search for does not move the search of
// the event that found the handler.
class EVENT_KEPT {
 public:
  explicit EVENT_KEPT(GCTX& ctx) : st_(dispatch_state(&ctx)) {
    if (st_) st_->event.save(snap_);
  }
  EVENT_KEPT(const EVENT_KEPT&) = delete;
  EVENT_KEPT& operator=(const EVENT_KEPT&) = delete;
  ~EVENT_KEPT() {
    if (st_) st_->event.load(snap_, 0);
  }

 private:
  DISPATCH_STATE* st_;
  RT_EVENT_SNAP snap_{};
};

// The mode actions, off while a nested handler runs.
constexpr uint16_t HANDLER_MODE_ACTIONS[] = {30, 31, 32, 122, 165, 123, 124, 125, 126, 160, 0};

// The action level of a handler's run, opened for the life of the object:
// in background mode the event context's own; with a user interface the
// screens open an empty window level, which waits for the screen layer.
class HANDLER_LEVEL {
 public:
  explicit HANDLER_LEVEL(EVENT_CTX& ev) : ev_(ev), open_(env_globals().background_mode != 0) {
    if (open_) ev_.level_push_background();
  }
  HANDLER_LEVEL(const HANDLER_LEVEL&) = delete;
  HANDLER_LEVEL& operator=(const HANDLER_LEVEL&) = delete;
  ~HANDLER_LEVEL() {
    if (open_) ev_.level_pop_background();
  }

 private:
  EVENT_CTX& ev_;
  bool open_;
};

// The 1-based level of a runtime task on the active chain, below or above
// the selected one (0: on none).
int32_t chain_level_of(const TASK_TREE& tree, const RT_TASK* rt) {
  if (!rt) return 0;
  for (int32_t k = tree.depth() - 1; k >= 0; --k)
    if (tree.rt_task_at(k) == rt) return k + 1;
  return 0;
}

}  // namespace

int32_t handler_exec(RT& rt, int32_t handler, int32_t level, int32_t app, int32_t argc, const HANDLER_ARG* args,
                     int32_t write_back, TASK_DEF* invoker_task, RT_TASK* invoker_rt, const EVENT_VALUES* values) {
  GCTX& ctx = *rt.context();
  TASK_TREE& tree = ctx.tree;
  const int32_t d0 = tree.selected_level();
  const bool moved = level > 0 && level != d0;
  if (moved) task_tree_select_level(tree, level);
  TASK_DEF* task = tree.cur.task;
  RT_TASK* t = tree.cur.rt;
  const uint8_t* h = task ? task->entry(TT_HANDLERS, handler) : nullptr;
  int32_t result = 1;
  if (!t || !h) {
    if (moved) task_tree_select_level(tree, d0);
    return result;
  }
  // The handler's task runs under its own application (a component's
  // handler under the component's), until the handler ends or fails.
  const APP_CURRENT own_app(ctx.ctl_stack(), t->app_index);
  const EVENT_KEPT kept_event(ctx);
  OP_STATE& s = op_state(*t);
  const int32_t first = ent_word(h, HD_OP_FIRST_AT), count = ent_word(h, HD_OP_COUNT_AT);
  const int32_t pfirst = ent_word(h, HD_PARAM_FIRST_AT), pcount = ent_word(h, HD_PARAM_COUNT_AT);
  const int32_t given = values ? values->count : argc;
  const int32_t bound = std::max(0, std::min(pcount, given));
  // A nested run leaves the mode actions off while it runs; they and
  // action 125 are set again after it.
  const bool nested = d0 > 1;
  const int was_125 = count > 0 ? ctx.events.action_enabled(125) : 0;
  if (count > 0) {
    if (nested) ctx.events.actions_disable(HANDLER_MODE_ACTIONS);
    const HANDLER_LEVEL action_level(ctx.events);
    // Parameters: each from its argument, in order. The arguments name
    // expressions and variables of the invoking task, which may lie below
    // the handler's task as well as above it.
    const int32_t here = tree.selected_level();
    const int32_t inv = chain_level_of(tree, invoker_rt);
    int32_t offset = 0;
    for (int32_t i = 0; i < bound; ++i) {
      const int32_t pf = pfirst + 1 + i;
      if (pf < 1 || pf > t->field_count || !t->fields) break;
      FIELD_RT& p = t->fields[pf];
      if (!p.def || !p.value) continue;
      if (values) {
        const int32_t size = values->sizes ? values->sizes[i] : 0;
        const uint8_t nul = values->flags ? values->flags[i] : 0;
        const char a = values->types ? values->types[i] : 'A';
        if (values->data && offset + size <= values->data_size)
          bind_value(rt, p, a, values->data + offset, size, nul);
        offset += size;
        continue;
      }
      const HANDLER_ARG& a = args[i];
      if (a.expr) {
        // Evaluated in the invoking task, whose expression it names.
        EXP_VAR v = var_of(p);
        p.flags = 0;
        const bool away = inv > 0 && inv != here;
        if (away) task_tree_select_level(tree, inv);
        ctx.evaluator.eval_into_field(a.expr, 'N', v);
        if (away) task_tree_select_level(tree, here);
        continue;
      }
      // The source lies a.level levels above the invoking task.
      RT_TASK* src_rt = invoker_rt;
      if (a.level > 0 && invoker_rt) src_rt = inv - a.level >= 1 ? tree.rt_task_at(inv - a.level - 1) : nullptr;
      if (!src_rt || a.field < 1 || a.field > src_rt->field_count || !src_rt->fields) continue;
      FIELD_RT& src = src_rt->fields[a.field];
      if (!src.def || !src.value) continue;
      bind_value(rt, p, src.def->attribute, src.value, value_size(src), src.null_flag ? *src.null_flag : 0);
    }
    const int32_t old_handler = s.handler;
    s.handler = handler;
    TASK_DEF* old_it = t->invoker_task;
    RT_TASK* old_ir = t->invoker_rt;
    t->invoker_task = invoker_task;
    t->invoker_rt = invoker_rt;
    const char old_flow = s.flow, old_dir = s.revert_dir;
    if (invoker_rt) s.flow = op_state(*invoker_rt).flow;
    s.stop = 0;
    s.revert_origin = 0;
    s.chain_skip = 0;
    s.revert_dir = 'F';
    std::string trace;
    if (flwmtr_active()) {
      trace = handler_trace_text(&ctx, task, handler, app);
      flwmtr_event(nullptr, flwmtr_word(20, FLWMTR_START), trace.data());
    }
    const int32_t old_in_loop = s.in_loop;
    s.in_loop = 0;
    ops_run(rt, first, first + count - 1);
    s.in_loop = old_in_loop;
    if (!trace.empty()) flwmtr_event(nullptr, flwmtr_word(20, FLWMTR_END), trace.data());
    t->invoker_task = old_it;
    t->invoker_rt = old_ir;
    s.flow = old_flow;
    s.revert_dir = old_dir;
    s.handler = old_handler;
    if (write_back && args && inv > 0) {
      // Changed parameters go back into their argument variables, stored
      // from the invoking task under its application.
      task_tree_select_level(tree, inv);
      const APP_CURRENT invoker_app(ctx.ctl_stack(), invoker_rt->app_index);
      for (int32_t i = 0; i < bound; ++i) {
        const int32_t pf = pfirst + 1 + i;
        if (pf < 1 || pf > t->field_count) break;
        FIELD_RT& p = t->fields[pf];
        if (!(p.flags & 1) || args[i].expr || !p.def) continue;
        op_var_store(rt, args[i].level, args[i].field, p.value, value_size(p), p.null_flag ? *p.null_flag : 0,
                     (p.flags & 2) != 0);
      }
      task_tree_select_level(tree, here);
    }
  }
  TASK_DEF* old_it = t->invoker_task;
  RT_TASK* old_ir = t->invoker_rt;
  t->invoker_task = invoker_task;
  t->invoker_rt = invoker_rt;
  const int32_t keep_loop = s.in_loop;
  s.in_loop = 0;
  result = ctx.evaluator.eval_yes_no(ent_word(h, HD_PROPAGATE_AT)) ? 1 : 0;
  s.in_loop = keep_loop;
  t->invoker_task = old_it;
  t->invoker_rt = old_ir;
  if (moved) task_tree_select_level(tree, d0);
  if (count > 0) {
    if (nested && tree.cur.rt && tree.cur.rt->field_count > 0) mode_actions_refresh(&ctx, tree);
    if (was_125) ctx.events.action_enable(125, true);
  }
  if (s.stop) result = 0;
  return result;
}

namespace {

// The handler's index in the task's handler table; -1 when it is no entry
// of it.
int32_t handler_index_in(const TASK_DEF* task, const HANDLER_DEF* handler) {
  if (!task) return -1;
  const std::vector<uint8_t>& tab = task->tab[TT_HANDLERS];
  const auto* p = reinterpret_cast<const uint8_t*>(handler);
  if (tab.empty() || p < tab.data() || p >= tab.data() + tab.size()) return -1;
  return static_cast<int32_t>((p - tab.data()) / task_tab_desc(TT_HANDLERS).size);
}

int32_t handler_def_run(GCTX* ctx, const HANDLER_DEF* handler, int32_t level, int32_t app, int32_t argc,
                        const HANDLER_ARG* args, int32_t write_back, TASK_DEF* invoker_task, RT_TASK* invoker_rt,
                        const EVENT_VALUES* values) {
  if (!ctx || !handler) return 1;
  TASK_TREE& tree = ctx->tree;
  if (app > 0) {
    // A component's handler runs in its main program where that runs on
    // the chain; the handler may come from the running definition or from
    // the root's (the same program).
    if (const int32_t main = app_main_level(tree, app)) {
      int32_t index = handler_index_in(tree.task_at(main - 1), handler);
      if (index < 0) index = handler_index_in(tree.app_root_task(app), handler);
      if (index < 0) return 1;
      return handler_exec(ctx->rt, index, main, app, argc, args, write_back, invoker_task, invoker_rt, values);
    }
  }
  TASK_DEF* owner = app > 0 ? tree.app_root_task(app) : level > 0 ? tree.task_at(level - 1) : tree.cur.task;
  if (!owner || (app > 0 && !tree.app_root_rt(app))) return 1;
  const int32_t index = handler_index_in(owner, handler);
  if (index < 0) return 1;
  if (app <= 0)
    return handler_exec(ctx->rt, index, level, 0, argc, args, write_back, invoker_task, invoker_rt, values);
  // Otherwise the component's root task runs on top, on a level pushed for
  // the run.
  const int32_t d0 = tree.selected_level();
  const TASK_LINK* before = tree.current();
  tree.push_app_root(app, false);
  if (tree.current() == before) return 1;  // the chain is full: nothing was pushed
  task_tree_select_top(tree);
  const int32_t result =
      handler_exec(ctx->rt, index, 0, app, argc, args, write_back, invoker_task, invoker_rt, values);
  tree.pop(false);
  task_tree_select_level(tree, d0);
  return result;
}

}  // namespace

int32_t handler_def_exec(GCTX* ctx, const HANDLER_DEF* handler, int32_t level, int32_t app, TASK_DEF* invoker_task,
                         RT_TASK* invoker_rt, const EVENT_VALUES* values) {
  return handler_def_run(ctx, handler, level, app, 0, nullptr, 0, invoker_task, invoker_rt, values);
}

int32_t handler_def_exec(GCTX* ctx, const HANDLER_DEF* handler, int32_t level, int32_t app, int32_t argc,
                         const HANDLER_ARG* args, int32_t write_back, TASK_DEF* invoker_task, RT_TASK* invoker_rt) {
  return handler_def_run(ctx, handler, level, app, argc, args, write_back, invoker_task, invoker_rt, nullptr);
}
