#include "rt/task/rt_expr_services.h"

#include <algorithm>
#include <cstring>

#include "base/core/blob.h"
#include "expr/exp_field_view.h"
#include "expr/exp_services.h"
#include "props/field/fld_def.h"
#include "repository/task/task_def.h"
#include "settings/config_text.h"
#include "settings/env_context.h"
#include "settings/env_record.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_chain.h"
#include "rt/task/task_services.h"
#include "rt/task/task_tree.h"

namespace {

TASK_TREE* tree_of(EXP_CTX& ctx) { return ctx.owner ? task_services().task_tree(ctx.owner) : nullptr; }

bool is_app_task(const TASK_DEF* task) { return task && task->main_program(); }

int32_t collect(EXP_CTX& ctx, TASK_DEF** tasks, RT_TASK** rts, int32_t room) {
  TASK_TREE* tree = tree_of(ctx);
  if (!tree || room <= 0) return 0;
  TASK_DEF* t[TASK_PATH_ROOM];
  RT_TASK* r[TASK_PATH_ROOM];
  int32_t n = 0;
  task_path_collect(*tree, t, r, &n);
  n = std::min(n, room);
  std::copy(t, t + n, tasks);
  std::copy(r, r + n, rts);
  return n;
}

bool current_task(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt) {
  TASK_TREE* tree = tree_of(ctx);
  if (!tree || !tree->cur.task) return false;
  *task = tree->cur.task;
  *rt = tree->cur.rt;
  return true;
}

// The task of the variable the running handler is attached to, as the
// current runtime task keeps it, with the runtime record of the level that
// runs it (null when no level of the chain does).
bool handler_task(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt) {
  TASK_TREE* tree = tree_of(ctx);
  const RT_TASK* cur = tree ? tree->cur.rt : nullptr;
  if (!cur || !cur->handler_task) return false;
  *task = cur->handler_task;
  *rt = nullptr;
  for (int32_t i = tree->depth() - 1; i >= 0; --i)
    if (tree->task_at(i) == cur->handler_task) {
      *rt = tree->rt_task_at(i);
      break;
    }
  return true;
}

// A level other than the current task's (kept out of line so that the
// current task's lookup saves no registers).
__attribute__((noinline)) bool task_at_outer_level(EXP_CTX& ctx, int32_t level, TASK_DEF** task, RT_TASK** rt) {
  if (level == EXP_HANDLER_VAR && handler_task(ctx, task, rt)) return true;
  TASK_TREE* tree = tree_of(ctx);
  if (!tree) return false;
  // Levels beyond the root name the current application's root task.
  int32_t index = tree->relative_index(level);
  if (level != TASK_LEVEL_MAIN && index < 0) index = -1;
  const TASK_NODE* node = tree->node_at(index);
  if (!node || !node->task) return false;
  *task = node->task;
  *rt = node->rt_task;
  return true;
}

bool task_at_level(EXP_CTX& ctx, int32_t level, TASK_DEF** task, RT_TASK** rt) {
  return level == 0 ? current_task(ctx, task, rt) : task_at_outer_level(ctx, level, task, rt);
}

// The count of a task that is not the current one (or has no field
// records): that of the runtime record of the first level holding it, else
// the definition's.
__attribute__((noinline)) int32_t var_count_other(const TASK_TREE* tree, const TASK_DEF* task) {
  if (!task) return 0;
  const RT_TASK* rt = nullptr;
  for (int32_t i = 0; tree && i < tree->depth() && !rt; ++i) {
    const TASK_NODE* node = tree->level_node(i);
    if (node && node->task == task && node->rt_task && node->rt_task->fields) rt = node->rt_task;
  }
  return task_field_count(task, rt);
}

int32_t var_count(EXP_CTX& ctx, TASK_DEF* task) {
  const TASK_TREE* tree = tree_of(ctx);
  const RT_TASK* rt = tree ? tree->cur.rt : nullptr;
  if (rt && rt->fields && tree->cur.task == task && task) return rt->field_count;
  return var_count_other(tree, task);
}

// The runtime task's field records as the evaluator reads them, when it
// has them for every variable of the count given (the evaluator bounds its
// reads by that count; an outer level's count may be another instance's).
inline void records_of(const RT_TASK* rt, EXP_LEVEL_TASK* out) {
  const bool has = rt && rt->fields && out->count <= rt->field_count;
  out->views = has ? static_cast<const EXP_FIELD_VIEW*>(rt->fields) : nullptr;
  out->view_stride = static_cast<int32_t>(sizeof(FIELD_RT));
}

// The answer for a level: its task, runtime task and count, its records
// where they cover the count, and the level epoch it holds for (0: not to
// be kept beyond the run).
inline bool level_answer(EXP_LEVEL_TASK* out, TASK_DEF* task, RT_TASK* rt, int32_t count, uint64_t epoch) {
  out->task = task;
  out->rt = rt;
  out->count = count;
  records_of(rt, out);
  out->epoch = epoch;
  return true;
}

// A level other than the current task's, with its count.
__attribute__((noinline)) bool task_level_outer(EXP_CTX& ctx, int32_t level, EXP_LEVEL_TASK* out) {
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  if (!task_at_outer_level(ctx, level, &task, &rt) || !task) return false;
  return level_answer(out, task, rt, var_count(ctx, task), 0);
}

// task_at_level and var_count in one: the current task's tree is looked up
// once. The current task with field records is answered with the level
// epoch: the tree's current task, its records and the tree itself change
// only with an advance of it (task_tree.cpp, rt_task.h, task_services_set).
// Without records its count is the definition's, which the epoch does not
// follow: not to be kept.
bool task_level(EXP_CTX& ctx, int32_t level, EXP_LEVEL_TASK* out) {
  if (level != 0) return task_level_outer(ctx, level, out);
  TASK_TREE* tree = tree_of(ctx);
  if (!tree || !tree->cur.task) return false;
  TASK_DEF* const task = tree->cur.task;
  RT_TASK* const rt = tree->cur.rt;
  if (!rt || !rt->fields) return level_answer(out, task, rt, var_count_other(tree, task), 0);
  return level_answer(out, task, rt, rt->field_count, exp_level_epoch());
}

// The null flag of a variable as the evaluator reads it (an object
// reference is never null), its buffer first given its default when it is
// null and its control's value when it is of value kind 2 and shown on the
// task's screen. Out of line: most reads need none of this.
__attribute__((noinline)) uint8_t field_prepare(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t n,
                                                FIELD_RT& f) {
  const FLD_DEF& d = *f.def;
  uint8_t null = *f.null_flag ? 1 : 0;
  if (null && exp_type_class(d.attribute) == 'O' && static_cast<const BLOB_TYPE*>(f.value)->kind != BLOB_KIND_DATA)
    null = 0;
  const TASK_SERVICES& s = task_services();
  if (null) s.var_value_get(ctx.owner, task, n, &f, fld_def_value_size(&d));
  const TASK_SCREENS_SERVICES& screens = task_screens_services();
  if (d.field_style == 2 && f.display_item > 0 && rt->form && screens.ctrl_value_get)
    screens.ctrl_value_get(ctx.owner, task, rt, &f);
  return null;
}

// The field record of variable n, or null when there is none: a letter
// other than N, or a task without field records, reads through the
// services (*upcall set); an index outside the records, or a record
// without a definition, reads nothing.
__attribute__((always_inline)) inline FIELD_RT* field_of(RT_TASK* rt, int32_t n, char letter, bool* upcall) {
  if (letter != 'N' || !rt || !rt->fields) {
    *upcall = true;
    return nullptr;
  }
  *upcall = false;
  if (static_cast<uint32_t>(n) - 1u >= static_cast<uint32_t>(rt->field_count)) return nullptr;
  FIELD_RT* f = &rt->fields[n];
  return f->def ? f : nullptr;  // a record without its definition reads nothing
}


// Whether a control of the task's form shows the field and is a rich edit
// control.
bool shown_rich_edit(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, const FIELD_RT& f) {
  const auto ask = task_window_services().ctrl_is_rich_edit;
  return f.display_item > 0 && rt->form && ask && ask(ctx.owner, task, rt, &f);
}

// A variable's record filled from its field record.
__attribute__((noinline)) bool field_var(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, const FIELD_RT& f, uint8_t null,
                                         EXP_VAR* out) {
  const FLD_DEF* d = f.def;
  const bool object = exp_type_class(d->attribute) == 'O';
  out->attr = d->attribute;
  out->is_null = null;
  out->value_kind = static_cast<uint8_t>(d->field_style);
  out->rich_edit = object && shown_rich_edit(ctx, task, rt, f) ? 1 : 0;
  out->length = object ? EXP_BLOB_LEN : fld_def_value_size(d);
  out->decimals = d->dec;
  out->field_style = d->field_style;
  out->value = f.value;
  out->null_flag = f.null_flag;
  out->field = f.def;
  out->record = const_cast<FIELD_RT*>(&f);
  return true;
}

// The value of a field record put into a fresh cell as var_cell puts it:
// numbers, texts and logicals; any other attribute fills the variable's
// record instead.
__attribute__((always_inline)) inline bool field_cell(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, const FIELD_RT& f,
                                                     uint8_t null, EXP_CELL& c, EXP_VAR* out) {
  if (!exp_field_value_cell(f, c)) return field_var(ctx, task, rt, f, null, out);
  c.is_null = null;
  return true;
}

bool var_read(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
              EXP_VAR* out) {
  bool upcall;
  FIELD_RT* f = field_of(rt, index, letter, &upcall);
  if (f) {
    field_var(ctx, task, rt, *f, exp_field_needs_prepare(*f) ? field_prepare(ctx, task, rt, index, *f) : 0, out);
    return true;
  }
  return upcall && task_services().var_read(ctx.owner, task, rt, index, letter, record_flag, out);
}

// The read through the services, its record put into the cell.
__attribute__((noinline)) bool var_cell_upcall(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index,
                                               char letter, int record_flag, EXP_CELL* cell, EXP_VAR* out) {
  *out = EXP_VAR{};
  if (!task_services().var_read(ctx.owner, task, rt, index, letter, record_flag, out)) return false;
  exp_var_cell_fill(*cell, *out);
  return true;
}

// var_cell of a variable that needs field_prepare.
__attribute__((noinline)) bool var_cell_prepared(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index,
                                                 FIELD_RT& f, EXP_CELL* cell, EXP_VAR* out) {
  return field_cell(ctx, task, rt, f, field_prepare(ctx, task, rt, index, f), *cell, out);
}

// The variable's value put into the cell: straight from its field record
// (an object's record filled instead), else through the services.
bool var_cell(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
              EXP_CELL* cell, EXP_VAR* out) {
  bool upcall;
  FIELD_RT* f = field_of(rt, index, letter, &upcall);
  if (!f) return upcall && var_cell_upcall(ctx, task, rt, index, letter, record_flag, cell, out);
  if (__builtin_expect(exp_field_needs_prepare(*f), 0))
    return var_cell_prepared(ctx, task, rt, index, *f, cell, out);
  return field_cell(ctx, task, rt, *f, 0, *cell, out);
}

// var_cell's common case: a number, alpha or logical variable of a task
// with field records that is not null and needs no preparation.
bool var_cell_plain(RT_TASK* rt, int32_t index, EXP_CELL* cell) {
  bool upcall;
  const FIELD_RT* f = field_of(rt, index, 'N', &upcall);
  return f && exp_field_plain_cell(*f, *cell);
}

// The variable's field entry in its definition and its field record in
// the runtime task (null where it has none).
void var_records(EXP_CTX&, TASK_DEF* task, RT_TASK* rt, int32_t position, void** field, void** value) {
  if (field) *field = task ? task->entry(TT_FIELDS, position - 1) : nullptr;
  if (value)
    *value = rt && rt->fields && position >= 1 && position <= rt->field_count ? &rt->fields[position] : nullptr;
}

int32_t chain_pos_of(EXP_CTX& ctx, int32_t level, int32_t index, int force) {
  int32_t number = 0;
  task_chain_pos_of(ctx, &number, level, index, force);
  return number;
}

bool expr_table(EXP_CTX& ctx, EXP_ENTRY** entries, int32_t* count, const uint8_t** pool, int32_t* pool_length) {
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  if (!current_task(ctx, &task, &rt)) return false;
  std::vector<uint8_t>& e = task->tab[TT_EXPRS];
  const std::vector<uint8_t>& p = task->tab[TT_CODE_POOL];
  *entries = e.empty() ? nullptr : reinterpret_cast<EXP_ENTRY*>(e.data());
  *count = static_cast<int32_t>(e.size() / sizeof(EXP_ENTRY));
  *pool = p.data();
  *pool_length = static_cast<int32_t>(p.size());
  return true;
}

bool generation_start(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt) {
  return handler_task(ctx, task, rt) || current_task(ctx, task, rt);
}

// The parent through the parent runtime id; the main program of a
// component application is not counted.
bool generation_parent(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt, bool* counted) {
  TASK_TREE* tree = tree_of(ctx);
  if (!tree || !*rt || (*rt)->parent_id == 0) return false;
  TASK_NODE* node = tree->node_by_id((*rt)->parent_id);
  if (!node) node = tree->app_root_node_by_id((*rt)->parent_id);
  if (!node || !node->task) return false;
  *task = node->task;
  *rt = node->rt_task;
  *counted = !(is_app_task(node->task) && node->rt_task && node->rt_task->app_index != 0);
  return true;
}

// The context's "EnableExpressionCache" (null: the calling thread's
// environment record).
bool cache_on(GCTX* ctx) {
  const ENV_RECORD* env = config_env(ctx);
  return env && env->k.enable_expression_cache != 0;
}

// An evaluator runs on its context's thread, whose environment record is
// the context's.
bool cache_enabled(EXP_CTX&) {
  const ENV_RECORD* env = env_current();
  if (!env) env = config_env(nullptr);
  return env && env->k.enable_expression_cache != 0;
}

// Entry n of the runtime task's cache; null without entries (the task
// started with the cache off) or outside them.
EXP_CACHE_ENTRY* cache_entry(EXP_CTX&, TASK_DEF*, RT_TASK* rt, int32_t n) {
  return rt ? rt->expr_cache.entry(n) : nullptr;
}

}  // namespace

