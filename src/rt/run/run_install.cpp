// The run layer's answer over the context's task tree to what the
// repository's task loader asks of it (TASKDEF_SERVICES), whole.
#include "rt/run/run_install.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "repository/apps/app_open.h"
#include "repository/task/task_def.h"
#include "repository/task/task_load.h"
#include "rt/run/gctx.h"
#include "rt/task/task_tree.h"

namespace {

void taskdef_fill() {
  TASKDEF_SERVICES s;
  s.tree_depth = [](CTL_STACK* c) -> int32_t {
    GCTX* g = run_ctx_of_stack(c);
    return g ? task_tree_depth(g->tree) : 0;
  };
  s.task_at = [](CTL_STACK* c, int32_t level) -> TASK_DEF* {
    GCTX* g = run_ctx_of_stack(c);
    return g ? g->tree.task_at(level) : nullptr;
  };
  s.forms_at = [](CTL_STACK* c, int32_t level) -> DSP_SET* {
    GCTX* g = run_ctx_of_stack(c);
    CTRL_LIST_HOLDER* h = g ? g->tree.ctrls_at(level) : nullptr;
    return h ? static_cast<DSP_SET*>(h->list) : nullptr;
  };
  s.node_append = [](CTL_STACK* c, TASK_DEF* task, DSP_SET* forms) {
    GCTX* g = run_ctx_of_stack(c);
    if (!g) return false;
    auto* node = new TASK_NODE;
    node->task = task;
    node->ctrls = new CTRL_LIST_HOLDER{forms};
    TASK_LINK* link = g->tree.append_node(node, true);
    if (!link) {
      delete node->ctrls;
      delete node;
      return false;
    }
    link->owns_node = 2;  // the node and its holder
    g->tree.levels_rebuild(link);
    task_tree_select_level(g->tree, link->level + 1);
    return true;
  };
  s.node_pop = [](CTL_STACK* c) {
    GCTX* g = run_ctx_of_stack(c);
    if (!g || !g->tree.current()) return;
    g->tree.pop(false);
    if (g->tree.current()) g->tree.levels_rebuild(g->tree.current());
    task_tree_select_level(g->tree, g->tree.current() ? g->tree.current()->level + 1 : 0);
  };
  s.app_root_task = [](CTL_STACK* c, int32_t app) -> TASK_DEF* {
    GCTX* g = run_ctx_of_stack(c);
    return g ? g->tree.app_root_task(app) : nullptr;
  };
  s.context_stack = []() -> CTL_STACK* {
    GCTX* g = gctx_of(nullptr);
    return g ? &g->ctl_stack() : nullptr;
  };
  s.current_task = [](CTL_STACK* c) -> TASK_DEF* {
    GCTX* g = run_ctx_of_stack(c);
    return g ? g->tree.cur.task : nullptr;
  };
  // The main context's temporary files (the task swap file lies there).
  s.temp_files = [](CTL_STACK*) -> TEMP_FILES* {
    GCTX* g = gctx_default();
    return g ? &g->temp_files : nullptr;
  };
  s.current_forms = [](CTL_STACK* c) -> DSP_SET* {
    GCTX* g = run_ctx_of_stack(c);
    return g && g->tree.cur.ctrls ? static_cast<DSP_SET*>(g->tree.cur.ctrls->list) : nullptr;
  };
  // An application's kept main-program node (a TASK_NODE the tree does not
  // own) re-entered as the newest level.
  s.node_push_kept = [](CTL_STACK* c, void* kept) {
    GCTX* g = run_ctx_of_stack(c);
    if (!g || !kept) return false;
    TASK_LINK* link = g->tree.append_node(static_cast<TASK_NODE*>(kept), false);
    if (!link) return false;
    g->tree.levels_rebuild(link);
    task_tree_select_level(g->tree, link->level + 1);
    return true;
  };
  s.node_task = [](void* kept) -> TASK_DEF* {
    return kept ? static_cast<TASK_NODE*>(kept)->task : nullptr;
  };
  taskdef_services_set(s);
}

}  // namespace

GCTX* run_ctx_of_stack(CTL_STACK* s) { return s && s->owner ? s->owner->owner : nullptr; }

void run_services_install() { taskdef_fill(); }
