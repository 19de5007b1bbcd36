/*
 * Builds the path of tasks from the outermost caller to the current one and numbers their fields
 * as one run across it. The collector walks the tree by moving its selection upward and puts the
 * selection back afterwards. The two number conversions read the evaluator's path cache instead
 * and take field counts by the same rule, so for ordinary numbers one reverses the other while the
 * path is unchanged. The searches inside a single task look only at its definition.
 */
#include "rt/task/task_chain.h"

#include <algorithm>

#include "expr/exp_ctx.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

namespace {

constexpr int32_t WALK_MAX = 305;

int32_t field_count(const TASK_DEF* task) { return task ? task->count(TT_FIELDS) : 0; }

bool is_app_task(const TASK_DEF* task) { return task && task->main_program(); }

TASK_TREE* tree_of(EXP_CTX& ctx) { return ctx.owner ? &ctx.owner->tree : nullptr; }

}  // namespace

int32_t task_field_count(const TASK_DEF* task, const RT_TASK* rt) {
  return rt && rt->fields ? rt->field_count : field_count(task);
}

void task_path_collect(TASK_TREE& tree, TASK_DEF** tasks, RT_TASK** rts, int32_t* count) {
  // Entries are appended from the back of the arrays, innermost first.
  TASK_DEF* back_tasks[TASK_PATH_ROOM];
  RT_TASK* back_rts[TASK_PATH_ROOM];
  int32_t n = 0;
  // The first entry goes to index 306, the next to 305, so the innermost task ends up last. There
  // is no bounds check here: the limit of 305 on the walk is what leaves room for the entry
  // appended after it.
  const auto append = [&](TASK_DEF* t, RT_TASK* r) {
    back_tasks[TASK_PATH_ROOM - 1 - n] = t;
    back_rts[TASK_PATH_ROOM - 1 - n] = r;
    ++n;
  };

  const int32_t selected = tree.selected_level();
  RT_TASK* deepest = tree.rt_task_at(tree.depth() - 1);
  const RT_TASK* start = tree.cur.rt;
  const int32_t current_id = start ? start->rt_id : 0;
  TASK_DEF* current_task = tree.cur.task;
  const bool app_mode = is_app_task(current_task) && start && start->app_index != 0;
  const int32_t app = app_mode ? start->app_index : 0;

  // With a transaction owner the walk starts at that owner, not at the current task; if the owner
  // cannot be selected, the task one level up is tried.
  if (start && start->trans_owner) {
    if (!tree.select_by_id(start->trans_owner->rt_id, true)) {
      if (const RT_TASK* above = tree.rt_task_at(tree.selected_level() - 2)) tree.select_by_id(above->rt_id, true);
    }
    task_tree_select_top(tree);
  }

  while (tree.selected_level() >= 2) {
    if (n >= WALK_MAX) break;
    RT_TASK* appended = tree.cur.rt;
    append(tree.cur.task, appended);
    bool moved = appended && tree.select_by_id(appended->parent_id, true);
    if (!moved) {
      // Levels count from 1 and rt_task_at from 0, so at level 4 the task directly above is index
      // 2.
      const RT_TASK* above = tree.rt_task_at(tree.selected_level() - 2);
      if (!above) {
        --n;  // the entry just appended is forgotten
        break;
      }
      tree.select_by_id(above->rt_id, true);
    }
    task_tree_select_top(tree);
    // Crossing into another application adds the root of the one being left. In final order, a
    // task of application 2 called from application 1 reads: caller, root of 2, task.
    if (appended && tree.cur.rt && appended->app_index != tree.cur.rt->app_index) {
      if (n >= WALK_MAX) break;
      append(tree.app_root_task(appended->app_index), tree.app_root_rt(appended->app_index));
    }
    if (!tree.cur.rt || tree.cur.rt->parent_id == 0) break;
  }
  append(tree.cur.task, tree.cur.rt);

  if (deepest) {
    tree.select_by_id(deepest->rt_id, true);
    task_tree_select_level(tree, selected);
  } else {
    tree.select_by_id(current_id, true);
    task_tree_select_top(tree);
  }

  // With n = 3 the filled entries are 304 to 306, copied to 0 to 2.
  const int32_t first = TASK_PATH_ROOM - n;
  for (int32_t i = 0; i < n; ++i) {
    tasks[i] = back_tasks[first + i];
    rts[i] = back_rts[first + i];
  }
  // A walk that began at an owner can miss the current main program; its application's root then
  // goes in last, as the innermost entry.
  if (app_mode) {
    bool present = false;
    for (int32_t i = 0; i < n && !present; ++i) present = rts[i] && rts[i]->rt_id == current_id;
    if (!present && n < TASK_PATH_ROOM) {
      tasks[n] = tree.app_root_task(app);
      rts[n] = tree.app_root_rt(app);
      ++n;
    }
  }
  *count = n;
}

