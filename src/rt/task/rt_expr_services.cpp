#include "rt/task/rt_expr_services.h"

#include <algorithm>

#include "expr/exp_services.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_chain.h"
#include "rt/task/task_services.h"
#include "rt/task/task_tree.h"

namespace {

TASK_TREE* tree_of(EXP_CTX& ctx) {
  const TASK_SERVICES& s = task_services();
  return s.task_tree && ctx.owner ? s.task_tree(ctx.owner) : nullptr;
}

bool is_app_task(const TASK_DEF* task) {
  const TASK_SERVICES& s = task_services();
  return task && s.task_is_app && s.task_is_app(task);
}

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

bool handler_task(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt) {
  const TASK_SERVICES& s = task_services();
  return s.handler_task && ctx.owner && s.handler_task(ctx.owner, task, rt) && *task;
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

int32_t var_count(EXP_CTX&, TASK_DEF* task) {
  const TASK_SERVICES& s = task_services();
  return task && s.field_count ? s.field_count(task) : 0;
}

bool var_read(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
              EXP_VAR* out) {
  const TASK_SERVICES& s = task_services();
  return s.var_read && s.var_read(ctx.owner, task, rt, index, letter, record_flag, out);
}

// The runtime's record of the variable, its value put into the cell.
bool var_cell(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t index, char letter, int record_flag,
              EXP_CELL* cell, EXP_VAR* out) {
  const auto read = task_services().var_read;
  *out = EXP_VAR{};
  if (!read || !read(ctx.owner, task, rt, index, letter, record_flag, out)) return false;
  exp_var_cell_fill(*cell, *out);
  return true;
}

void var_records(EXP_CTX& ctx, TASK_DEF* task, RT_TASK* rt, int32_t position, void** field, void** value) {
  const TASK_SERVICES& s = task_services();
  if (s.var_records) s.var_records(ctx.owner, task, rt, position, field, value);
}

int32_t chain_pos_of(EXP_CTX& ctx, int32_t level, int32_t index, int force) {
  int32_t number = 0;
  task_chain_pos_of(ctx, &number, level, index, force);
  return number;
}

bool expr_table(EXP_CTX& ctx, EXP_ENTRY** entries, int32_t* count, const uint8_t** pool, int32_t* pool_length) {
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  const TASK_SERVICES& s = task_services();
  return current_task(ctx, &task, &rt) && s.expr_table && s.expr_table(task, entries, count, pool, pool_length);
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

}  // namespace

void rt_expr_services_fill(EXPR_SERVICES& s) {
  s.task_path_collect = collect;
  s.task_at_level = task_at_level;
  s.task_var_count = var_count;
  s.var_read = var_read;
  s.var_cell = var_cell;
  s.chain_pos_of = chain_pos_of;
  s.locate_field = task_list_locate_field;
  s.var_records = var_records;
  s.expr_table = expr_table;
  s.current_task = current_task;
  s.generation_start = generation_start;
  s.generation_parent = generation_parent;
}

void rt_expr_services_install() {
  EXPR_SERVICES s = expr_services();
  rt_expr_services_fill(s);
  expr_services_set(s);
}
