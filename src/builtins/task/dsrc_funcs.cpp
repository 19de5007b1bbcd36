// The data-source functions: DbExist, DbRecs, DbSize, DbDel, DbReload,
// DbCopy, DbName, DbERR, DbCache, DbDiscnt, DiscSrvr and ClrCache, on data
// sources by their absolute number (the application's own, then its
// components' published ones).
//
// A table name given instead of the definition's must be a plain
// identifier naming a data source of the application (its name or its
// physical name); anything else resolves nothing. Names go to the data
// layer as names, never as SQL text.
#include "builtins/task/dsrc_funcs.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/text/char_tables.h"
#include "base/text/str_hash.h"
#include "base/core/memory.h"
#include "builtins/frame.h"
#include "builtins/task/rt_link.h"
#include "builtins/vec/vector_val.h"
#include "expr/func_tab.h"
#include "base/hooks/const_access.h"
#include "fm/cycle/db_err.h"
#include "fm/cycle/table_ops.h"
#include "fm/ctx/datafile.h"
#include "fm/ctx/dbms_start.h"
#include "fm/def/dsrc_def.h"
#include "fm/def/key_flags.h"
#include "fm/def/oprec.h"
#include "fm/def/stor_conv.h"
#include "fm/def/storage_pick.h"
#include "fm/txn/lock_table.h"
#include "fm/resident/resident.h"
#include "props/field/fld_def.h"
#include "fm/remote/remote_link.h"
#include "fm/txn/rec_cache.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/dispatch/handler_run.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/view/task_view.h"
#include "rt/view/view_hold.h"
#include "settings/env_keys.h"
#include "settings/lognames.h"

namespace {

DSRC_BUILTIN_SERVICES g_services;

enum : int {
  OP_DBCACHE = 184,
  OP_DBRELOAD = 203,
  OP_DISCSRVR = 211,
  OP_DBCOPY = 239,
  OP_DBDISCNT = 257,
  OP_CLRCACHE = 260,
  OP_CURRPOSITION = 280,
  OP_ERRPOSITION = 281,
  OP_ERRTABLENAME = 285,
  OP_ERRDATABASENAME = 286,
  OP_ERRDBMSCODE = 287,
  OP_ERRDBMSMESSAGE = 288,
  OP_ERRQUARNNAME = 289,
  OP_DBEXIST = 131,
  OP_DBSIZE = 132,
  OP_DBRECS = 133,
  OP_DBDEL = 134,
  OP_DBNAME = 155,
  OP_DBERR = 170,
  OP_LOCK = 293,
  OP_UNLOCK = 294,
  OP_MTBLGET = 415,
  OP_MTBLSET1 = 416,
  OP_MTBLSET = 473,
};

constexpr int32_t MEMORY_DBMS = 21;
constexpr int32_t FM_NO_RECORD = 60;
constexpr int32_t FM_DUPLICATE = 5;  // the data layer's status of a key already in the table

constexpr int32_t NAME_MAX_LEN = 260;


std::string def_text(const DSRC_DEF* d, int kind) {
  char buf[DSRC_TEXT_ROOM + 1];
  int32_t n = 0;
  dsrc_def_text_cbuf(buf, d, 0, kind, &n);
  return builtin_trimmed(std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0)));
}

bool dsrc_identifier_ok(const std::string& s) {
  if (s.empty() || s.size() > NAME_MAX_LEN) return false;
  bool start = true;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '.') {
      if (start) return false;
      start = true;
      continue;
    }
    if (!(std::isalnum(c) || ch == '_' || ch == '$' || ch == '#')) return false;
    if (start && std::isdigit(c)) return false;
    start = false;
  }
  return !start;
}

// The definition of data source n of the current application: the
// runtime's file entry's, else the application's own.
DSRC_DEF* dsrc_def_of(GCTX* g, CTL_APP* app, int32_t n, RT_FILE_ENTRY** entry) {
  RT_FILE_ENTRY* e = nullptr;
  try {
    e = &g->rt.file_entry(n);
  } catch (const RT_FILE_TABLE::ILLEGAL_BOUNDERY&) {
    e = nullptr;
  }
  if (entry) *entry = e;
  return e && e->def ? e->def : app->sec.files.entry(n);
}

// A data source of the application named so (its name or physical name).
bool dsrc_name_known(GCTX* g, CTL_APP* app, const std::string& name) {
  const int32_t count = app ? app->sec.files.count() : 0;
  for (int32_t i = 1; i <= count; ++i) {
    const DSRC_DEF* d = dsrc_def_of(g, app, i, nullptr);
    if (!d) continue;
    if (text_same_nocase(def_text(d, DSRC_TEXT_PHYS).c_str(), name.c_str()) ||
        text_same_nocase(def_text(d, DSRC_TEXT_NAME).c_str(), name.c_str()))
      return true;
  }
  return false;
}

// A data source named so (its name, else its physical name) among the
// applications of the application table, the current one first: its
// application's index and its number.
bool dsrc_find_by_name(GCTX* g, const std::string& name, int32_t* app_out, int32_t* num_out) {
  if (!g || !dsrc_identifier_ok(name)) return false;
  CTL_VEC& vec = ctl_vec();
  const int32_t current = g->ctl_stack().top();
  for (int kind : {DSRC_TEXT_NAME, DSRC_TEXT_PHYS})
    for (int32_t pass = -1; pass < vec.count(); ++pass) {
      const int32_t i = pass < 0 ? current : pass;
      if (pass >= 0 && i == current) continue;
      CTL_APP* app = i >= 0 ? vec.get_app(i) : nullptr;
      if (!app) continue;
      for (int32_t n = 1; n <= app->sec.files.count(); ++n) {
        const DSRC_DEF* d = i == current ? dsrc_def_of(g, app, n, nullptr) : app->sec.files.entry(n);
        if (d && text_same_nocase(def_text(d, kind).c_str(), name.c_str())) {
          *app_out = i;
          *num_out = n;
          return true;
        }
      }
    }
  return false;
}

