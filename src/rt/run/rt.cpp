#include "rt/run/rt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/core/init_counter.h"
#include "base/core/memory.h"
#include "base/hooks/flwmtr.h"
#include "base/hooks/prof.h"
#include "base/value/euro_tbl.h"
#include "fm/ctx/dbms_start.h"
#include "fm/cycle/table_ops.h"
#include "fm/def/dsrc_def.h"
#include "fm/gw/dbms_table.h"
#include "fm/resident/resident.h"
#include "repository/app/section_io.h"
#include "repository/apps/app_open.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_cache.h"
#include "rt/run/gctx.h"
#include "rt/run/run_defs.h"
#include "rt/run/run_services.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_services.h"
#include "settings/db_sections.h"
#include "settings/env_context.h"
#include "settings/env_keys.h"
#include "settings/ini/ini_file.h"
#include "settings/lognames.h"

namespace {

// Guards the profiler and trace settings, read once per process.
INIT_COUNTER g_trace_once;
bool g_profiling = false;
char g_trace_log[128] = {};
char g_trace_cfg[128] = {};

// Words of an application's per-application root entry in the task tree.
constexpr int APP_STARTED = 1;
constexpr int APP_STARTING = 2;
constexpr int APP_RUNNING = 3;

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

// Copies a resident data file (access letter 'D') into the resident-files
// manager under its data-file name; a failure (the manager's code, 56
// without a manager) shows message 148 with the file's name and leaves the
// entry without resident data.
void resident_file_load(GCTX* ctx, int32_t n, DSRC_DEF* def) {
  int32_t code = 0;
  RESIDENT_MANAGER* m = resident_manager();
  if (!m) {
    code = 56;
  } else {
    CTL_STACK& stack = ctx->ctl_stack();
    if (!ctl_vec().file_def_read(def, 1, 0, &stack)) {
      code = RESIDENT_ERR_COPY;
    } else {
      const std::string key = resident_file_key(def, n, nullptr);
      FM_OPEN_FILE ofr{};
      ofr.def = def;
      ofr.slot = -1;
      try {
        m->resident_load(key.c_str(), &ofr, ctx->fm);
      } catch (int32_t c) {
        code = c ? c : RESIDENT_ERR_COPY;
      }
      mem_release(ofr.phys_name);
      mem_release(ofr.dsrc_name);
      mem_release(ofr.resident_name);
      ctl_vec().file_def_release(def, &stack);
    }
  }
  if (code) {
    char name[DSRC_TEXT_ROOM + 1];
    dsrc_def_text_cbuf(name, def, 0, DSRC_TEXT_NAME, nullptr);
    ctx->msgs.show(148, 1, name, static_cast<int32_t>(std::strlen(name)), 0, 0, 0);
  }
}

// What the definition takes from its database: its DBMS, as the open
// finds it, and its flag of the referenced tables' definitions (exist
// letter 'D' takes the database's "CheckExist", 'Y' sets it, any other
// clears it; a record-oriented DBMS keeps it as it is, an index without a
// gateway is not one). The definition is
// the application's, shared by every context: only a change is written,
// under the application's own lock (the one its definitions are read
// under by task loads of other contexts) and one of its own, so the
// contexts that follow (which find the same values) read what the first
// wrote.
void file_def_settle(GCTX* ctx, SECTION_APP& app, DSRC_DEF* def) {
  const section_io::APP_LOCK app_hold(app);
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  uint8_t dbms = 0;
  std::string location;
  if (db_location_for_source(ctx->fm, def, &dbms, &location) == 0 && def->dbms != dbms) def->dbms = dbms;
  if (dbms_loaded(def->dbms) && dbms_is_b(dbms_entry(def->dbms))) return;
  bool on = def->exist_letter == 'Y';
  if (def->exist_letter == 'D') {
    DB_DEF db{};
    on = db_def_for_source(ctx->fm, def, &db, 1) == 0 && (db.flags & DB_CHECK_EXIST) != 0;
    db_entry_free(&db);
  }
  const uint32_t flags = on ? def->flags | DSRC_PASS_RELATED : def->flags & ~static_cast<uint32_t>(DSRC_PASS_RELATED);
  if (flags != def->flags) def->flags = flags;
}

void copy_env(char* out, size_t room, const char* name) {
  const char* v = std::getenv(name);
  if (!v) return;
  std::strncpy(out, v, room - 1);
  out[room - 1] = '\0';
}

}  // namespace

