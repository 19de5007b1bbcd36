// The runtime object's road from the start-up and the layers above: its
// init and term, the applications' start (each main program called) and
// end (each main program's suffix run and its task closed), and the
// emergency close of every open level. They call the task's life
// (rt/run_table.h), the dispatch layer's event callback and the operation
// engine's main suffix directly.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/init_counter.h"
#include "base/hooks/flwmtr.h"
#include "base/hooks/prof.h"
#include "base/value/euro_tbl.h"
#include "fm/resident/resident.h"
#include "repository/app/section_io.h"
#include "repository/apps/app_open.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_cache.h"
#include "rt/dispatch/dispatch_install.h"
#include "rt/ops/ops_install.h"
#include "rt/run/gctx.h"
#include "rt/run/run_defs.h"
#include "rt/run/run_services.h"
#include "rt/run_table.h"
#include "rt/task/rt_task.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/lognames.h"

namespace {

// Guards the profiler and trace settings, read once per process.
INIT_COUNTER g_trace_once;
bool g_profiling = false;
char g_trace_log[128] = {};
char g_trace_cfg[128] = {};

// The currency file the default context reads again at its end: the main
// application's (logical names substituted) while its header is loaded,
// else the environment's.
std::string euro_file_name(GCTX* ctx) {
  CTL_APP* main = ctl_vec().get_app(0);
  if (main && main->sec.header.has_entries() && main->sec.header.count() > 0) {
    char buf[APP_HDR_FILE_LEN + 1] = {};
    std::memcpy(buf, main->sec.header.entry(0)->bytes + APP_HDR_EURO_AT, APP_HDR_FILE_LEN);
    int32_t len = static_cast<int32_t>(std::strlen(buf));
    while (len > 0 && buf[len - 1] == ' ') buf[--len] = 0;
    if (len > 0) {
      len = lognames_translate(buf, APP_HDR_FILE_LEN, len, 1, nullptr, 1);
      return std::string(buf, static_cast<size_t>(std::clamp<int32_t>(len, 0, APP_HDR_FILE_LEN)));
    }
  }
  const char* env = ctx->env.k.euro_file;
  return env ? env : "";
}

// The frozen flag (REPOS_FLAG_512) of the main application's data-file
// and menu repositories, set or cleared on the calling context's current
// level of each (a repository it holds no level of is left alone); with
// programs, the programs repository's too.
void frozen_set(CTL_APP& app, bool on, bool programs) {
  REPOS* repos[] = {&app.sec.files, &app.sec.menus, programs ? &app.sec.programs : nullptr};
  for (REPOS* r : repos) {
    if (!r) continue;
    if (on) r->flags_set(REPOS_FLAG_512);
    else r->flags_clear(REPOS_FLAG_512);
  }
}

void copy_env(char* out, size_t room, const char* name) {
  const char* v = std::getenv(name);
  if (!v) return;
  std::strncpy(out, v, room - 1);
  out[room - 1] = '\0';
}

}  // namespace

int32_t RT::init(int32_t start_mode) {
  com_object = nullptr;
  if (initialised_) return 1;
  initialised_ = 1;
  exit_letter = 0;
  start_mode_ = start_mode;
  // While the runtime runs every application object counts as changed
  // (the previous switch comes back at term), and the main application's
  // data files and menus keep the headers they have: a level acquired
  // meanwhile takes no refresh from the application record.
  compare_all_kept_ = tdlx_compare_all_set(1);
  CTL_APP* main = ctl_vec().get_app(0);
  if (main) frozen_set(*main, true, false);
  db_err.reset();
  resident().ini();

  trans_reset();

  // The code of the main application's header, and its file table.
  if (main && main->sec.header.has_entries() && main->sec.header.count() > 0)
    std::memcpy(app_code, main->sec.header.entry(0)->bytes, sizeof app_code);
  // Outside background mode the default context makes the resident-files
  // manager when the start-up made none; the code its making fails with
  // is shown as that message.
  if (owns_resident_manager()) {
    if (const int32_t code = resident_manager_make()) ctx_->msgs.show(code, 1, nullptr, 0, 0, 0, 0);
  }
  file_table_make((main ? main->sec.files.count() : 0) + RT_FILE_TABLE_SPARE);

  ctx_->fm.fm_opts_push('T', 'o');

  // Once per process: profiling and the trace log names.
  if (g_trace_once.begin(false) == 1) {
    g_profiling = std::getenv("QNPROF") != nullptr;
    std::strcpy(g_trace_log, "QNPROFT.LOG");
    copy_env(g_trace_log, sizeof g_trace_log, "QNTLOG");
    copy_env(g_trace_cfg, sizeof g_trace_cfg, "QNTCNF");
    g_trace_once.unlock();
  }
  profiling = g_profiling ? 1 : 0;
  if (g_profiling) prof_switch.store(1, std::memory_order_relaxed);
  std::memcpy(trace_log, g_trace_log, sizeof trace_log);
  std::memcpy(trace_cfg, g_trace_cfg, sizeof trace_cfg);

  dispatch_callback_register(ctx_);

  TASK_TREE& tree = ctx_->tree;
  if (tree.root()) {
    tree.pop(true);
    task_tree_select_level(tree, 0);
  }
  base_levels_ = ctx_->events.level_count();
  return app_start(0, COMP_OWN) == 1 ? 0 : 1;
}