// A data source resolved from its number, with its component's
// application current for as long as it is held.
class DSRC_AT {
 public:
  DSRC_AT(EXP_CTX& ctx, int32_t n, const std::string& override_name) : g_(ctx.owner) {
    if (!g_) return;
    CTL_STACK& stack = g_->ctl_stack();
    CTL_VEC& vec = ctl_vec();
    COMP_REF ref{0, COMP_NONE};
    vec.file_ref_from_num(&ref, n, &stack);
    if (ref.comp == COMP_NONE) return;
    if (ref.comp >= 0) {
      const int32_t app = vec.resolve_ref_idx(&ref, &stack);
      if (app < 0) return;
      stack.push(app);
      pushed_ = true;
    }
    settle(vec.get_app(stack.top()), ref.obj, override_name, true);
  }
  // Data source num of application app of the application table (a data
  // source found by its name), that application current while it is held.
  DSRC_AT(EXP_CTX& ctx, int32_t app, int32_t num) : g_(ctx.owner) {
    if (!g_) return;
    CTL_STACK& stack = g_->ctl_stack();
    const bool own = app == stack.top();
    if (!own) {
      stack.push(app);
      pushed_ = true;
    }
    settle(ctl_vec().get_app(app), num, std::string(), own);
  }
  // A table addressed by name only: a definition built from the vector's
  // table description (none without one), in the internal database.
  DSRC_AT(EXP_CTX& ctx, const VECTOR_VAL& v, const std::string& name) : g_(ctx.owner) {
    if (!g_ || !v.table_flag() || !dsrc_identifier_ok(name) || v.part_count() < 1) return;
    temp_ = std::make_unique<DSRC_DEF>();
    DSRC_DEF* d = temp_.get();
    d->dbms = MEMORY_DBMS;
    d->use_count = 1;
    d->flags |= DSRC_ALLOCATED;
    d->field_count = v.part_count();
    d->fields = dsrc_def_alloc_fields(d->field_count);
    for (int32_t i = 0; i < d->field_count; ++i) {
      fld_def_free(&d->fields[i]);
      fld_def_init(&d->fields[i], v.cell_attrs()[static_cast<std::size_t>(i)]);
    }
    const std::string& own = v.table_name().empty() ? name : v.table_name();
    dsrc_def_text_set(own.data(), static_cast<int32_t>(own.size()), d, 0, DSRC_TEXT_NAME);
    dsrc_def_text_set(name.data(), static_cast<int32_t>(name.size()), d, 0, DSRC_TEXT_PHYS);
    dsrc_def_text_set(RESIDENT_DB_NAME, static_cast<int32_t>(std::strlen(RESIDENT_DB_NAME)), d, 0, DSRC_TEXT_DATABASE);
    if (!v.table_to_dsrc(d)) return;
    dsrc_def_restorage(d, MEMORY_DBMS);
    dsrc_def_name_fields(d->fields, d->field_count, reinterpret_cast<char*>(&d->names_given), true);
    def_ = d;
    read_ = true;
    phys_ = name;
  }
  ~DSRC_AT() {
    if (temp_) {
      dsrc_def_free(temp_.get(), 0);
    } else if (read_) {
      ctl_vec().file_def_release(def_, &g_->ctl_stack());
    }
    if (pushed_) g_->ctl_stack().pop();
  }
  DSRC_AT(const DSRC_AT&) = delete;
  DSRC_AT& operator=(const DSRC_AT&) = delete;

  bool found() const { return def_ != nullptr; }
  const std::string& phys() const { return phys_; }
  DSRC_DEF* def() const { return def_; }
  // The open-file record of this context, when the table is open here.
  FM_OPEN_FILE* open() const {
    auto* o = entry_ ? static_cast<FM_OPEN_FILE*>(entry_->open) : nullptr;
    return o && o->open_count > 0 ? o : nullptr;
  }
  // Reads the definition's fields (kept until the end of the call).
  bool read_def() {
    if (read_) return true;
    read_ = ctl_vec().file_def_read(def_, 1, 0, &g_->ctl_stack()) != 0;
    if (read_ && def_->fields) dsrc_def_name_fields(def_->fields, def_->field_count, reinterpret_cast<char*>(&def_->names_given), true);
    return read_;
  }
  FM_CTX& fm() const { return g_->fm; }

 private:
  // The runtime's file entries are the current application's only.
  void settle(CTL_APP* a, int32_t num, const std::string& override_name, bool runtime_entries) {
    if (!a || num < 1 || num > a->sec.files.count()) return;
    std::string name = builtin_trimmed(override_name);
    if (!name.empty() && (!dsrc_identifier_ok(name) || !dsrc_name_known(g_, a, name))) return;
    def_ = runtime_entries ? dsrc_def_of(g_, a, num, &entry_) : a->sec.files.entry(num);
    if (!def_) return;
    number_ = num;
    char generated[8];
    datafile_generated_name(generated, static_cast<int32_t>(def_->number ? def_->number : static_cast<uint32_t>(num)));
    const std::string own = name.empty() ? def_text(def_, DSRC_TEXT_PHYS) : name;
    char out[NAME_MAX_LEN + 1] = {};
    datafile_name_build(out, "", generated, 6, own.data(), static_cast<int32_t>(own.size()), def_->dbms, 1);
    phys_ = builtin_trimmed(out);
  }

  GCTX* g_;
  bool pushed_ = false;
  bool read_ = false;
  std::unique_ptr<DSRC_DEF> temp_;
  RT_FILE_ENTRY* entry_ = nullptr;
  DSRC_DEF* def_ = nullptr;
  int32_t number_ = 0;
  std::string phys_;
};

bool table_exists(DSRC_AT& at) { return fm_table_check(at.fm(), at.def(), at.phys().c_str()) == 0; }

char access_letter(const DSRC_DEF* d) { return d->access_letter ? static_cast<char>(d->access_letter) : 'N'; }

// The resident-table manager when it holds the data source's table (its
// access letter not 'N'), else none.
RESIDENT_MANAGER* resident_of(DSRC_AT& at) {
  RESIDENT_MANAGER* m = resident_manager();
  if (!m || access_letter(at.def()) == 'N') return nullptr;
  return m->resident_has(at.phys().c_str()) ? m : nullptr;
}

// The open-file record of a short use of the data source's table.
struct SHORT_OPEN {
  FM_OPEN_FILE ofr{};
  explicit SHORT_OPEN(DSRC_DEF* d) {
    ofr.def = d;
    ofr.slot = -1;
  }
  ~SHORT_OPEN() {
    mem_release(ofr.phys_name);
    mem_release(ofr.dsrc_name);
    mem_release(ofr.resident_name);
  }
  SHORT_OPEN(const SHORT_OPEN&) = delete;
  SHORT_OPEN& operator=(const SHORT_OPEN&) = delete;
};

// The record count of a data source: from its open record, else from a
// short open of the table; -1 when it cannot be had.
int32_t record_count(DSRC_AT& at) {
  int32_t count = 0;
  if (FM_OPEN_FILE* o = at.open()) return fm_loop::fm_table_info(at.fm(), o, &count) == 0 ? count : 0;
  if (RESIDENT_MANAGER* m = resident_of(at)) return m->resident_row_count(at.phys().c_str());
  if (!at.read_def() || !table_exists(at)) return 0;
  FM_OPEN_FILE ofr{};
  ofr.def = at.def();
  ofr.slot = -1;
  if (fm_file_open(at.fm(), &ofr, at.phys().c_str(), 'R', 'W', 'N') != 0) return 0;
  if (fm_loop::fm_table_info(at.fm(), &ofr, &count) != 0) count = 0;
  fm_file_close(at.fm(), &ofr);
  return count;
}

void body_dbexist(EXP_CTX& ctx, int32_t) {
  DSRC_AT at(ctx, builtin_arg_int(ctx, 1), builtin_arg_string(ctx, 2));
  if (!at.found()) {
    ctx.ret_logical(false);
    return;
  }
  if (at.open() || resident_of(at)) {
    ctx.ret_logical(true);
    return;
  }
  ctx.ret_logical(at.read_def() && table_exists(at));
}