RT::RT(GCTX* context) : ctx_(context), db_err(context) {}

RT::~RT() {
  resident_.reset();
  if (profiler && profiler_release) profiler_release(profiler);
  profiler = nullptr;
  trans_registry_release();
  file_tables_free();
  std::free(owned_buffer);
  owned_buffer = nullptr;
  if (ini_opened) {
    ini_lock();
    ini_close();
    ini_unlock();
    ini_opened = 0;
  }
}

bool RT::at_main_program_level() {
  const TASK_TREE& tree = ctx_->tree;
  const TASK_DEF* task = tree.cur.task;
  if (!task || task_tree_depth(tree) < 1) return false;
  return run_main_program(task);
}

int32_t RT::in_subtask() { return initialised_ && task_tree_depth(ctx_->tree) > 1 ? 1 : 0; }

// ---- init and term ------------------------------------------------------------------

RES_LIST& RT::resident() {
  if (!resident_) resident_ = std::make_unique<RES_LIST>(ctx_->ctl_stack());
  return *resident_;
}

// Outside background mode the default context's runtime makes the
// resident-files manager at its start and deletes it at its end, when
// "LoadResidentFiles" is set; in background mode the start-up owns it.
bool RT::owns_resident_manager() const {
  return env_globals().background_mode == 0 && env_globals().load_resident_files_copy != 0 && ctx_->is_default();
}

int32_t RT::init(int32_t start_mode) {
  com_object = nullptr;
  if (initialised_) return 1;
  initialised_ = 1;
  exit_letter = 0;
  start_mode_ = start_mode;
  db_err.reset();
  resident().ini();

  const RUN_SERVICES& rs = run_services();
  trans_reset();

  // The code of the main application's header, and its file table.
  CTL_APP* main = ctl_vec().get_app(0);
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

  rs.callback_register(ctx_);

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
  const RUN_SERVICES& rs = run_services();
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
    if (tree.app_word_isset(a, APP_RUNNING)) tree.app_word_set(a, APP_RUNNING, 0);
  file_tables_free();
  if (ctx_->is_default() && rs.apps_close) rs.apps_close(ctx_);
  initialised_ = 0;
  if (owns_resident_manager()) resident_manager_end();
  trans_end_all();
  tree.cur.rt = nullptr;
  ctx_->fm.fm_opts_pop();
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
  rs.callback_unregister(ctx_);
}

// ---- applications -------------------------------------------------------------------

bool RT::app_started(int32_t app) const { return ctx_->tree.app_word_isset(app, APP_STARTED); }

int32_t RT::app_start(int32_t app, int32_t comp) {
  TASK_TREE& tree = ctx_->tree;
  // Already started, or being started further up (a cycle of components).
  if (app < 0 || app >= RT_APP_SLOTS || tree.app_word_isset(app, APP_STARTED) || tree.app_word_isset(app, APP_STARTING))
    return 0;
  tree.app_word_set(app, APP_STARTING, 1);
  const RUN_SERVICES& rs = run_services();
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
    tree.app_word_set(app, APP_STARTING, 0);
    return 1;
  }

  if (stack.depth() + 1 >= CTL_STACK::DEPTH) {
    tree.app_word_set(app, APP_STARTING, 0);
    return 0;
  }
  if (app > 0) {
    stack.push_pair(app, comp);
    if (rs.app_bind) rs.app_bind(ctx_, app);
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
  const int32_t called = rs.program_call(ctx_, 1);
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
  if (!result) tree.app_word_set(app, APP_STARTED, 1);
  tree.app_word_set(app, APP_STARTING, 0);
  return result;
}

