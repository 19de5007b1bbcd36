// A real context on the start-up's tables, for the tests of the layers
// below the runtime: engine_services_install once per process (before the
// first context), a context made the calling thread's for the object's
// lifetime with its stack of current applications (the stack the loader's
// calls take), its logical names, file table and event manager. Levels go
// on and off the context's task tree through the loader's own services
// (TASKDEF_SERVICES), as a load puts them there, and are read back through
// them too. The tree never owns a definition: a test frees what it loaded.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "repository/task/task_def.h"
#include "repository/task/task_load.h"
#include "rt/run/gctx.h"
#include "rt/task/task_tree.h"
#include "support/startup_context.h"

class ENGINE_CTX {
 public:
  // id GCTX_DEFAULT_ID: the default context, whose environment record is
  // the main one; another id: a later context, which starts from a copy of
  // the main record (a test's own) and starts its data layer.
  explicit ENGINE_CTX(double id = GCTX_DEFAULT_ID) : ctx_(id) {}
  // The levels go with the context's tree, which reads none of the
  // definitions (a test may have freed them).
  ~ENGINE_CTX() { ctx_.tree.clear(); }
  ENGINE_CTX(const ENGINE_CTX&) = delete;
  ENGINE_CTX& operator=(const ENGINE_CTX&) = delete;

  GCTX& ctx() { return ctx_; }
  CTL_STACK& stack() { return ctx_.ctl_stack(); }
  TASK_TREE& tree() { return ctx_.tree; }

  // A logical name of the context, as a run-time override
  // ("[QUARN_LOGICAL_NAMES]" name) holds it.
  void logical_name_set(const std::string& name, const std::string& value) { name_override(ctx_, name, value); }

  // The number of levels, and the task and form set of 0-based level i
  // (i < 0: the current application's root task), as the loader sees them.
  int32_t depth() { return taskdef_services().tree_depth(&stack()); }
  TASK_DEF* task(int32_t i) { return taskdef_services().task_at(&stack(), i); }
  DSP_SET* forms(int32_t i) { return taskdef_services().forms_at(&stack(), i); }
  // The current (newest) level's task.
  TASK_DEF* top() { return taskdef_services().current_task(&stack()); }

  // A level {task, forms} under the current one, made current.
  bool push(TASK_DEF* task, DSP_SET* forms) { return taskdef_services().node_append(&stack(), task, forms); }
  void pop() { taskdef_services().node_pop(&stack()); }
  // Every level off the tree.
  void clear() {
    while (depth() > 0) pop();
  }
  // The level holding task off the chain, the levels above it put back in
  // their order; false when no level holds it.
  bool remove(TASK_DEF* task) {
    std::vector<std::pair<TASK_DEF*, DSP_SET*>> above;
    while (depth() > 0 && top() != task) {
      above.emplace_back(top(), forms(depth() - 1));
      pop();
    }
    const bool found = depth() > 0;
    if (found) pop();
    for (auto it = above.rbegin(); it != above.rend(); ++it) push(it->first, it->second);
    return found;
  }
  // Application app's root task in the context's tree (not owned).
  void app_root_set(int32_t app, TASK_DEF* task) {
    ctx_.tree.app_root_make(app);
    ctx_.tree.app_root_node(app)->task = task;
  }

 private:
  GCTX ctx_;
  GCTX_USE use_{&ctx_};
};