void body_dbrecs(EXP_CTX& ctx, int32_t) {
  DSRC_AT at(ctx, builtin_arg_int(ctx, 1), builtin_arg_string(ctx, 2));
  ctx.ret_int(at.found() ? record_count(at) : 0);
}

void body_dbsize(EXP_CTX& ctx, int32_t) {
  DSRC_AT at(ctx, builtin_arg_int(ctx, 1), builtin_arg_string(ctx, 2));
  if (!at.found()) {
    ctx.ret_int(0);
    return;
  }
  RESIDENT_MANAGER* m = resident_of(at);
  const int32_t row = m ? m->resident_row_size(at.phys().c_str()) : at.def()->rec_len;
  const int64_t size = int64_t{record_count(at)} * row;
  NUM_TYPE n;
  ctx.num().from_int64(n, static_cast<uint32_t>(static_cast<uint64_t>(size)), static_cast<int32_t>(size >> 32));
  EXP_CELL& c = *ctx.cur_cell;
  c.type = 'N';
  c.num() = n;
}

void body_dbdel(EXP_CTX& ctx, int32_t) {
  DSRC_AT at(ctx, builtin_arg_int(ctx, 1), builtin_arg_string(ctx, 2));
  if (!at.found() || at.open()) {
    ctx.ret_logical(false);
    return;
  }
  if (RESIDENT_MANAGER* m = resident_of(at)) {
    try {
      m->resident_drop(at.phys().c_str(), at.fm());
      ctx.ret_logical(true);
    } catch (int32_t) {
      ctx.ret_logical(false);
    }
    return;
  }
  if (!at.read_def() || !table_exists(at)) {
    ctx.ret_logical(false);
    return;
  }
  ctx.ret_logical(fm_file_delete(at.fm(), at.def(), at.phys().c_str()) == 0);
}

// DbReload: a table the resident manager holds is reloaded; a table of
// access letter 'D' is loaded as a resident table. False without the
// manager, for a table open in this context, any other table or a load
// that fails.
void body_dbreload(EXP_CTX& ctx, int32_t) {
  DSRC_AT at(ctx, builtin_arg_int(ctx, 1), builtin_arg_string(ctx, 2));
  RESIDENT_MANAGER* m = resident_manager();
  if (!m || !at.found() || at.open()) {
    ctx.ret_logical(false);
    return;
  }
  const bool held = m->resident_has(at.phys().c_str()) != 0;
  if ((!held && access_letter(at.def()) != 'D') || !at.read_def()) {
    ctx.ret_logical(false);
    return;
  }
  SHORT_OPEN source(at.def());
  try {
    if (held)
      m->resident_reload(at.phys().c_str(), &source.ofr, at.fm());
    else
      m->resident_load(at.phys().c_str(), &source.ofr, at.fm());
    ctx.ret_logical(true);
  } catch (int32_t) {
    ctx.ret_logical(false);
  }
}

// DbCopy: the table's rows copied into a new table of the name given (a
// plain identifier) with the same definition, by SQL where the DBMS can.
// The source must be closed in this context and not resident.
void body_dbcopy(EXP_CTX& ctx, int32_t) {
  DSRC_AT at(ctx, builtin_arg_int(ctx, 1), builtin_arg_string(ctx, 2));
  const std::string target = builtin_trimmed(builtin_arg_string(ctx, 3));
  if (!at.found() || at.open() || !dsrc_identifier_ok(target)) {
    ctx.ret_logical(false);
    return;
  }
  const char access = access_letter(at.def());
  RESIDENT_MANAGER* m = resident_manager();
  const bool resident = m && m->resident_has(at.phys().c_str());
  if (!(access == 'N' || (access == 'D' && !resident)) || !at.read_def()) {
    ctx.ret_logical(false);
    return;
  }
  DSRC_DEF copy{};
  dsrc_def_copy(&copy, at.def(), 0);
  dsrc_def_name_fields(copy.fields, copy.field_count, reinterpret_cast<char*>(&copy.names_given), true);
  const auto len = static_cast<int32_t>(target.size());
  dsrc_def_text_set(target.data(), len, &copy, 0, DSRC_TEXT_PHYS);
  dsrc_def_text_set(target.data(), len, &copy, 0, DSRC_TEXT_NAME);
  SHORT_OPEN source(at.def());
  SHORT_OPEN dest(&copy);
  int32_t skipped = 0;
  const int32_t r =
      fm_loop::fm_table_copy_sql(at.fm(), &source.ofr, at.phys().c_str(), &dest.ofr, target.c_str(), &skipped);
  dsrc_def_free(&copy, 0);
  ctx.ret_logical(r == 0);
}

void body_dbname(EXP_CTX& ctx, int32_t) {
  DSRC_AT at(ctx, builtin_arg_int(ctx, 1), std::string());
  ctx.ret_alpha(at.phys().data(), static_cast<int32_t>(at.phys().size()));
}

void body_dberr(EXP_CTX& ctx, int32_t) {
  std::string name = builtin_trimmed(builtin_arg_string(ctx, 1));
  if (name.size() > NAME_MAX_LEN) name.resize(NAME_MAX_LEN);
  char text[DSRC_TEXT_ROOM + 1] = {};
  int32_t native = 0;
  if (!ctx.owner || name.empty() || dbms_error_text(ctx.owner->fm, name.c_str(), text, &native, 0) != 0) {
    ctx.ret_alpha("", 0);
    return;
  }
  const std::string t = builtin_trimmed(std::string(text, strnlen(text, DSRC_TEXT_ROOM)));
  ctx.ret_alpha(t.data(), static_cast<int32_t>(t.size()));
}

// ---- connections and caches ----

constexpr int32_t MSG_DB_IN_USE = 153;
constexpr int32_t SPARE_FILE_ENTRIES = 24;

std::string db_text_of(const DSRC_DEF* d) { return def_text(d, DSRC_TEXT_DATABASE); }

void show_in_use(GCTX* g, const std::string& what) {
  g->msgs.show(MSG_DB_IN_USE, 1, what.data(), static_cast<int32_t>(what.size()), 0, 0, 0);
}

// The data source of the current application's file entries (its own and
// the spare ones) whose table is open in this context on the database; its
// name, or empty.
std::string open_on_database(GCTX* g, CTL_APP* app, const std::string& database) {
  const int32_t count = app ? app->sec.files.count() + SPARE_FILE_ENTRIES : 0;
  for (int32_t n = 1; n <= count; ++n) {
    RT_FILE_ENTRY* e = nullptr;
    try {
      e = &g->rt.file_entry(n);
    } catch (const RT_FILE_TABLE::ILLEGAL_BOUNDERY&) {
      break;
    }
    const auto* o = static_cast<const FM_OPEN_FILE*>(e->open);
    if (!e->def || !o || o->open_count <= 0) continue;
    if (text_same_nocase(db_text_of(e->def).c_str(), database.c_str())) {
      const std::string name = def_text(e->def, DSRC_TEXT_NAME);
      return name.empty() ? def_text(e->def, DSRC_TEXT_PHYS) : name;
    }
  }
  return std::string();
}