void RT::term() {
  if (!initialised_) return;
  if (com_object) com_object = nullptr;
  apps_end();
  // The instances still kept (resident tasks) go before the definitions
  // they use.
  if (resident_) resident_->trm();
  resident_.reset();
  // The definitions cached in this context are released while it stands.
  task_caches_purge(ctx_->ctl_stack());
  TASK_TREE& tree = ctx_->tree;
  for (int32_t a = 0; a < tree.app_root_count(); ++a)
    if (tree.app_word_isset(a, RUN_APP_RUNNING)) tree.app_word_set(a, RUN_APP_RUNNING, 0);
  file_tables_free();
  initialised_ = 0;
  if (owns_resident_manager()) resident_manager_end();
  trans_end_all();
  tree.cur.rt = nullptr;
  ctx_->fm.fm_opts_pop();
  // The main application's repositories refresh again (outside background
  // mode the programs too), and the compare-all switch is as init found it.
  if (CTL_APP* main = ctl_vec().get_app(0)) frozen_set(*main, false, env_globals().background_mode == 0);
  tdlx_compare_all_set(compare_all_kept_);
  // The default context's currency table read again from its file: what
  // the applications changed in it goes (an empty name reads nothing).
  if (ctx_->is_default() && ctx_->apps.euro) {
    const std::string name = euro_file_name(ctx_);
    if (!name.empty()) {
      int32_t bad = 0;
      const std::string extra = " " + name;
      const int32_t len = static_cast<int32_t>(extra.size());
      if (!euro_file_load(ctx_->apps.euro, name.c_str(), &bad))
        ctx_->msgs.show(203, 0, extra.c_str(), len, 0, 0, 0);
      else if (bad)
        ctx_->msgs.show(204, 0, extra.c_str(), len, 0, 0, 0);
    }
  }
  dispatch_callback_unregister(ctx_);
}

// ---- applications -------------------------------------------------------------------

int32_t RT::app_start(int32_t app, int32_t comp) {
  TASK_TREE& tree = ctx_->tree;
  // Already started, or being started further up (a cycle of components).
  if (app < 0 || app >= RT_APP_SLOTS || tree.app_word_isset(app, RUN_APP_STARTED) || tree.app_word_isset(app, RUN_APP_STARTING))
    return 0;
  tree.app_word_set(app, RUN_APP_STARTING, 1);
  CTL_STACK& stack = ctx_->ctl_stack();
  int32_t result = 0;

  // The components the application starts with, first.
  if (CTL_APP* entry = ctl_vec().get_app(app)) {
    for (int32_t p = 0; p < entry->comp_count() && result != 1; ++p) {
      QUARN_COMP* c = entry->comp_at(p);
      if (!c || c->app_index() <= 0 || c->app_index() == app || c->state() != QUARN_COMP::STATE_PLACED) continue;
      if (stack.depth() >= CTL_STACK::DEPTH) break;
      stack.push_pair(c->app_index(), c->comp_index());
      result = app_start(c->app_index(), c->comp_index());
      stack.pop();
    }
  }
  if (result == 1) {
    tree.app_word_set(app, RUN_APP_STARTING, 0);
    return 1;
  }

  if (stack.depth() + 1 >= CTL_STACK::DEPTH) {
    tree.app_word_set(app, RUN_APP_STARTING, 0);
    return 0;
  }
  if (app > 0) {
    stack.push_pair(app, comp);
    tree.app_root_make(app);
    stack.pop();
    tree.push_app_root(app, false);
    task_tree_select_top(tree);
  } else {
    tree.app_root_make(0);
    if (TASK_NODE* root = tree.app_root_node(0)) {
      TASK_LINK* link = tree.append_node(root, false);
      if (link) tree.levels_rebuild(link);
    }
    task_tree_select_level(tree, 1);
    ctx_->events.level_push_runtime();
    static const uint16_t kMain[] = {14, 325, 420, 0};
    ctx_->events.actions_enable(kMain);
  }

  stack.push_pair(app, comp);
  const int32_t saved = saved_word_;
  const int32_t called = run_program_call(ctx_, 1);
  saved_word_ = saved;
  if (app > 0) {
    // The main program it ran stays open in the application's root node
    // (where the application's end closes it); the root's link goes.
    tree.app_root_adopt(app);
    if (TASK_LINK* l = tree.current(); l && l != tree.root() && l->node == tree.app_root_node(app)) {
      task_tree_select_level(tree, l->level + 1);
      tree.pop(false);
    }
    task_tree_select_level(tree, tree.depth());
  }
  result = called == 1 || called == 5 ? 1 : 0;
  stack.pop();
  if (!result) tree.app_word_set(app, RUN_APP_STARTED, 1);
  tree.app_word_set(app, RUN_APP_STARTING, 0);
  return result;
}

