// What the tests of the online loops share: the event rig started over the
// data-layer fixture's environment (the environment bound again, one task
// level pushed) and stopped, the loop's task over a view, and the view hung
// from a runtime task current in a context, as a task's start hangs it.
#pragma once

#include <memory>

#include "repository/task/task_def.h"
#include "rt/loop/online.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "rt/view/link_write.h"
#include "rt/view/pos_cache.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"
#include "support/event_rig.h"

template <class ENV_REC>
std::unique_ptr<EVENT_RIG> loop_rig_start(ENV_REC& env) {
  auto rig = std::make_unique<EVENT_RIG>();
  env.base.bind_env();
  env_main_set(&env);
  rig->push_level({});
  return rig;
}

template <class ENV_REC>
void loop_rig_stop(std::unique_ptr<EVENT_RIG>& rig, ENV_REC& env) {
  rig.reset();
  env.base.bind_env();
  env_main_set(&env);
}

// The task over the view on the rig's context (its event manager and its
// message sink): 10 rows a page, the view's position cache, one field
// operation and one control per task field (the first `fields`).
inline void loop_task_over(ONLINE_TASK& t, TASK_VIEW& v, POS_CACHE& cache, EVENT_RIG& rig, int32_t fields = 3) {
  t.view = &v;
  t.ctx = rig.gctx();
  t.events = &rig.ev();
  t.cache = &cache;
  v.pos_cache = &cache;
  t.rows_per_page = 10;
  t.index_flags = 0;
  t.ops.clear();
  for (int32_t i = 0; i < fields; ++i) t.ops.push_back(LOOP_OP{OP_FIELD, i});
  t.fields.assign(static_cast<std::size_t>(fields), LOOP_FIELD{});
  for (int32_t i = 0; i < fields; ++i) t.fields[static_cast<std::size_t>(i)].control = i;
}

// A test's view hung from a runtime task that is the current (and only)
// task of a context's tree while it lives, as the task's start hangs it:
// the loop's units are the runtime's unit runner's on it (the update unit
// checks and writes the record through the view's records as read), the
// record prefix keeps those records. The task has no handlers of its own
// (a test adds them to `def`).
struct LOOP_HOST {
  GCTX& ctx;
  TASK_DEF def;
  RT_TASK rt;
  TASK_NODE node{&def, &rt, nullptr};
  VIEW_HOLD hold;
  LOOP_HOST(GCTX& c, TASK_VIEW& v, ONLINE_TASK* t = nullptr) : ctx(c) {
    EXPECT_EQ(ctx.tree.depth(), 0) << "the context runs no task";
    hold.view.reset(&v);
    link_write_init(v, hold.writes);
    rt.views = &hold;
    rt.rt_id = 1;
    TASK_LINK* root = ctx.tree.append_node(&node, false);
    ctx.tree.levels_rebuild(root);
    task_tree_select_top(ctx.tree);
    if (t) {
      t->rt = &rt;
      t->writes = &hold.writes;
    }
  }
  ~LOOP_HOST() {
    ctx.tree.clear();
    op_state_release(rt);
    rt.views = nullptr;
    (void)hold.view.release();
  }
  LOOP_HOST(const LOOP_HOST&) = delete;
  LOOP_HOST& operator=(const LOOP_HOST&) = delete;
};