// DbDiscnt: the context's connection to a database is closed unless
// something still uses it (the application's own database, or a table open
// on it: message 153 naming it, false).
void body_dbdiscnt(EXP_CTX& ctx, int32_t) {
  GCTX* g = ctx.owner;
  std::string name = builtin_arg_string(ctx, 1);
  if (name.size() > NAME_MAX_LEN) name.resize(NAME_MAX_LEN);
  name = builtin_trimmed(name);
  if (!g || name.empty()) {
    ctx.ret_logical(false);
    return;
  }
  CTL_VEC& vec = ctl_vec();
  CTL_STACK& stack = g->ctl_stack();
  // The current application's own database holds its repository unless its
  // control file is a flat file.
  if (CTL_APP* cur = vec.get_app(stack.top());
      cur && !cur->list_row.flat && text_same_nocase(cur->list_row.database.c_str(), name.c_str())) {
    CTL_APP* main_app = vec.get_app(0);
    const std::string ctl = main_app && main_app->sec.ctl ? main_app->sec.ctl->file_name() : std::string();
    show_in_use(g, ctl);
    ctx.ret_logical(false);
    return;
  }
  for (int32_t i = 0; i < vec.count(); ++i) {
    CTL_APP* app = vec.get_app(i);
    if (!app) continue;
    stack.push(i);
    const std::string holder = open_on_database(g, app, name);
    stack.pop();
    if (!holder.empty()) {
      show_in_use(g, holder);
      ctx.ret_logical(false);
      return;
    }
  }
  // The tables of the current task's data view.
  if (TASK_VIEW* view = task_view_of(g->tree.cur.rt)) {
    for (int32_t n = 0; n <= view->link_count(); ++n) {
      const FM_OPEN_FILE* o = view->source_table(n);
      if (!o || !o->def || o->open_count <= 0) continue;
      if (text_same_nocase(db_text_of(o->def).c_str(), name.c_str())) {
        show_in_use(g, def_text(o->def, DSRC_TEXT_NAME));
        ctx.ret_logical(false);
        return;
      }
    }
  }
  ctx.ret_logical(fm_db_disconnect(g->fm, name.c_str()) == 1);
}

constexpr int32_t SERVER_TYPE_BROKER = 1;

// DiscSrvr: the link to a server of the servers list closed (a broker's
// server through the broker). Closing the messaging server's link resets
// the application server's link to it, and is refused in server mode.
void body_discsrvr(EXP_CTX& ctx, int32_t) {
  GCTX* g = ctx.owner;
  std::string name = builtin_arg_string(ctx, 1);
  if (name.size() > NAME_MAX_LEN) name.resize(NAME_MAX_LEN);
  name = builtin_trimmed(name);
  char buf[NAME_MAX_LEN + 2] = {};
  std::memcpy(buf, name.data(), name.size());
  const int32_t n = lognames_translate_forced(buf, NAME_MAX_LEN + 1, static_cast<int32_t>(name.size()), 1);
  name = builtin_trimmed(std::string(buf, static_cast<std::size_t>(std::max<int32_t>(n, 0))));
  const SERVER_DEF* server = g && !name.empty() ? g->env.find_server(name.c_str()) : nullptr;
  if (!server) {
    ctx.ret_logical(false);
    return;
  }
  bool ok = false;
  if (server->type == SERVER_TYPE_BROKER)
    ok = g_services.broker_disconnect(server->address ? server->address : "", server->number);
  else
    ok = db_link_close(server->name) == 1;
  const ENV_GLOBALS& k = env_globals();
  if (ok && (k.activate_requests_server_work == 'Y' || k.activate_requests_server_work == 'y') &&
      text_same_nocase(builtin_trimmed(std::string(k.messaging_server, strnlen(k.messaging_server, sizeof k.messaging_server))).c_str(),
                       name.c_str())) {
    if (g->is_app_server())
      ok = false;
    else g_services.messaging_link_reset(g);
  }
  ctx.ret_logical(ok);
}

constexpr int32_t GENERATION_ROOT = 0x8000;

// The cursors of a task's view: the main source's, then each link's.
template <class FN>
void view_cursors(TASK_VIEW* view, FN fn) {
  if (!view) return;
  if (view->main && view->main->main) fn(0, view->main->main);
  for (int32_t l = 0; l < static_cast<int32_t>(view->links.size()); ++l)
    if (view->links[static_cast<std::size_t>(l)].crsr) fn(l + 1, view->links[static_cast<std::size_t>(l)].crsr);
}

// DbCache: the hit percentage of the record caches of a task's views that
// read data source n (the main source and the links of that data source).
void body_dbcache(EXP_CTX& ctx, int32_t) {
  GCTX* g = ctx.owner;
  const int32_t n = builtin_arg_int(ctx, 1);
  const int32_t generation = builtin_arg_int(ctx, 2);
  COMP_REF ref{0, COMP_NONE};
  if (g && n > 0) ctl_vec().file_ref_from_num(&ref, n, &g->ctl_stack());
  if (!g || ref.comp == COMP_NONE || ref.obj < 1) {
    ctx.ret_int(0);
    return;
  }
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  if (generation == GENERATION_ROOT) {
    // The current application's main program.
    const int32_t level = g->tree.relative_index(GENERATION_ROOT);
    task = level >= 0 ? g->tree.task_at(level) : nullptr;
    rt = level >= 0 ? g->tree.rt_task_at(level) : nullptr;
  } else if (generation >= 0) {
    ctx.task_by_generation(generation, &task, &rt);
  }
  TASK_VIEW* view = rt ? task_view_of(rt) : nullptr;
  if (!task || !view) {
    ctx.ret_int(0);
    return;
  }
  auto same = [&](COMP_REF r) { return r.obj == ref.obj && r.comp == ref.comp; };
  int64_t hits = 0, total = 0;
  view_cursors(view, [&](int32_t source, VIEW_CRSR* c) {
    COMP_REF r{0, COMP_NONE};
    if (source == 0 && task->hdr) {
      r = task->hdr->main_ref();
    } else if (source > 0 && source <= task->count(TT_LINKS)) {
      const uint8_t* e = task->entry(TT_LINKS, source - 1);
      r = COMP_REF{ent_word(e, LK_REF_AT), ent_word(e, LK_REF_AT + 4)};
    }
    if (!same(r)) return;
    int32_t h = 0, t = 0;
    rec_cache_stats(g->fm, c->rec.cache_handle, &h, &t);
    hits += h;
    total += t;
  });
  ctx.ret_int(hits > 0 && total > 0 ? static_cast<int32_t>(hits * 100 / total) : 0);
}

// CurrPosition: the current record position of a task's main data source
// as a position block; null without one.
void body_currposition(EXP_CTX& ctx, int32_t) {
  const int32_t generation = builtin_arg_int(ctx, 1);
  TASK_DEF* task = nullptr;
  RT_TASK* rt = nullptr;
  if (generation >= 0) ctx.task_by_generation(generation, &task, &rt);
  const TASK_VIEW* view = rt ? task_view_of(rt) : nullptr;
  if (!view || !view->def || !view->def->has_main() || view->position.is_null || view->position.size == 0) {
    builtin_ret_null(ctx, 'O');
    return;
  }
  VAL_BUF::to_blob(&view->position, builtin_ret_blob(ctx));
}

