// Repositories acquired and released; applications opened and closed.
#include "repository/apps/app_open.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "base/core/fatal.h"
#include "base/core/byte_codec.h"
#include "base/hooks/flwmtr.h"
#include "base/text/char_tables.h"
#include "fm/ctx/fm_ctx.h"

namespace {

enum : int32_t { ERR_CIPHER = 193, ERR_FLAT_MISSING = 2267, ERR_OPEN = 175, ERR_FLAT_OPEN = 2269 };
constexpr int32_t KTF_MISSING_TABLE = 61;

CTL_APP* current(APP_CTX& ctx) { return ctl_vec().get_app(ctx.stack.top()); }

}  // namespace

void app_components_close(APP_CTX& ctx, CTL_APP* app) {
  CTL_VEC& v = ctl_vec();
  for (int32_t p = 0; p < app->comp_count(); ++p) {
    QUARN_COMP* q = app->comp_at(p);
    const int32_t c = q->app_index();
    if (c < 0 || !v.get_app(c)) continue;
    ctx.stack.push(c);
    app_close(ctx, 1);
    if (v.get_app(c)->open_count == 0) {
      v.close_current(ctx.stack);
      q->set_app_index(-1);
    }
    ctx.stack.pop();
  }
}

namespace {

int open_fail(APP_CTX& ctx, int e, int32_t idx) {
  CTL_APP* app = ctl_vec().get_app(idx);
  const bool flat = app->sec.flat();
  app->sec.ctl->close();
  if (idx == 0 && app->open_count == 0) ctl_vec().close_current(ctx.stack);
  ctl_vec().ensure_main();
  ctx.db_open_flag = ctx.db_open_saved;
  char text[96];
  std::snprintf(text, sizeof text, "The CTLfile could not be opened. (%d)", e);
  if (flat) flwmtr_error(nullptr, "%s", text);
  return e;
}

}  // namespace

int app_ctx_open(APP_CTX& ctx, int start) {
  (void)start;  // the main program starts once task loading stands
  const int32_t idx = ctx.stack.top();
  CTL_APP* app = ctl_vec().get_app(idx);
  if (idx == 0) {
    app->list_row = ctx.main_row;
    app->flat_path = ctx.main_flat_path;
    app->row.ctl_file = ctx.main_row.flat ? ctx.main_flat_path : ctx.main_row.ctl_name;
    app->row.database = ctx.main_row.database;
    app->row.flat = ctx.main_row.flat;
  }
  if (!app->sec.ctl) {
    // The control file runs on a data context of the application's own:
    // every context that shares the application reaches it through the
    // control-file object's lock, none through its own data context.
    app->own_fm = std::make_unique<FM_CTX>(nullptr);
    app->own_fm->fm_init();
    app->sec.ctl = new KTF_FILE(*app->own_fm);
  }
  KTF_FILE* ctl = app->sec.ctl;
  ctl->set_entry(&app->list_row);
  if (!ctl->cipher_selftest()) return ERR_CIPHER;
  ctx.db_open_saved = ctx.db_open_flag;
  if (app->list_row.flat) {
    struct stat st;
    if (::stat(app->flat_path.c_str(), &st) != 0) {
      ctx.db_open_flag = ctx.db_open_saved;
      return ERR_FLAT_MISSING;
    }
    ctl->set_flat(1, app->flat_path.c_str());
  } else {
    ctl->set_flat(0);
  }
  ctl->set_may_create(idx == 0 && ctx.may_create_main);
  int created = 0;
  if (!ctl->open('R', &created)) {
    ctx.db_open_flag = ctx.db_open_saved;
    return app->list_row.flat ? ERR_FLAT_OPEN : ERR_OPEN;
  }
  const int e = tdlx_repos_open(ctx, 1);
  if (e) return open_fail(ctx, e, idx);
  ctx.db_open_flag = ctx.db_open_saved;
  ++app->open_count;
  return 0;
}

int32_t find_by_file(const std::string& name, const char* database) {
  CTL_VEC& v = ctl_vec();
  const int32_t n = v.count();
  for (int32_t i = 0; i < n; ++i) {
    CTL_APP* a = v.get_app(i);
    if (!a || !a->sec.ctl) continue;
    if (comp_paths_differ(a->row.ctl_file.c_str(), name.c_str())) continue;
    if (a->row.flat) {
      if (!database) return i;
      continue;
    }
    if (database && text_same_nocase(a->row.database.c_str(), database)) return i;
  }
  return -1;
}