int32_t task_fld_pos_by_isn(const TASK_DEF* task, int32_t id) {
  if (id == 0) return 0;
  const int32_t n = field_count(task);
  for (int32_t i = 1; i <= n; ++i)
    if (ent_word(task->entry(TT_FIELDS, i - 1), TF_ID_AT) == id) return i;
  return 0;
}

int32_t task_item_pos_by_key(int32_t key, const TASK_DEF* task) {
  if (!task) return 0;
  // The items are the operation entries: the key is the detail index
  // (word 4), the type the kind byte (16); type 1 is a field operation.
  const int32_t n = task->count(TT_OPS);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* e = task->entry(TT_OPS, i);
    if (e[16] == 1 && ent_word(e, 4) == key) return i + 1;
  }
  return 0;
}

void task_list_locate_field(EXP_CTX& ctx, TASK_DEF** task, RT_TASK** rt, int32_t* position, int32_t n,
                            int force) {
  *position = 0;
  if (n == 0) return;
  // Without a transaction owner this number falls through and is searched for like an ordinary
  // one.
  if (n == EXP_HANDLER_VAR && ctx.this_index != 0) {
    TASK_TREE* tree = tree_of(ctx);
    const RT_TASK* current = tree ? tree->cur.rt : nullptr;
    if (current && current->trans_owner) {
      *task = current->trans_owner_task;
      *rt = current->trans_owner;
      *position = ctx.this_index;
      return;
    }
  }
  const int32_t count = ctx.path_cache.count(force);
  TASK_DEF** tasks = ctx.path_cache.task_defs;
  RT_TASK** rts = ctx.path_cache.rt_task_list;
  // With 5, 4 and 6 fields, number 12 becomes 7, then 3, and lands on position 3 of the third
  // task. On a miss *task has still been overwritten, so callers must test the position.
  for (int32_t i = 0; i < count; ++i) {
    *task = tasks[i];
    const int32_t fields = task_field_count(tasks[i], rts[i]);
    if (n <= fields) {
      *rt = rts[i];
      *position = n;
      return;
    }
    n -= fields;
  }
}

void task_chain_pos_of(EXP_CTX& ctx, int32_t* number, int32_t relative, int32_t p, int force) {
  *number = 0;
  if (p == 0) return;
  TASK_TREE* tree = tree_of(ctx);
  if (!tree) return;
  const RT_TASK* target = tree->rt_task_at(tree->relative_index(relative));
  if (!target) return;
  const int32_t count = ctx.path_cache.count(force);
  // Adds up the fields of the tasks ahead of the target: after tasks with 5 and 4 fields, position
  // 3 becomes 12.
  for (int32_t i = 0; i < count; ++i) {
    const RT_TASK* r = ctx.path_cache.rt_task_list[i];
    if (r && r->rt_id == target->rt_id) {
      *number = p;
      return;
    }
    p += task_field_count(ctx.path_cache.task_defs[i], r);
  }
}