// ClrCache: the record caches of the current task's view cleared; true when
// every clear succeeded.
void body_clrcache(EXP_CTX& ctx, int32_t) {
  GCTX* g = ctx.owner;
  TASK_VIEW* view = g ? task_view_of(g->tree.cur.rt) : nullptr;
  bool ok = true;
  view_cursors(view, [&](int32_t, VIEW_CRSR* c) {
    if (c->rec.open_table && g->fm.fm_exec('H', &c->rec, 0) != 0) ok = false;
  });
  ctx.ret_logical(ok);
}

// ---- the last database error ----

constexpr int32_t ERR_KIND_NO_TEXT = 65;
constexpr int32_t MSG_ERR_UNLISTED = 2617;

const DB_ERR_STATE* err_state_of(EXP_CTX& ctx) {
  return ctx.owner ? &ctx.owner->rt.db_err : nullptr;
}

void ret_cstr(EXP_CTX& ctx, const char* text, std::size_t room) {
  const std::string t = text ? builtin_trimmed(std::string(text, strnlen(text, room))) : std::string();
  ctx.ret_alpha(t.data(), static_cast<int32_t>(t.size()));
}

void body_errtablename(EXP_CTX& ctx, int32_t) {
  const DB_ERR_STATE* e = err_state_of(ctx);
  ret_cstr(ctx, e ? e->table_name() : nullptr, DB_ERR_NAME_ROOM);
}

void body_errdatabasename(EXP_CTX& ctx, int32_t) {
  const DB_ERR_STATE* e = err_state_of(ctx);
  ret_cstr(ctx, e ? e->database_name() : nullptr, DB_ERR_NAME_ROOM);
}

void body_errdbmscode(EXP_CTX& ctx, int32_t) {
  const DB_ERR_STATE* e = err_state_of(ctx);
  ctx.ret_int(e ? e->dbms_code() : 0);
}

void body_errdbmsmessage(EXP_CTX& ctx, int32_t) {
  const DB_ERR_STATE* e = err_state_of(ctx);
  ret_cstr(ctx, e ? e->dbms_message() : nullptr, DB_ERR_MSG_ROOM);
}

// ErrQuarnName: the engine's text of the error's kind in brackets (the
// text of an unlisted kind for one the table does not name); empty without
// an error and for kind 65.
void body_errquarnname(EXP_CTX& ctx, int32_t) {
  const DB_ERR_STATE* e = err_state_of(ctx);
  if (!e || e->kind() == 0 || e->kind() == ERR_KIND_NO_TEXT) {
    ctx.ret_alpha("", 0);
    return;
  }
  const int32_t number = db_err_kind_text(e->kind()) ? e->kind_msg() : MSG_ERR_UNLISTED;
  char text[512];
  const int n = const_text_get(number, text, static_cast<int>(sizeof text));
  const std::string name = builtin_trimmed(std::string(text, static_cast<std::size_t>(std::max(n, 0))));
  std::string out;
  out.reserve(name.size() + 2);
  out.append(1, '[').append(name).append(1, ']');
  ctx.ret_alpha(out.data(), static_cast<int32_t>(out.size()));
}

void body_errposition(EXP_CTX& ctx, int32_t) {
  const DB_ERR_STATE* e = err_state_of(ctx);
  BLOB_TYPE position;
  if (!e || !e->position(&position)) {
    builtin_ret_null(ctx, 'O');
    return;
  }
  BLOB_TYPE* out = builtin_ret_blob(ctx);
  blob_copy(out, &position, 0);
  blob_free_data(&position, 1);
}

// ---- memory tables ----

// The size of a field's part in a vector cell: a BLOB field travels as a
// descriptor image (its data beside the cell), any other as its value.
int32_t mtbl_part_size(const FLD_DEF& f) {
  return vector_letter_class(f.attribute) == 'O' ? VEC_BLOB_PART_SIZE : fld_def_value_size(&f);
}

// A view of every field of a table with its own buffers. The data of the
// record's BLOB fields belongs to the view.
struct MTBL_VIEW {
  FM_OPREC rec{};
  VAL_BUF pos{};
  std::vector<int32_t> list;
  const DSRC_DEF* def;
  explicit MTBL_VIEW(FM_OPEN_FILE* ofr)
      : list(static_cast<std::size_t>(ofr->def->field_count) + 1, 0), def(ofr->def) {
    const int32_t count = ofr->def->field_count;
    for (int32_t i = 0; i < count; ++i) list[static_cast<std::size_t>(i)] = i;
    rec_view_init(&rec, ofr, count, list.data(), 255, &pos, static_cast<uint32_t>(dsrc_def_position_len(ofr->def)));
    rec.values = static_cast<uint8_t*>(mem_zalloc(rec.values_len > 0 ? rec.values_len : 1));
    rec.changed = static_cast<uint8_t*>(mem_zalloc(rec.field_count + 1));
    std::memset(rec.changed, 1, static_cast<std::size_t>(rec.field_count));
  }
  ~MTBL_VIEW() {
    blobs_release();
    mem_release(rec.values);
    mem_release(rec.changed);
    rec_layout_free(&rec);
    VAL_BUF::free(&pos);
    VAL_BUF::free(&rec.start_position);
    for (VAL_BUF& v : rec.lock_positions) VAL_BUF::free(&v);
  }
  MTBL_VIEW(const MTBL_VIEW&) = delete;
  MTBL_VIEW& operator=(const MTBL_VIEW&) = delete;

  // Field i's slot when it holds a BLOB record (as the data layer reads
  // it), else null.
  uint8_t* blob_slot(int32_t i) const {
    const int32_t f = rec.field_list ? rec.field_list[i] : i;
    if (f < 0 || f >= def->field_count || def->fields[f].storage != STOR_BLOB ||
        rec.slots[i].size < static_cast<int32_t>(sizeof(BLOB_TYPE)))
      return nullptr;
    return rec.values + rec.slots[i].offset;
  }
  // The slot's BLOB record (the values area need not be aligned for it).
  static BLOB_TYPE blob_read(const uint8_t* at) {
    BLOB_TYPE b;
    std::memcpy(static_cast<void*>(&b), at, sizeof b);
    return b;
  }
  static void blob_write(uint8_t* at, const BLOB_TYPE& b) { std::memcpy(at, static_cast<const void*>(&b), sizeof b); }
  // Gives every BLOB field an empty record, its data released.
  void blobs_release() {
    for (int32_t i = 0; i < rec.field_count; ++i) {
      uint8_t* at = blob_slot(i);
      if (!at) continue;
      BLOB_TYPE b = blob_read(at);
      blob_free_data(&b, 1);
      blob_write(at, BLOB_TYPE());
    }
  }
  // Deep copies of the record's BLOB values, one per BLOB field in field
  // order (the caller releases their data).
  std::vector<BLOB_TYPE> blobs_copy() const {
    std::vector<BLOB_TYPE> out;
    for (int32_t i = 0; i < rec.field_count; ++i) {
      const uint8_t* at = blob_slot(i);
      if (!at) continue;
      const BLOB_TYPE b = blob_read(at);
      out.emplace_back();
      blob_copy(&out.back(), &b, 0);
      out.back().attr2 = b.attr2;
    }
    return out;
  }
  // Field i's BLOB takes a copy of the source (none: empty).
  void blob_set(uint8_t* at, const BLOB_TYPE* source) {
    BLOB_TYPE b = blob_read(at);
    if (source) {
      blob_copy(&b, source, 0);
      b.attr2 = source->attr2;
    } else {
      blob_free_data(&b, 1);
      b = BLOB_TYPE();
    }
    blob_write(at, b);
  }