namespace {

// The control file a component names: its text, else its prefix and "ctl"
// on a table DBMS or "ctl.ktf" otherwise.
std::string comp_ctl_name(const COMP_INFO& c, int table_dbms) {
  std::string n = c.app_file();
  if (n.empty() && !c.app_prefix().empty()) n = c.app_prefix() + (table_dbms ? "ctl" : "ctl.ktf");
  return n;
}

// The component's database looked up: 1 found.
int comp_db(APP_CTX* ctx, const COMP_INFO& c, int32_t* dbms, int* table_dbms) {
  *dbms = 0;
  *table_dbms = 0;
  const std::string db = c.app_db();
  return ctx && ctx->db_find && ctx->db_find(ctx, db.c_str(), dbms, table_dbms);
}

// The context whose open runs on this thread (its databases serve the cycle test).
thread_local APP_CTX* g_default_ctx = nullptr;

int cycle_walk(int32_t x, std::vector<int32_t>& counters);

int cycle_visit(QUARN_COMP* q, COMP_INFO* info, std::vector<int32_t>& counters) {
  int32_t y = q->app_index();
  if (y == -1 && info) {
    int32_t dbms;
    int table;
    comp_db(g_default_ctx, *info, &dbms, &table);
    y = find_by_file(comp_ctl_name(*info, table), info->flat ? nullptr : info->app_db().c_str());
  }
  if (y < 0) return 0;
  if (static_cast<std::size_t>(y) >= counters.size()) counters.resize(static_cast<std::size_t>(y) + 1, 0);
  if (counters[static_cast<std::size_t>(y)]) return 1;
  ++counters[static_cast<std::size_t>(y)];
  const int r = cycle_walk(y, counters);
  --counters[static_cast<std::size_t>(y)];
  return r;
}

int cycle_walk(int32_t x, std::vector<int32_t>& counters) {
  CTL_APP* a = ctl_vec().get_app(x);
  if (!a) return 0;
  for (int32_t p = 0; p < a->comp_count(); ++p)
    if (cycle_visit(a->comp_at(p), a->comp_info(p), counters)) return 1;
  for (QUARN_COMP* q : a->dynamic)
    if (cycle_visit(q, nullptr, counters)) return 1;
  return 0;
}

void bind_items(COMP_INFO* info, int32_t slot) {
  CTL_APP* holder = ctl_vec().get_app(slot);
  info->resolve_items([holder](int32_t kind, const std::string& name) { return holder->obj_id_by_name(kind, name); });
}

int32_t comp_fail(QUARN_COMP* comp, COMP_INFO* info) {
  comp->set_app_index(-1);
  info->withdraw_items();
  return -1;
}

}  // namespace

int comp_cycle(int32_t a) {
  if (a < 0) return 0;
  std::vector<int32_t> counters(static_cast<std::size_t>(ctl_vec().count()) + 1, 0);
  counters[0] = 1;
  return cycle_walk(a, counters);
}

