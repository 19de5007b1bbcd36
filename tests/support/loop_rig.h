// What the tests of the online loops share: the event rig started over the
// data-layer fixture's environment (the environment bound again, one task
// level pushed) and stopped, and the loop's task over a view.
#pragma once

#include <memory>

#include "rt/loop/online.h"
#include "rt/view/pos_cache.h"
#include "rt/view/task_view.h"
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