  // The record's values as cell w of the vector (the parts in field order;
  // a BLOB field's data is copied into the vector's part).
  bool to_cell(std::vector<uint8_t>& cell, VECTOR_VAL& v, uint32_t w) const {
    cell.resize(static_cast<std::size_t>(v.cell_size()));
    std::vector<BLOB_TYPE> blobs(v.blob_offsets().size());
    std::vector<const BLOB_TYPE*> parts(blobs.size(), nullptr);
    std::size_t at = 0, j = 0;
    for (int32_t i = 0; i < rec.field_count; ++i) {
      const std::size_t n = static_cast<std::size_t>(v.part_sizes()[static_cast<std::size_t>(i)]);
      const uint8_t* slot = blob_slot(i);
      const bool part_blob = j < blobs.size() && static_cast<std::size_t>(v.blob_offsets()[j]) == at;
      if (slot && part_blob) {
        blobs[j] = blob_read(slot);
        parts[j] = &blobs[j];
        std::memset(cell.data() + at, 0, n);
      } else {
        const std::size_t m = std::min<std::size_t>(n, static_cast<std::size_t>(rec.slots[i].size));
        std::memcpy(cell.data() + at, rec.values + rec.slots[i].offset, m);
        if (m < n) std::memset(cell.data() + at + m, 0, n - m);
      }
      if (part_blob) ++j;
      at += n;
    }
    return v.set_cell(w, cell.data(), nullptr, parts.data()) != 0;
  }
  // Cell w of the vector as the record's values. The data layer keeps no
  // null state: a null part takes its field's default value, else the empty
  // value of its attribute (an empty BLOB); a null cell (its first flag)
  // has every part null.
  void from_cell(const std::vector<uint8_t>& cell, const uint8_t* nulls, const VECTOR_VAL& v, uint32_t w) {
    std::size_t at = 0;
    int32_t j = 0;
    const bool cell_null = nulls && v.part_count() > 0 && nulls[0];
    for (int32_t i = 0; i < rec.field_count; ++i) {
      const std::size_t n = static_cast<std::size_t>(v.part_sizes()[static_cast<std::size_t>(i)]);
      const bool part_blob = static_cast<std::size_t>(j) < v.blob_offsets().size() &&
                             static_cast<std::size_t>(v.blob_offsets()[static_cast<std::size_t>(j)]) == at;
      const bool is_null = cell_null || (nulls && nulls[i]);
      uint8_t* out = rec.values + rec.slots[i].offset;
      if (uint8_t* slot = blob_slot(i)) {
        blob_set(slot, !is_null && part_blob ? v.blob_part(w, j) : nullptr);
      } else if (is_null) {
        empty_value(def, rec.field_list ? rec.field_list[i] : i, out, rec.slots[i].size);
      } else {
        std::memcpy(out, cell.data() + at, std::min<std::size_t>(n, rec.slots[i].size));
      }
      if (part_blob) ++j;
      at += n;
    }
  }
  static void empty_value(const DSRC_DEF* d, int32_t field, uint8_t* out, int32_t size) {
    if (size <= 0 || field < 0 || field >= d->field_count) return;
    const char letter = attr_base_letter(d->fields[field].attribute);
    std::memset(out, letter == 'A' ? ' ' : 0, static_cast<std::size_t>(size));
    if (letter == 'O') return;  // an empty descriptor
    int32_t is_null = 0;
    fld_default_value(stor_conv_thread(), d, field, out, size, &is_null);
    if (is_null) std::memset(out, letter == 'A' ? ' ' : 0, static_cast<std::size_t>(size));
  }
};

// Mode 2 of MTblSet: the record refused as a duplicate replaces the record
// that holds its key, looked up by each unique key in turn (every segment
// bounded by the refused record's value) until one finds it. The status of
// the last data-layer call; the view's ranges are left as they were.
int32_t mtbl_update_existing(FM_CTX& fm, MTBL_VIEW& view, const DSRC_DEF* d) {
  FM_OPREC& rec = view.rec;
  // The refused record; its BLOB records point at the view's data, which a
  // fetch may replace, so their data is kept apart.
  const std::vector<uint8_t> refused(rec.values, rec.values + rec.values_len);
  std::vector<BLOB_TYPE> refused_blobs = view.blobs_copy();
  int32_t r = FM_DUPLICATE;
  for (int32_t k = 0; k < d->key_count; ++k) {
    const KEY_DEF& key = d->keys[k];
    if (key.flags & KEY_ALLOWS_DUPLICATES) continue;
    if (key.seg_count <= 0 || key.first_seg < 0 || key.first_seg + key.seg_count > d->seg_count) continue;
    std::vector<FM_SEG_ITEM> items;
    for (int32_t s = 0; s < key.seg_count; ++s) {
      const int32_t f = d->segs[key.first_seg + s].field;
      if (f < 0 || f >= rec.field_count) {
        items.clear();
        break;
      }
      items.push_back(FM_SEG_ITEM{f, 1, 1, {0, 0}});
    }
    if (items.empty()) continue;
    rec.range_from_count = static_cast<int32_t>(items.size());
    rec.range_from = items.data();
    rec.range_active = 1;
    keyseg_bufs_alloc(&rec);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const FLD_SLOT& slot = rec.slots[items[i].field];
      std::memcpy(rec.range_from_values[i].low, refused.data() + slot.offset, slot.size);
      std::memcpy(rec.range_from_values[i].high, refused.data() + slot.offset, slot.size);
    }
    fm.fm_exec('e', &rec, 0);
    fm.fm_exec('r', &rec, 0);
    r = fm.fm_exec('p', &rec, 0);
    if (!r) r = fm.fm_exec('b', &rec, 0);
    if (!r) r = fm.fm_exec('o', &rec, 0);
    if (!r) r = fm.fm_exec('F', &rec, 0);
    const bool found = r == 0;
    if (found) {
      // The fetched record's BLOB records stay in their slots and take the
      // refused record's data.
      std::vector<uint8_t> fetched(rec.values, rec.values + rec.values_len);
      std::memcpy(rec.values, refused.data(), refused.size());
      for (int32_t i = 0, j = 0; i < rec.field_count; ++i) {
        uint8_t* slot = view.blob_slot(i);
        if (!slot) continue;
        std::memcpy(slot, fetched.data() + (slot - rec.values), sizeof(BLOB_TYPE));
        view.blob_set(slot, &refused_blobs[static_cast<std::size_t>(j++)]);
      }
      std::memset(rec.changed, 1, static_cast<std::size_t>(rec.field_count));
      r = fm.fm_exec('U', &rec, 1);
    }
    fm.fm_exec('c', &rec, 0);
    keyseg_bufs_free(&rec);
    rec.range_from_count = 0;
    rec.range_from = nullptr;
    rec.range_active = 0;
    if (found || r != FM_NO_RECORD) break;
  }
  for (BLOB_TYPE& b : refused_blobs) blob_free_data(&b, 1);
  // The view's cursor as the inserts expect it: without ranges.
  fm.fm_exec('e', &rec, 0);
  fm.fm_exec('r', &rec, 0);
  const int32_t again = fm.fm_exec('p', &rec, 0);
  const int32_t defined = again ? again : fm.fm_exec('b', &rec, 0);
  return r ? r : defined;
}