bool rt_var_read(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
                 EXP_VAR* out) {
  return var_read(ctx, task, rt, index, letter, record_flag, out);
}

bool rt_task_level(EXP_CTX& ctx, int32_t level, EXP_LEVEL_TASK* out) { return task_level(ctx, level, out); }

bool rt_expr_cache_enabled(EXP_CTX& ctx) { return cache_enabled(ctx); }

bool rt_expr_table(EXP_CTX& ctx, EXP_ENTRY** entries, int32_t* count, const uint8_t** pool, int32_t* pool_length) {
  return expr_table(ctx, entries, count, pool, pool_length);
}

void rt_expr_services_fill(EXPR_SERVICES& s) {
  s.task_path_collect = collect;
  s.task_at_level = task_at_level;
  s.task_var_count = var_count;
  s.task_level = task_level;
  s.var_read = var_read;
  s.var_cell = var_cell;
  s.var_cell_plain = var_cell_plain;
  s.chain_pos_of = chain_pos_of;
  s.locate_field = task_list_locate_field;
  s.var_records = var_records;
  s.expr_table = expr_table;
  s.current_task = current_task;
  s.generation_start = generation_start;
  s.generation_parent = generation_parent;
  s.cache_enabled = cache_enabled;
  s.cache_entry = cache_entry;
}

void rt_expr_cache_start(GCTX* ctx, const TASK_DEF* def, RT_TASK& rt) {
  if (!ctx || !cache_on(ctx) || !def) {
    rt.expr_cache.release();
    return;
  }
  const int32_t count = def->count(TT_EXPRS);
  const uint8_t* first = count > 0 ? def->entry(TT_EXPRS, 0) : nullptr;
  rt.expr_cache.start(reinterpret_cast<const EXP_ENTRY*>(first), first ? count : 0);
}