int32_t comp_open(QUARN_COMP* comp, COMP_INFO* info, APP_CTX& ctx, int force) {
  int32_t dbms = 0;
  int table_dbms = 0;
  const std::string dbs = info->app_db();
  if (!comp_db(&ctx, *info, &dbms, &table_dbms) && !info->flat) {
    comp_error(("Component Database not found : " + dbs).c_str());
    return comp_fail(comp, info);
  }
  const std::string name = comp_ctl_name(*info, table_dbms);
  if (name.empty()) {
    comp_error("Application Prefix not found.");
    return comp_fail(comp, info);
  }
  // The control file must exist: a flat file on disk, a control table in
  // its database (probed on a temporary object).
  bool missing = false;
  if (info->flat) {
    struct stat st;
    missing = ::stat(name.c_str(), &st) != 0;
  } else if (ctx.fm) {
    APP_LIST_ROW probe;
    probe.prefix = info->app_prefix();
    probe.ctl_name = info->ctl_table_name().empty() ? name : info->ctl_table_name();
    probe.dbms = dbms;
    probe.database = dbs;
    KTF_FILE k(*ctx.fm);
    missing = k.probe(&probe) == KTF_MISSING_TABLE;
  }
  if (missing) {
    comp_error(("Component KTF not found : " + name).c_str());
    return comp_fail(comp, info);
  }
  CTL_VEC& v = ctl_vec();
  CTL_APP* main = v.get_app(0);
  if (!force && main && !comp_paths_differ(main->row.ctl_file.c_str(), name.c_str())) return comp_fail(comp, info);
  v.lock();
  // The cycle test looks the databases up in the context that opens.
  APP_CTX* const saved_ctx = g_default_ctx;
  g_default_ctx = &ctx;
  struct RESTORE {
    APP_CTX*& at;
    APP_CTX* was;
    ~RESTORE() { at = was; }
  } restore{g_default_ctx, saved_ctx};
  int32_t i = find_by_file(name, info->flat ? nullptr : dbs.c_str());
  if (i >= 0) {
    CTL_APP* a = v.get_app(i);
    if (a->row.ctl_table != info->ctl_table_name()) i = -1;
    else if (comp_cycle(i) || comp_cycle(0)) {
      if (apps_services().message) apps_services().message(&ctx.stack, 205, name.c_str());
      i = -1;
    }
    comp->set_app_index(i);
    if (i >= 0) {
      bind_items(info, i);
      ++a->open_count;
    } else {
      info->withdraw_items();
    }
    v.unlock();
    return i;
  }
  i = v.slot_take();
  if (i < 0) {
    v.unlock();
    return -1;
  }
  CTL_APP* a = v.get_app(i);
  a->set_descriptor(*info);
  a->row.ctl_file = name;
  a->row.dbms = static_cast<uint8_t>(dbms);
  a->list_row.prefix = info->app_prefix();
  a->list_row.ctl_name = info->ctl_table_name().empty() ? name : info->ctl_table_name();
  a->list_row.dbms = dbms;
  a->list_row.database = dbs;
  a->list_row.flat = static_cast<int32_t>(info->flat);
  a->flat_path = info->flat ? name : std::string();
  comp->set_app_index(i);
  ctx.stack.push_pair(i, comp->comp_index());
  int e = app_ctx_open(ctx, 1);
  if (e == 0 && (comp_cycle(i) || comp_cycle(0))) {
    if (apps_services().message) apps_services().message(&ctx.stack, 205, name.c_str());
    e = 1;
    app_close(ctx, 1);
  }
  ctx.stack.pop();
  if (e == 0) {
    bind_items(info, i);
    v.unlock();
    return i;
  }
  comp_error("Error while opening ctl. ");
  if (i >= v.count() - 1) v.set_count(v.count() - 1);
  v.slot_free(i);
  v.unlock();
  return comp_fail(comp, info);
}

void load_components(APP_CTX& ctx, int force_all) {
  CTL_VEC& v = ctl_vec();
  CTL_APP* app = current(ctx);
  v.lock();
  app->lock();
  const int on_demand = app_run_state_check(&ctx.stack);
  for (int32_t p = 0; p < app->comp_count(); ++p) {
    QUARN_COMP* q = app->comp_at(p);
    COMP_INFO* info = app->comp_info(p);
    if (!info || q->app_index() != -1) continue;
    if (on_demand && !force_all && !info->immediate) continue;
    flwmtr_engine_log(nullptr, 141, ("Starts Loading Component : " + info->name).c_str(), 0);
    comp_open(q, info, ctx, 0);
    flwmtr_engine_log(nullptr, 142, ("Ends Loading Component : " + info->name).c_str(), 0);
  }
  app->unlock();
  v.unlock();
}

void app_close(APP_CTX& ctx, int full) {
  CTL_VEC& v = ctl_vec();
  const int32_t idx = ctx.stack.top();
  CTL_APP* app = v.get_app(idx);
  if (!app) return;
  v.lock();
  struct UNLOCK {
    CTL_VEC& v;
    ~UNLOCK() { v.unlock(); }
  } unlock{v};
  if (--app->open_count != 0) return;
  app_components_close(ctx, app);
  tdlx_repos_close(ctx, full);
  app->sec.ctl->close();
  ctx.db_open_flag = ctx.db_open_saved;
}

int32_t comp_app_open_for(int32_t c, APP_CTX& ctx) {
  if (c < 0 || c == ctx.stack.top_second()) return -1;
  CTL_VEC& v = ctl_vec();
  QUARN_COMP* q = v.comp(c);
  if (!q || q->app_index() == ctx.stack.top()) return -1;
  if (q->app_index() == -1) {
    CTL_APP* owner = nullptr;
    COMP_INFO* info = v.comp_info_at(c, &owner, nullptr);
    if (info) comp_open(q, info, ctx, 0);
  }
  return q->app_index();
}

void comp_load_on_demand(QUARN_COMP* comp, COMP_INFO* info, APP_CTX& ctx) {
  // Starting the application in the context's task tree belongs to the
  // runtime once it stands.
  if (comp->app_index() < 0) comp_open(comp, info, ctx, 0);
}