// The vector's parts match the fields: letters and value sizes.
bool mtbl_shape_matches(const VECTOR_VAL& v, const DSRC_DEF* d) {
  if (v.part_count() != d->field_count) return false;
  for (int32_t i = 0; i < d->field_count; ++i) {
    const FLD_DEF& f = d->fields[i];
    if (v.cell_attrs()[static_cast<std::size_t>(i)] != f.attribute ||
        v.part_sizes()[static_cast<std::size_t>(i)] != mtbl_part_size(f))
      return false;
  }
  return true;
}

// MTblGet: every record of a memory table as the cells of a vector; NULL
// for an empty table, a table that is not a memory table or an error.
void body_mtblget(EXP_CTX& ctx, int32_t) {
  const int32_t n = builtin_arg_int(ctx, 1);
  // Number 0: the data source of that name, and the vector carries the
  // table's description.
  std::string by_name;
  int32_t app = -1, num = 0;
  if (n == 0) {
    by_name = builtin_trimmed(builtin_arg_string(ctx, 2));
    if (!dsrc_find_by_name(ctx.owner, by_name, &app, &num)) {
      builtin_ret_null(ctx, 'O');
      return;
    }
  }
  DSRC_AT at = n == 0 ? DSRC_AT(ctx, app, num) : DSRC_AT(ctx, n, builtin_arg_string(ctx, 2));
  if (!at.found() || at.def()->dbms != MEMORY_DBMS || !at.read_def() || !at.def()->fields) {
    builtin_ret_null(ctx, 'O');
    return;
  }
  FM_CTX& fm = at.fm();
  FM_OPEN_FILE ofr{};
  ofr.def = at.def();
  ofr.slot = -1;
  if (fm_file_open(fm, &ofr, at.phys().c_str(), 'R', 'R', 'N') != 0) {
    builtin_ret_null(ctx, 'O');
    return;
  }
  int32_t count = 0;
  if (fm_loop::fm_table_info(fm, &ofr, &count) != 0) count = 0;
  VECTOR_VAL vec;
  bool built = false;
  int32_t error = 0;
  {
    MTBL_VIEW view(&ofr);
    error = fm.fm_exec('p', &view.rec, 0);
    if (!error) error = fm.fm_exec('b', &view.rec, 0);
    if (!error) error = fm.fm_exec('o', &view.rec, 0);
    std::vector<uint8_t> cell;
    for (uint32_t w = 1; !error; ++w) {
      const int32_t r = fm.fm_exec('F', &view.rec, 0);
      if (r == FM_NO_RECORD) break;
      if (r != 0) {
        error = r;
        break;
      }
      if (!built) {
        const DSRC_DEF* d = at.def();
        std::string letters;
        std::vector<int32_t> sizes;
        for (int32_t i = 0; i < d->field_count; ++i) {
          letters += d->fields[i].attribute;
          sizes.push_back(mtbl_part_size(d->fields[i]));
        }
        vec.build(d->field_count, letters.c_str(), sizes.data(), nullptr, false, false, false);
        if (n == 0) {
          vec.table_from_dsrc(d);
          // The table's own name, which addresses it again by name.
          std::string own = def_text(d, DSRC_TEXT_PHYS);
          if (own.empty()) own = def_text(d, DSRC_TEXT_NAME);
          vec.set_table_name(own.substr(0, 128));
        }
        if (count > 0) vec.grow(static_cast<uint32_t>(count));
        built = true;
      }
      if (!view.to_cell(cell, vec, w)) error = -1;
    }
    fm.fm_exec('c', &view.rec, 0);
    fm.fm_exec('e', &view.rec, 0);
    fm.fm_exec('r', &view.rec, 0);
  }
  fm_file_close(fm, &ofr);
  mem_release(ofr.phys_name);
  mem_release(ofr.dsrc_name);
  if (error || !built) {
    builtin_ret_null(ctx, 'O');
    return;
  }
  BLOB_TYPE* out = builtin_ret_blob(ctx);
  vec.to_blob(out);
  out->kind = BLOB_KIND_VECTOR;
}

// The handler runner stays off while records are inserted.
class HANDLERS_OFF {
 public:
  explicit HANDLERS_OFF(GCTX* g) : run_(g ? g->handler_run : nullptr) {
    if (run_) {
      was_ = run_->enabled();
      run_->disable();
    }
  }
  ~HANDLERS_OFF() {
    if (run_ && was_) run_->enable();
  }
  HANDLERS_OFF(const HANDLERS_OFF&) = delete;
  HANDLERS_OFF& operator=(const HANDLERS_OFF&) = delete;

 private:
  HANDLER_RUN* run_;
  int was_ = 0;
};

enum : int32_t {
  MTBL_OK = 0,
  MTBL_DB_ERROR_EXIT = -1,
  MTBL_SHAPE = -2,
  MTBL_NOT_MEMORY = -3,
  MTBL_BAD = -4,
  MTBL_NOT_CLEARED = -5,
};

