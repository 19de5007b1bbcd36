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
#include "rt/run/gctx.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_chain.h"
#include "rt/task/task_tree.h"

namespace {

TASK_TREE* tree_of(EXP_CTX& ctx) { return ctx.owner ? &ctx.owner->tree : nullptr; }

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
// only with an advance of it (task_tree.cpp, rt_task.h).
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

