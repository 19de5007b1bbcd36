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

// ---- applications -------------------------------------------------------------------

bool RT::app_started(int32_t app) const { return ctx_->tree.app_word_isset(app, RUN_APP_STARTED); }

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
