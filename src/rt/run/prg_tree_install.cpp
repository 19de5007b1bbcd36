// The context's task tree under the client commands of kinds 5 and 6 (the
// move to the tree's depth, the re-rooting under another application's
// root and its undoing), under the re-entry of a kept main program, and the
// main program an application keeps loaded for its life.
#include "rt/run/prg_tree_install.h"

#include <cctype>
#include <mutex>
#include <unordered_map>

#include "repository/apps/ctl_app.h"
#include "repository/task/prg_call.h"
#include "repository/task/task_cache.h"
#include "repository/task/task_load.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/run/run_install.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

namespace {

// The walker of a re-rooting, per context, until the command's run ends.
std::mutex g_walkers_lock;
std::unordered_map<GCTX*, TASK_WALK*> g_walkers;

TASK_WALK* walker_take(GCTX* g) {
  std::lock_guard<std::mutex> hold(g_walkers_lock);
  auto it = g_walkers.find(g);
  if (it == g_walkers.end()) return nullptr;
  TASK_WALK* w = it->second;
  g_walkers.erase(it);
  return w;
}

void walker_keep(GCTX* g, TASK_WALK* w) {
  std::lock_guard<std::mutex> hold(g_walkers_lock);
  TASK_WALK*& slot = g_walkers[g];
  delete slot;
  slot = w;
}

// The current link's chain made the levels again, its top selected.
void reselect(TASK_TREE& tree) {
  if (tree.current()) tree.levels_rebuild(tree.current());
  task_tree_select_level(tree, tree.current() ? tree.current()->level + 1 : 0);
}

}  // namespace

// The main program of an application, loaded at its open: its node leaves
// the chain at once (the tree holds it only while it runs), and its
// definition stays loaded until the application ends it.
void* prg_tree_main_begin(CTL_STACK* c, CTL_APP* app) {
  GCTX* g = run_ctx_of_stack(c);
  if (!g || !app) return nullptr;
  const bool pushed = c->top() != app->own_index;
  if (pushed) c->push(app->own_index);
  TASK_NODE* node = nullptr;
  if (task_by_number(*c, 1, 1)) {
    TASK_LINK* link = g->tree.current();
    if (link && link->node && link->node->task && link->node->task == g->tree.cur.task) {
      node = link->node;
      node->task->kept = true;
      link->owns_node = 0;
      g->tree.pop(false);
      reselect(g->tree);
    } else {
      // Not the tree's own node: nothing is kept.
      task_pop(*c, true);
    }
  }
  if (pushed) c->pop();
  return node;
}

void prg_tree_main_finish(CTL_STACK* c, CTL_APP* app, void* kept, int) {
  auto* node = static_cast<TASK_NODE*>(kept);
  if (!node) return;
  GCTX* g = run_ctx_of_stack(c);
  TASK_DEF* def = node->task;
  if (def) {
    def->kept = false;
    if (g && app) {
      const bool pushed = c->top() != app->own_index;
      if (pushed) c->push(app->own_index);
      // Ended as the current level: put on the chain unless it is there.
      if (g->tree.cur.task != def) {
        TASK_LINK* link = g->tree.append_node(node, false);
        if (link) {
          g->tree.levels_rebuild(link);
          task_tree_select_level(g->tree, link->level + 1);
        }
      }
      if (g->tree.cur.task == def) {
        // The pop releases its sources and data-file definitions and frees it.
        task_pop(*c, true);
        def = nullptr;
      }
      if (pushed) c->pop();
    }
    if (def) {
      task_release(*c, def, def->forms);
      task_def_delete(def);
    }
  }
  delete node->ctrls;
  delete node;
}

// The application table's per-application slots of the context's task
// tree: made when an application's main program is loaded (the slot takes
// it), released when it ends.
void prg_tree_slot_set(CTL_STACK* c, int32_t app) {
  if (GCTX* g = run_ctx_of_stack(c)) g->tree.app_root_make(app);
}

void prg_tree_slot_release(CTL_STACK* c, int32_t app) {
  if (GCTX* g = run_ctx_of_stack(c)) g->tree.app_root_release(app);
}

int prg_tree_started(CTL_STACK* c, int32_t app) {
  GCTX* g = run_ctx_of_stack(c);
  return g && g->rt.app_started(app) ? 1 : 0;
}

// A component's application opened while the context runs: its own
// components marked for start, then its main program (RT::app_start). Before
// the runtime's start the start of the main application starts them.
void prg_tree_comp_start(CTL_STACK* c, int32_t app, int32_t comp) {
  GCTX* g = run_ctx_of_stack(c);
  if (!g || !g->rt.initialised()) return;
  g->rt.app_start(app, comp);
}

// The context's "ApplicationStartup" letter (upper case; none: 'N').
char prg_tree_app_startup(CTL_STACK* c) {
  GCTX* g = run_ctx_of_stack(c);
  const char letter = g ? static_cast<char>(std::toupper(g->env.k.application_startup & 0xFF)) : 0;
  return letter ? letter : 'N';
}

int32_t prg_tree_current_app(CTL_STACK* c) {
  GCTX* g = run_ctx_of_stack(c);
  if (!g) return -1;
  if (g->tree.cur.rt) return g->tree.cur.rt->app_index;
  return g->ctl_stack().top();
}

bool prg_tree_select_without_roots(CTL_STACK* c, int32_t id) {
  GCTX* g = run_ctx_of_stack(c);
  if (!g) return true;
  if (!g->tree.select_by_id(id, false)) return false;
  task_tree_select_top(g->tree);
  return true;
}

void prg_tree_push_app_root(CTL_STACK* c, int32_t app) {
  GCTX* g = run_ctx_of_stack(c);
  if (!g) return;
  g->tree.app_root_make(app);
  if (TASK_WALK* w = g->tree.push_app_root(app, true)) {
    walker_keep(g, w);
    task_tree_select_top(g->tree);
  }
}

void prg_tree_goto_depth(CTL_STACK* c) {
  GCTX* g = run_ctx_of_stack(c);
  if (!g) return;
  g->tree.goto_level(g->tree.depth());
  task_tree_select_top(g->tree);
}

void prg_tree_path_back(CTL_STACK* c) {
  GCTX* g = run_ctx_of_stack(c);
  if (!g || g->tree.path_count() == 0) return;
  g->tree.path_back();
  task_tree_select_top(g->tree);
}

bool prg_tree_task_in_tree(CTL_STACK* c, int32_t id) {
  GCTX* g = run_ctx_of_stack(c);
  return g && g->tree.task_by_id(id) != nullptr;
}

void prg_tree_path_drop_last(CTL_STACK* c) {
  GCTX* g = run_ctx_of_stack(c);
  if (!g) return;
  if (g->tree.path_count() > 0) g->tree.path_drop();
  delete walker_take(g);
}

void prg_tree_walker_end(CTL_STACK* c) {
  GCTX* g = run_ctx_of_stack(c);
  TASK_WALK* w = g ? walker_take(g) : nullptr;
  if (!w) return;
  // The application root pushed for the run goes when nothing hangs
  // under it.
  TASK_LINK* link = w->link();
  delete w;
  if (link && !link->first_child) {
    g->tree.levels_rebuild(link);
    g->tree.pop(false);
    reselect(g->tree);
  }
}