void RT::apps_end() {
  const RUN_SERVICES& rs = run_services();
  TASK_TREE& tree = ctx_->tree;
  CTL_STACK& stack = ctx_->ctl_stack();
  const RUN_WINDOW_SERVICES& ws = run_window_services();
  const int32_t menu = ws.menu_state_set ? ws.menu_state_set(ctx_, 1) : 0;

  // Users per application: the started applications whose root lists it.
  const int32_t slots = std::min<int32_t>(std::max(ctl_vec().count(), tree.app_root_count()), RT_APP_SLOTS);
  std::vector<int32_t> users(static_cast<size_t>(slots), 0);
  std::vector<std::vector<int32_t>> uses(static_cast<size_t>(slots));
  for (int32_t a = 0; a < slots; ++a) {
    if (a > 0 && !tree.app_word_isset(a, APP_STARTED)) continue;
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
      if (!tree.app_word_isset(a, APP_STARTED)) continue;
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
      if (exit_letter != EXIT_LEAVE_HANDLER) rs.main_suffix_run(ctx_);
      flwmtr_event(nullptr, flwmtr_word(2, FLWMTR_START), nullptr);
      rs.task_close(ctx_, 0, 1, task_tree_depth(tree), 1, 0, 0);
      flwmtr_event(nullptr, flwmtr_word(2, FLWMTR_END), nullptr);
      stack.pop();
      if (a > 0 && tree.current() && tree.current() != tree.root()) {
        tree.pop(false);
        task_tree_select_level(tree, task_tree_depth(tree) - 1);
      }
      tree.app_word_set(a, APP_STARTED, 0);
    }
  }
  // The event manager's levels as they were before the applications started.
  while (ctx_->events.level_count() > base_levels_) ctx_->events.level_pop();
  if (ws.menu_state_set) ws.menu_state_set(ctx_, menu);
}

// ---- file tables --------------------------------------------------------------------

void RT::file_table_make(int32_t size) {
  const int32_t app = ctx_->ctl_stack().top();
  if (app < 0 || app >= RT_APP_SLOTS) return;
  delete file_tables_[app];
  auto* table = new RT_FILE_TABLE(size);
  file_tables_[app] = table;
  CTL_APP* entry = ctl_vec().get_app(app);
  if (!entry) return;
  const int32_t files = std::min(entry->sec.files.count(), size);
  const bool load_resident = env_globals().load_resident_files_copy != 0;
  for (int32_t n = 1; n <= files; ++n) {
    RT_FILE_ENTRY& e = table->at(n);
    e.app = app;
    e.def = entry->sec.files.entry(n);
    if (!e.def) continue;
    file_def_settle(ctx_, entry->sec, e.def);
    if (load_resident && e.def->access_letter == 'D') resident_file_load(ctx_, n, e.def);
  }
}

std::string resident_file_key(const DSRC_DEF* def, int32_t number, const char* own_name) {
  char phys[DSRC_TEXT_ROOM + 1];
  dsrc_def_text_cbuf(phys, def, 0, DSRC_TEXT_PHYS, nullptr);
  const char* own = own_name && *own_name ? own_name : phys;
  char generated[8];
  datafile_generated_name(generated, static_cast<int32_t>(def->number ? def->number : static_cast<uint32_t>(number)));
  char built[262] = {};
  datafile_name_build(built, "", generated, 6, own, static_cast<int32_t>(std::strlen(own)), def->dbms, 1);
  std::string key = built;
  while (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

RT_FILE_ENTRY& RT::file_entry(int32_t n) {
  const int32_t app = ctx_->ctl_stack().top();
  if (app < 0 || app >= RT_APP_SLOTS) throw RT_FILE_TABLE::ILLEGAL_BOUNDERY();
  if (!file_tables_[app]) {
    CTL_APP* entry = ctl_vec().get_app(app);
    file_table_make((entry ? entry->sec.files.count() : 0) + RT_FILE_TABLE_SPARE);
  }
  return file_tables_[app]->at(n);
}

RT_FILE_ENTRY& RT::file_entry_by_ref(COMP_REF ref) {
  CTL_STACK& stack = ctx_->ctl_stack();
  const int32_t app = ref.comp >= 0 ? ctl_vec().resolve_ref_idx(&ref, &stack) : stack.top();
  stack.push(app < 0 ? 0 : app);
  try {
    RT_FILE_ENTRY& e = file_entry(ref.obj);
    stack.pop();
    return e;
  } catch (...) {
    stack.pop();
    throw;
  }
}

void RT::file_tables_free() {
  for (RT_FILE_TABLE*& t : file_tables_) {
    // The data files that stay open close with their table.
    for (int32_t n = 1; t && n <= t->count(); ++n) {
      RT_FILE_ENTRY& e = t->at(n);
      if (e.open) run_file_close(ctx_, e);
    }
    delete t;
    t = nullptr;
  }
}