void RT::apps_end() {
  TASK_TREE& tree = ctx_->tree;
  CTL_STACK& stack = ctx_->ctl_stack();
  const RUN_WINDOW_SERVICES& ws = run_window_services();
  const int32_t menu = ws.menu_state_set ? ws.menu_state_set(ctx_, 1) : 0;

  // Users per application: the started applications whose root lists it.
  const int32_t slots = std::min<int32_t>(std::max(ctl_vec().count(), tree.app_root_count()), RT_APP_SLOTS);
  std::vector<int32_t> users(static_cast<size_t>(slots), 0);
  std::vector<std::vector<int32_t>> uses(static_cast<size_t>(slots));
  for (int32_t a = 0; a < slots; ++a) {
    if (a > 0 && !tree.app_word_isset(a, RUN_APP_STARTED)) continue;
    // The applications loaded for its components.
    CTL_APP* entry = ctl_vec().get_app(a);
    for (int32_t p = 0; entry && p < entry->comp_count(); ++p) {
      const QUARN_COMP* c = entry->comp_at(p);
      const int32_t used = c ? c->app_index() : 0;
      if (used <= 0 || used >= slots || used == a) continue;
      std::vector<int32_t>& list = uses[static_cast<size_t>(a)];
      if (std::find(list.begin(), list.end(), used) != list.end()) continue;
      list.push_back(used);
      ++users[static_cast<size_t>(used)];
    }
  }
  constexpr int32_t DONE = 400;
  for (bool progress = true; progress;) {
    progress = false;
    for (int32_t a = 0; a < slots; ++a) {
      if (users[static_cast<size_t>(a)] != 0) continue;
      if (a > 0 && users[0] != DONE) continue;  // the main application first
      users[static_cast<size_t>(a)] = DONE;
      progress = true;
      for (int32_t u : uses[static_cast<size_t>(a)])
        if (users[static_cast<size_t>(u)] != DONE) --users[static_cast<size_t>(u)];
      if (!tree.app_word_isset(a, RUN_APP_STARTED)) continue;
      // Its main program's level: the one above the application's root
      // (level 1 for the main application).
      if (a == 0) {
        task_tree_select_level(tree, std::min<int32_t>(2, tree.depth()));
      } else {
        while (tree.root() && tree.current() != tree.root()) tree.pop(false);
        task_tree_select_level(tree, tree.root() ? 1 : 0);
        tree.push_app_root(a, false);
        task_tree_select_top(tree);
      }
      if (stack.depth() >= CTL_STACK::DEPTH) break;
      stack.push_pair(a, COMP_OWN);
      if (exit_letter != EXIT_LEAVE_HANDLER) ops_main_suffix_run(ctx_);
      flwmtr_event(nullptr, flwmtr_word(2, FLWMTR_START), nullptr);
      rt_task_close(ctx_, 1, task_tree_depth(tree), 0, 0);
      flwmtr_event(nullptr, flwmtr_word(2, FLWMTR_END), nullptr);
      stack.pop();
      if (a > 0 && tree.current() && tree.current() != tree.root()) {
        tree.pop(false);
        task_tree_select_level(tree, task_tree_depth(tree) - 1);
      }
      tree.app_word_set(a, RUN_APP_STARTED, 0);
    }
  }
  // The event manager's levels as they were before the applications started.
  while (ctx_->events.level_count() > base_levels_) ctx_->events.level_pop();
  if (ws.menu_state_set) ws.menu_state_set(ctx_, menu);
}

void RT::emergency_close() {
  GCTX& c = *ctx_;
  TASK_TREE& tree = c.tree;
  tree_dump(ctx_);
  trans_rollback_all();
  for (int32_t level = task_tree_depth(tree); level >= 1; --level) {
    // The level's own link becomes current (a level whose close failed
    // stays below it, out of the way).
    TASK_LINK* link = tree.current();
    while (link && link->level + 1 > level) link = link->parent;
    if (!link) break;
    tree.levels_rebuild(link);
    task_tree_select_level(tree, level);
    // An application's root holds no task to close.
    if (!tree.cur.task || at_main_program_level()) continue;
    try {
      rt_task_close(ctx_, 1, level, level, 0);
    } catch (...) {
      // The walk goes on with the next level.
    }
  }
  // Tasks that did not close (the main program's level, a close that
  // failed) give up their cursors before the files under them go.
  if (RES_LIST* res = resident_made()) res->cursors_release_all();
  CTL_STACK& stack = c.ctl_stack();
  for (int32_t app = 0; app < RT_APP_SLOTS; ++app) {
    RT_FILE_TABLE* table = file_tables_[app];
    if (!table || stack.depth() >= CTL_STACK::DEPTH) continue;
    stack.push(app);
    CTL_APP* entry = ctl_vec().get_app(app);
    const int32_t files = std::min(entry ? entry->sec.files.count() : table->count(), table->count());
    for (int32_t n = 1; n <= files; ++n) {
      RT_FILE_ENTRY& e = table->at(n);
      if (!e.open) continue;
      try {
        run_file_close(ctx_, e);
      } catch (...) {
      }
      e.open = nullptr;
    }
    stack.pop();
  }
}