int32_t mtbl_set(EXP_CTX& ctx, int32_t argc) {
  GCTX* g = ctx.owner;
  HANDLERS_OFF off(g);
  EXP_CELL& first = builtin_arg(ctx, 1);
  if (first.is_null) {
    builtin_null_consumed(ctx);
    return MTBL_BAD;
  }
  const BLOB_TYPE* blob = builtin_arg_blob(ctx, 1);
  VECTOR_VAL vec;
  if (!g || !blob || !blob->data || !vec.from_blob(blob)) return MTBL_BAD;
  const int32_t n = builtin_arg_int(ctx, 2);
  // A table by name: the data source of that name (the table its
  // definition reaches, as MTblGet finds it), else one built from the
  // vector's table description. Either way the vector must carry one.
  const std::string name = builtin_arg_string(ctx, 3);
  if (n == 0 && name.size() > NAME_MAX_LEN) return MTBL_BAD;
  int32_t app = -1, num = 0;
  const bool defined = n == 0 && vec.table_flag() && dsrc_find_by_name(g, builtin_trimmed(name), &app, &num);
  DSRC_AT at = defined ? DSRC_AT(ctx, app, num)
               : n == 0 ? DSRC_AT(ctx, vec, builtin_trimmed(name))
                        : DSRC_AT(ctx, n, name);
  if (!at.found()) return MTBL_BAD;
  int32_t mode = argc >= 4 ? builtin_arg_int(ctx, 4) : 0;
  if (mode < 1 || mode > 3) mode = 0;
  if (!at.read_def() || !at.def()->fields) return MTBL_BAD;
  if (mode == 3 && !at.open() && table_exists(at) &&
      fm_file_delete(at.fm(), at.def(), at.phys().c_str()) != 0)
    return MTBL_NOT_CLEARED;
  if (at.def()->dbms != MEMORY_DBMS) return MTBL_NOT_MEMORY;
  if (!mtbl_shape_matches(vec, at.def())) return MTBL_SHAPE;

  FM_CTX& fm = at.fm();
  FM_OPEN_FILE ofr{};
  ofr.def = at.def();
  ofr.slot = -1;
  int32_t error = 0;
  fm.fm_opts_push('m', 'r');
  if (fm_file_open(fm, &ofr, at.phys().c_str(), 'W', 'W', 'N') != 0) {
    error = MTBL_BAD;
  } else {
    MTBL_VIEW view(&ofr);
    view.rec.options.set_flag(OPT_INSERT);
    if (mode == 2) view.rec.options.set_flag(OPT_UPDATE);
    int32_t r = fm.fm_exec('p', &view.rec, 0);
    if (!r) r = fm.fm_exec('b', &view.rec, 0);
    std::vector<uint8_t> cell(static_cast<std::size_t>(vec.cell_size()));
    std::vector<uint8_t> nulls(static_cast<std::size_t>(vec.part_count()) + 1);
    for (uint32_t w = 1; !r && vec.get_cell(w, cell.data(), nulls.data()); ++w) {
      view.from_cell(cell, nulls.data(), vec, w);
      // A refused insert is the built-in's answer, not the error policy's.
      r = fm.fm_exec('I', &view.rec, 1);
      if (r == FM_DUPLICATE && mode == 1) r = 0;
      if (r == FM_DUPLICATE && mode == 2) r = mtbl_update_existing(fm, view, at.def());
    }
    if (r) error = r;
    fm.fm_exec('e', &view.rec, 0);
    fm.fm_exec('r', &view.rec, 0);
    fm_file_close(fm, &ofr);
  }
  fm.fm_opts_pop();
  mem_release(ofr.phys_name);
  mem_release(ofr.dsrc_name);
  if (error == MTBL_BAD) return MTBL_BAD;
  if (error) return g->rt.pending_code == 2 ? MTBL_DB_ERROR_EXIT : MTBL_BAD;
  return MTBL_OK;
}

void body_mtblset(EXP_CTX& ctx, int32_t argc) { ctx.ret_int(mtbl_set(ctx, argc)); }

// ---- named locks ----

constexpr int32_t MSG_NO_LOCK_FILE = 26;
constexpr int32_t LOCK_KEY_MAX = 128;
constexpr int64_t LOCK_RETRY_MS = 500;

// The pair of a named lock on the default lock file; false (message 26
// shown) without one.
bool named_lock_pair(EXP_CTX& ctx, LOCK_PAIR* out) {
  const int32_t file = ctx.owner ? lock_default_key() : -1;
  if (file < 0) {
    builtin_msg_show(ctx, MSG_NO_LOCK_FILE);
    return false;
  }
  std::string key = builtin_arg_string(ctx, 1);
  if (key.size() > static_cast<std::size_t>(LOCK_KEY_MAX)) key.resize(LOCK_KEY_MAX);
  *out = LOCK_PAIR{file, str_hash(key.data(), static_cast<int32_t>(key.size()))};
  return true;
}

// Lock: 0 taken, 1 already held by this context, 2 not taken. A positive
// wait retries every half second (through the frame's wait, which
// dispatches events) for that many seconds, a negative one until the lock
// is free; where nothing can wait it tries once.
void body_lock(EXP_CTX& ctx, int32_t) {
  LOCK_PAIR pair{};
  if (!named_lock_pair(ctx, &pair)) {
    ctx.ret_int(2);
    return;
  }
  FM_CTX& fm = ctx.owner->fm;
  if (lock_held(fm, pair)) {
    ctx.ret_int(1);
    return;
  }
  const int64_t wait = builtin_arg_int(ctx, 2);
  int fresh = 0;
  bool taken = lock_record(fm, pair, &fresh) == 1;
  for (int64_t waited = 0; !taken && wait != 0 && (wait < 0 || waited < wait * 1000); waited += LOCK_RETRY_MS) {
    if (!builtin_wait(ctx, LOCK_RETRY_MS)) break;
    taken = lock_record(fm, pair, &fresh) == 1;
  }
  ctx.ret_int(taken ? 0 : 2);
}

// UnLock: 1 without a lock file; else 1 when the lock was held and is
// released, 0 when it was not held.
void body_unlock(EXP_CTX& ctx, int32_t) {
  LOCK_PAIR pair{};
  if (!named_lock_pair(ctx, &pair)) {
    ctx.ret_int(1);
    return;
  }
  FM_CTX& fm = ctx.owner->fm;
  if (!lock_held(fm, pair)) {
    ctx.ret_int(0);
    return;
  }
  int released = 0;
  ctx.ret_int(lock_record_release(fm, pair, &released) == 1 ? 1 : 0);
}

}  // namespace

bool dsrc_table_name_ok(const std::string& name) { return dsrc_identifier_ok(builtin_trimmed(name)); }

DSRC_BUILTIN_SERVICES dsrc_builtin_services_set(const DSRC_BUILTIN_SERVICES& services) {
  return std::exchange(g_services, services);
}

const DSRC_BUILTIN_SERVICES& dsrc_builtin_services() { return g_services; }

void builtins_dsrc_register() {
  func_body_set(OP_CURRPOSITION, body_currposition);
  func_body_set(OP_ERRPOSITION, body_errposition);
  func_body_set(OP_ERRTABLENAME, body_errtablename);
  func_body_set(OP_ERRDATABASENAME, body_errdatabasename);
  func_body_set(OP_ERRDBMSCODE, body_errdbmscode);
  func_body_set(OP_ERRDBMSMESSAGE, body_errdbmsmessage);
  func_body_set(OP_ERRQUARNNAME, body_errquarnname);
  func_body_set(OP_DBRELOAD, body_dbreload);
  func_body_set(OP_DBCOPY, body_dbcopy);
  func_body_set(OP_DBCACHE, body_dbcache);
  func_body_set(OP_DBDISCNT, body_dbdiscnt);
  func_body_set(OP_DISCSRVR, body_discsrvr);
  func_body_set(OP_CLRCACHE, body_clrcache);
  func_body_set(OP_DBEXIST, body_dbexist);
  func_body_set(OP_DBSIZE, body_dbsize);
  func_body_set(OP_DBRECS, body_dbrecs);
  func_body_set(OP_DBDEL, body_dbdel);
  func_body_set(OP_DBNAME, body_dbname);
  func_body_set(OP_DBERR, body_dberr);
  func_body_set(OP_LOCK, body_lock);
  func_body_set(OP_UNLOCK, body_unlock);
  func_body_set(OP_MTBLGET, body_mtblget);
  func_body_set(OP_MTBLSET1, body_mtblset);
  func_body_set(OP_MTBLSET, body_mtblset);
}
